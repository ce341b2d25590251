// The name a sign-off field starts with: the identity's display name, filled in once and only
// while the field is still empty (what the user typed is never replaced).
import { useEffect, type Dispatch, type SetStateAction } from 'react';
import { coreApi } from './core';

export function useSignerDefault(setSigner: Dispatch<SetStateAction<string>>): void {
  useEffect(() => {
    let live = true;
    coreApi.identity().then(
      (identity) => {
        const name = (identity as { display_name?: string } | null)?.display_name;
        if (live && typeof name === 'string') setSigner((cur) => (cur === '' ? name : cur));
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [setSigner]);
}
