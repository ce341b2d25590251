import { describe, expect, it } from 'vitest';
import {
  entityRoute,
  manualPieceStatuses,
  pieceKindOptions,
  pieceOpenTarget,
  pieceStatusLabel,
  statusLabel,
  textPieceKinds,
  videoPieceKinds,
  visibleTags,
} from '../src/labels';

describe('piece vocabulary', () => {
  it.each([
    [{ kind: 'POST_X', status: 'SCRIPT' }, 'Borrador'],
    [{ kind: 'SHORT_VIDEO_VERTICAL', status: 'SCRIPT' }, 'Guion'],
    [{ kind: 'NEWSLETTER', status: 'REVIEW' }, 'Revisión'],
    [{ kind: 'SLIDE_DECK', status: 'SCRIPT' }, 'Guion'],
  ])('%o is labelled %s', (piece, label) => {
    expect(pieceStatusLabel(piece)).toBe(label);
  });

  it('keeps the kinds apart and in order', () => {
    expect(pieceKindOptions.map((o) => o.value)).toHaveLength(14);
    expect(pieceKindOptions[0]).toEqual({ value: 'SHORT_VIDEO_VERTICAL', label: 'Vídeo corto vertical' });
    for (const k of ['SLIDE_DECK', 'SCRIPT']) {
      expect(videoPieceKinds).not.toContain(k);
      expect(textPieceKinds).not.toContain(k);
    }
    expect(manualPieceStatuses).not.toContain('APPROVED');
    expect(manualPieceStatuses).not.toContain('EXPORTED');
    expect(manualPieceStatuses).toHaveLength(8);
  });
});

describe('pieceOpenTarget', () => {
  const p = (o: Partial<{ kind: string; status: string; script_id: string | null; session_id: string | null }>) => ({
    id: 'p1',
    kind: 'POST_X',
    status: 'PROPOSAL',
    script_id: null,
    session_id: null,
    ...o,
  });
  it.each([
    ['a text kind with a script, even in review', p({ kind: 'CAROUSEL', status: 'REVIEW', script_id: 's1' }), '/publicaciones?pieza=p1', 'Abrir en Publicaciones'],
    ['a piece in review', p({ kind: 'SHORT_VIDEO_VERTICAL', status: 'REVIEW', session_id: 'x' }), '/revision?pieza=p1', 'Abrir en Revisión'],
    ['an approved text piece without script', p({ status: 'APPROVED' }), '/revision?pieza=p1', 'Abrir en Revisión'],
    ['a video with a session', p({ kind: 'SCREEN_TUTORIAL', session_id: 'ses', script_id: 's1' }), '/vorizur?pieza=p1', 'Abrir en Vorizur'],
    ['a video with only a script', p({ kind: 'SHORT_VIDEO_VERTICAL', status: 'EDITING', script_id: 's1' }), '/plato?guion=s1&preparar=1', 'Grabar en Plató'],
    ['a bare video', p({ kind: 'LONG_VIDEO_HORIZONTAL' }), '/archivo?pieza=p1', 'Ver en Archivo'],
    ['a deck with a script', p({ kind: 'SLIDE_DECK', script_id: 's1' }), '/escritorio?guion=s1', 'Abrir en Escritorio'],
    ['a deck without script', p({ kind: 'SLIDE_DECK' }), '/laminas', 'Abrir en Vazirud'],
    ['a carousel without script', p({ kind: 'CAROUSEL' }), '/laminas', 'Abrir en Vazirud'],
    ['a plain text piece', p({}), '/archivo?pieza=p1', 'Ver en Archivo'],
  ])('%s', (_, piece, to, label) => {
    expect(pieceOpenTarget(piece)).toEqual({ to, label });
  });
});

describe('statusLabel, entityRoute, visibleTags', () => {
  it.each([
    ['PENDING', 'Pendiente de validar'],
    ['READY_TO_EDIT', 'Lista para montar'],
    ['ARCHIVED', 'Archivada'],
    ['NO_EVALUADO', 'No evaluado'],
    ['ALGO_NUEVO', 'ALGO_NUEVO'],
    ['toString', 'toString'],
  ])('statusLabel(%s) is %s', (code, label) => {
    expect(statusLabel(code)).toBe(label);
  });

  it.each([
    ['project', '/archivo?proyecto=x1'],
    ['transcript', '/vorizur?sesion=x1'],
    ['claim', '/revision?afirmacion=x1'],
    ['line', null],
    ['constructor', null],
  ])('entityRoute(%s)', (entity, route) => {
    expect(entityRoute(entity, 'x1')).toBe(route);
  });

  it('hides internal tags only', () => {
    expect(visibleTags(['clip:12', 'vacunas', 'estado-previo:SCRIPT', 'efeméride:dia-mundial', 'clipping'])).toEqual(['vacunas', 'clipping']);
    expect(visibleTags(undefined)).toEqual([]);
  });
});
