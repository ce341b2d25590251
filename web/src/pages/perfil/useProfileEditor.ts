// The profile being edited on the "perfil" and "voz" sections: loaded on entry, compared with the
// last loaded or saved text to know whether it is dirty, and saved whole.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { toRpcError } from '../../events/rpc';
import { toast } from '../../events/toast';
import { useEntityChanged } from '../../events/bridge';
import { scriptsApi } from '../../editorial/api';
import type { BrandProfile } from './types';

export interface ProfileEditor {
  profile: BrandProfile | null;
  error: { message: string; recovery: string | null } | null;
  dirty: boolean;
  saving: boolean;
  edit: (change: (p: BrandProfile) => BrandProfile) => void;
  discard: () => void;
  save: () => Promise<boolean>;
  /** Saves first when there are unsaved changes; true when the stored profile is the edited one. */
  ensureSaved: () => Promise<boolean>;
  reload: () => void;
}

export function useProfileEditor(): ProfileEditor {
  const queryClient = useQueryClient();
  const [profile, setProfile] = useState<BrandProfile | null>(null);
  const [snapshot, setSnapshot] = useState<string | null>(null);
  const [error, setError] = useState<ProfileEditor['error']>(null);
  const [saving, setSaving] = useState(false);
  const [round, setRound] = useState(0);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  useEffect(() => {
    let current = true;
    scriptsApi.profile().then(
      (p) => {
        if (!current) return;
        setProfile(p as BrandProfile);
        setSnapshot(JSON.stringify(p));
        setError(null);
      },
      (e: unknown) => {
        if (!current) return;
        const r = toRpcError(e);
        setError({ message: r.message, recovery: r.recovery ?? null });
      },
    );
    return () => {
      current = false;
    };
  }, [round]);

  const dirty = profile !== null && JSON.stringify(profile) !== snapshot;
  const state = useRef({ profile, dirty });
  state.current = { profile, dirty };

  const reload = useCallback(() => setRound((n) => n + 1), []);

  // The brand kit or a logo import may change the stored profile while the page is open; a clean
  // page follows it, a dirty one keeps the user's edits (its save carries the fresh visual part).
  useEntityChanged(['brand_profile'], () => {
    if (!state.current.dirty) reload();
  });

  useEffect(() => {
    if (!dirty) return;
    const onBeforeUnload = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', onBeforeUnload);
    return () => window.removeEventListener('beforeunload', onBeforeUnload);
  }, [dirty]);

  const edit = useCallback((change: (p: BrandProfile) => BrandProfile) => {
    setProfile((p) => (p ? change(p) : p));
  }, []);

  const discard = useCallback(() => {
    if (snapshot !== null) setProfile(JSON.parse(snapshot) as BrandProfile);
  }, [snapshot]);

  const saveWith = useCallback(
    async (announce: boolean): Promise<boolean> => {
      const edited = state.current.profile;
      if (!edited) return false;
      setSaving(true);
      try {
        // The page never edits the visual identity; the stored one may be newer than the one
        // loaded with the page, so it is taken fresh just before writing.
        const fresh = (await scriptsApi.profile()) as BrandProfile;
        const saved = (await scriptsApi.profileSave({ ...edited, visual: fresh.visual })) as BrandProfile;
        if (live.current) {
          setProfile(saved);
          setSnapshot(JSON.stringify(saved));
        }
        void queryClient.invalidateQueries({ queryKey: ['brand_profile'] });
        if (announce) toast.ok('Perfil guardado');
        return true;
      } catch (e) {
        toast.error(e);
        return false;
      } finally {
        if (live.current) setSaving(false);
      }
    },
    [queryClient],
  );

  const save = useCallback(() => saveWith(true), [saveWith]);
  const ensureSaved = useCallback(
    () => (state.current.dirty ? saveWith(false) : Promise.resolve(true)),
    [saveWith],
  );

  return { profile, error, dirty, saving, edit, discard, save, ensureSaved, reload };
}
