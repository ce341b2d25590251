import { describe, expect, it } from 'vitest';
import { deckQuery, slidesFromSource } from '../src/pages/laminas/fromQuery';
import { linkFirstBlock, scriptQuery, titleFromSource } from '../src/pages/escritorio/fromQuery';
import { recipeOf } from '../src/pages/archivo/pieceMaking';
import { linkablePieces } from '../src/pages/laminas/ExportDialog';
import type { Script } from '../src/pages/escritorio/types';
import type { ContentPiece } from '../src/library/records';
import type { SlideFormat } from '../src/slides/types';

const q = (text: string) => new URLSearchParams(text);

describe('addresses that create', () => {
  it.each([
    ['nuevo=carrusel&fuente=s1', { formatId: 'CAROUSEL_4X5', sourceId: 's1', projectId: null, pieceId: null }],
    ['nuevo=Diapositivas&proyecto=p1&pieza=x', { formatId: 'SLIDES_16X9', sourceId: null, projectId: 'p1', pieceId: 'x' }],
  ])('a deck from «%s»', (text, wanted) => {
    expect(deckQuery(q(text))).toMatchObject(wanted);
  });

  it('names a word that is no deck kind, and asks for nothing beside an open deck', () => {
    expect(deckQuery(q('nuevo=poster'))).toEqual({ badWord: 'poster' });
    expect(deckQuery(q('mazo=d1&nuevo=carrusel'))).toBeNull();
    expect(deckQuery(q(''))).toBeNull();
  });

  it('a script from a source, unless one is already open', () => {
    expect(scriptQuery(q('nuevo=1&fuente=s1'))).toEqual({ sourceId: 's1', projectId: null });
    expect(scriptQuery(q('nuevo=1&guion=g1'))).toBeNull();
    expect(titleFromSource('  Asma   grave ', 'Guion')).toBe('Asma grave');
    expect(titleFromSource('', 'Guion sin título')).toBe('Guion sin título');
    expect(titleFromSource('x'.repeat(300), 'G')).toHaveLength(200);
  });
});

describe('what a made deck and script hold', () => {
  const format: SlideFormat = {
    id: 'CAROUSEL_4X5',
    label: '4:5',
    kind: 'CAROUSEL',
    width: 1080,
    height: 1350,
    safe: { top: 0.06, right: 0.06, bottom: 0.06, left: 0.06 },
    safe_note: '',
  };

  it('a cover with the title and a bibliography citing the source', () => {
    const [cover, refs] = slidesFromSource(format, { id: 's1', title: 'Asma grave' });
    expect(cover!.elements.find((e) => e.content.type === 'TITLE')?.content).toMatchObject({ text: 'Asma grave' });
    expect(refs!.elements.map((e) => e.content)).toEqual([expect.objectContaining({ type: 'BIBLIOGRAPHY', source_ids: ['s1'] })]);
  });

  it('the source linked to the first block that is not a note, once', () => {
    const block = (id: string, kind: string, source_ids: string[] = []) => ({ id, kind, text: '', claim_ids: [], source_ids, pronunciation: [] });
    const script = {
      id: 'g',
      title: 'G',
      kind: 'SHORT_VIDEO_VERTICAL',
      audience: 'GENERAL_PUBLIC',
      status: 'DRAFT',
      scenes: [{ id: 'sc', title: 'Escena 1', notes: '', estimated_seconds: 0, blocks: [block('n', 'NOTE'), block('h', 'HOOK'), block('b', 'BODY')] }],
      word_count: 0,
      estimated_seconds: 0,
      updated_at: '',
    } as Script;
    const linked = linkFirstBlock(script, 's1');
    expect(linked.scenes[0]!.blocks.map((b) => b.source_ids)).toEqual([[], ['s1'], []]);
    expect(linkFirstBlock(linked, 's1').scenes[0]!.blocks[1]!.source_ids).toEqual(['s1']);
    const empty = { ...script, scenes: [] };
    expect(linkFirstBlock(empty, 's1')).toBe(empty);
  });
});

describe('pieces made in the archive', () => {
  it.each([
    ['POST_LINKEDIN', 'PUBLICATION'],
    ['CAROUSEL', 'PUBLICATION'],
    ['VIDEO_CAPTION', 'PUBLICATION'],
    ['SLIDE_DECK', 'DECK'],
    ['SHORT_VIDEO_VERTICAL', 'SCRIPT'],
    ['SCREEN_TUTORIAL', 'SCRIPT'],
    ['SCRIPT', 'SCRIPT'],
  ])('%s is made with its %s', (kind, recipe) => {
    expect(recipeOf(kind)).toBe(recipe);
  });

  it('a deck may be tied to a live piece of any live project, its own project first', () => {
    const piece = (id: string, project_id: string, status = 'PROPOSAL') => ({ id, project_id, title: id.toUpperCase(), status }) as unknown as ContentPiece;
    const list = linkablePieces(
      [piece('a', 'otro'), piece('b', 'mio'), piece('c', 'otro', 'ARCHIVED'), piece('d', 'papelera'), piece('e', 'mio')],
      [
        { id: 'mio', name: 'Cardio' },
        { id: 'otro', name: 'Sesiones rápidas' },
      ],
      'mio',
    );
    expect(list).toEqual([
      { id: 'b', label: 'B · Cardio' },
      { id: 'e', label: 'E · Cardio' },
      { id: 'a', label: 'A · Sesiones rápidas' },
    ]);
  });
});
