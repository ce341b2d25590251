import { QueryClient } from '@tanstack/react-query';

export const QUERY_DEFAULTS = { retry: false, refetchOnWindowFocus: false, staleTime: 5000 } as const;

export function createQueryClient(): QueryClient {
  return new QueryClient({ defaultOptions: { queries: { ...QUERY_DEFAULTS } } });
}

/** The page's one query cache. */
export const queryClient = createQueryClient();
