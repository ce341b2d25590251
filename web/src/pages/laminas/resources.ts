// What the deck editor loads besides the deck: the slide fonts, the source library, the conflict
// disclosures, the brand profile, the project's deck images and their bitmaps.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { callRpc, mediaUrl } from '../../events/rpc';
import { useEntityChanged } from '../../events/bridge';
import { slidesApi } from '../../slides/api';
import type { Deck, DeckImage } from '../../slides/types';
import type { SourceRecord } from '../../shared/records';
import { loadSlideFonts, type SlideFonts } from '../../brand/slides/fonts';
import type { Bitmaps } from '../../brand/slides/draw';
import type { DeckResources } from '../../brand/slides/layout';
import { citedSourceIds, deckImageRefs, type ConflictLike } from '../../brand/slides/utils';
import type { ProfileForDecks } from '../../brand/slides/theme';

export const MSG_FONTS = 'No se han podido cargar las tipografías de las láminas.';
export const LIBRARY_LIMIT = 1000;

export interface DeckResourcesState {
  fonts: SlideFonts | null;
  fontError: string | null;
  library: SourceRecord[];
  conflicts: ConflictLike[];
  brand: ProfileForDecks | null;
  images: DeckImage[];
  bitmaps: Bitmaps;
  res: DeckResources;
  reloadImages: () => void;
  reloadSources: () => void;
}

function loadBitmap(path: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => resolve(img);
    img.onerror = () => resolve(null);
    img.src = mediaUrl(path);
  });
}

export function useDeckResources(deck: Deck): DeckResourcesState {
  const [fonts, setFonts] = useState<SlideFonts | null>(null);
  const [fontError, setFontError] = useState<string | null>(null);
  const [library, setLibrary] = useState<SourceRecord[]>([]);
  const [conflicts, setConflicts] = useState<ConflictLike[]>([]);
  const [brand, setBrand] = useState<ProfileForDecks | null>(null);
  const [images, setImages] = useState<DeckImage[]>([]);
  const [bitmaps, setBitmaps] = useState<Bitmaps>(new Map());

  useEffect(() => {
    let live = true;
    loadSlideFonts().then(
      (f) => live && setFonts(f),
      () => live && setFontError(MSG_FONTS),
    );
    return () => {
      live = false;
    };
  }, []);

  const reloadSources = useCallback(() => {
    callRpc<SourceRecord[]>('store.sources', { limit: LIBRARY_LIMIT }).then(
      (s) => setLibrary(s ?? []),
      () => setLibrary([]),
    );
    callRpc<ConflictLike[]>('store.conflicts', {}).then(
      (s) => setConflicts(s ?? []),
      () => setConflicts([]),
    );
    callRpc<ProfileForDecks | null>('store.brand_profile').then(
      (p) => setBrand(p ?? null),
      () => setBrand(null),
    );
  }, []);
  useEffect(reloadSources, [reloadSources]);
  useEntityChanged(['source', 'conflict', 'brand_profile'], reloadSources);

  const projectId = deck.project_id;
  const reloadImages = useCallback(() => {
    slidesApi.images(projectId).then(
      (list) => setImages(list ?? []),
      () => setImages([]),
    );
  }, [projectId]);
  useEffect(reloadImages, [reloadImages]);

  const refs = deckImageRefs(deck).join('\n');
  useEffect(() => {
    let live = true;
    const present = new Set(images.filter((i) => i.present).map((i) => i.path));
    const paths = refs ? refs.split('\n').filter((p) => present.has(p)) : [];
    void Promise.all(paths.map(async (p) => [p, await loadBitmap(p)] as const)).then((loaded) => {
      if (!live) return;
      const map: Bitmaps = new Map();
      for (const [p, img] of loaded) if (img) map.set(p, img);
      setBitmaps(map);
    });
    return () => {
      live = false;
    };
  }, [refs, images]);

  const cited = citedSourceIds(deck, true).join('\n');
  const res = useMemo<DeckResources>(() => {
    const ids = new Set(cited ? cited.split('\n') : []);
    const sources = new Map(library.filter((s) => ids.has(s.id)).map((s) => [s.id, s as never]));
    const sized = new Map<string, { width: number; height: number }>();
    for (const img of images) if (img.present && bitmaps.has(img.path)) sized.set(img.path, { width: img.width, height: img.height });
    return { sources, conflicts, images: sized };
  }, [cited, library, conflicts, images, bitmaps]);

  return { fonts, fontError, library, conflicts, brand, images, bitmaps, res, reloadImages, reloadSources };
}
