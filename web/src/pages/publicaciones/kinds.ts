// The publication kinds with their rules, as the list and the editor read them.
import { useQuery } from '@tanstack/react-query';
import { publicationsApi } from '../../editorial';
import type { KindInfo } from './model';

/** The kinds list, kept for a minute. */
export function useKinds() {
  return useQuery({
    queryKey: ['piece', 'kinds'],
    queryFn: async () => {
      const answer = await publicationsApi.kinds();
      return (Array.isArray(answer) ? answer : []) as KindInfo[];
    },
    staleTime: 60_000,
  });
}
