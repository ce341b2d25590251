// The studio's two debounced reads. Each keeps only the answer of its latest call: an older call
// that ends late is dropped.
import { useEffect, useRef, useState } from 'react';
import { toRpcError, type RpcError } from '../events/rpc';
import { brandApi, type Aspect, type BrandKit, type Derivation, type ExactFrame, type PaletteProposal } from './api';
import { DERIVE_DELAY_MS, FRAME_DELAY_MS, isSeed, kitKey, PROPOSALS_DELAY_MS } from './logic';

export interface Latest<T> {
  data: T | null;
  error: RpcError | null;
  pending: boolean;
}

function useLatest<T>(key: string | null, delayMs: number, run: () => Promise<T>): Latest<T> {
  const [state, setState] = useState<Latest<T>>({ data: null, error: null, pending: false });
  const seq = useRef(0);
  const runRef = useRef(run);
  runRef.current = run;
  useEffect(() => {
    const mine = ++seq.current;
    if (key === null) {
      // Nothing to ask (a seed being typed): the last answer stays on screen.
      setState((s) => ({ ...s, pending: false }));
      return;
    }
    setState((s) => ({ ...s, pending: true }));
    const timer = setTimeout(() => {
      runRef.current().then(
        (data) => {
          if (seq.current === mine) setState({ data, error: null, pending: false });
        },
        (e: unknown) => {
          if (seq.current === mine) setState({ data: null, error: toRpcError(e), pending: false });
        },
      );
    }, delayMs);
    return () => clearTimeout(timer);
  }, [key, delayMs]);
  return state;
}

/** Palette proposals for the seed field, asked 120 ms after it last changed to a valid colour. */
export function useProposals(seed: string): Latest<PaletteProposal[]> {
  const valid = isSeed(seed);
  return useLatest(valid ? seed : null, PROPOSALS_DELAY_MS, () => brandApi.proposals(seed));
}

/** What the edited kit gives, asked 90 ms after the last edit. */
export function useDerivation(kit: BrandKit | null): Latest<Derivation> {
  return useLatest(kit ? kitKey(kit) : null, DERIVE_DELAY_MS, () => brandApi.derive(kit!));
}

/** The exact frame FFmpeg burns for the edited kit, asked a moment after the last edit when FFmpeg exists. */
export function useExactFrame(kit: BrandKit | null, aspect: Aspect, available: boolean): Latest<ExactFrame> {
  const key = kit && available ? `${aspect}:${kitKey(kit)}` : null;
  return useLatest(key, FRAME_DELAY_MS, () => brandApi.videoFrame(kit!, aspect));
}
