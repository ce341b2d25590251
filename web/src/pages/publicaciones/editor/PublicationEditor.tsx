// The editor of one publication.
import { useQuery } from '@tanstack/react-query';
import { useNavigate } from 'react-router';
import { Button, Loading, Notice, Page } from '../../../events/kit';
import { toRpcError } from '../../../events/rpc';
import { publicationsApi } from '../../../editorial';

export function PublicationEditor({ pieceId }: { pieceId: string }) {
  const navigate = useNavigate();
  const pub = useQuery({
    queryKey: ['piece', 'publication', pieceId],
    queryFn: async () => (await publicationsApi.get(pieceId)) as { piece: { title: string } },
    staleTime: Infinity,
  });
  const back = <Button onClick={() => navigate('/publicaciones')}>Volver a Publicaciones</Button>;
  if (pub.isLoading) return <Loading label="Abriendo la publicación…" />;
  if (pub.error) {
    const error = toRpcError(pub.error);
    return (
      <Notice tone="warn" title={error.message} recovery={error.recovery || 'Vuelve a la lista y ábrela de nuevo.'} action={back} />
    );
  }
  return <Page title={pub.data?.piece.title ?? ''} actions={back} />;
}
