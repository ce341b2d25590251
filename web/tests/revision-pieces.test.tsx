import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { err, FakeEventSource, ok, type CommandReply } from './helpers';
import { claim, finding } from './evidence-fixtures';
import { emit, piece, renderReview, report, scriptItem } from './revision-harness';
import { startEventBridge } from '../src/events/bridge';
import { useToastStore } from '../src/events/toast';
import { pageRoutes } from '../src/app/routes';
import { approvalPossible, privacySubjects } from '../src/pages/revision/PieceReview';
import type { ReviewReport } from '../src/shared/records';

beforeAll(() => {
  vi.stubGlobal('EventSource', FakeEventSource);
  startEventBridge();
});

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.stubGlobal('EventSource', FakeEventSource);
});

const toasts = () => useToastStore.getState().toasts.map((t) => [t.tone, t.title, t.body ?? null]);
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const where = () => screen.getByTestId('where');
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });

/** A back end with two pieces and one script whose review answers `rep` (a function of the call count). */
function backend(over: Record<string, CommandReply> = {}, rep: (n: number) => ReviewReport = () => report()) {
  let reviews = 0;
  return {
    'store.pieces': () => ok([piece(), piece({ id: 'p2', title: 'Otra pieza', review_status: 'BLOQUEADO' })]),
    'store.scripts': () => ok([scriptItem()]),
    'evidence.review_piece': () => ok(rep(++reviews)),
    'evidence.piece_decks': () => ok([]),
    'evidence.sign': () => ok({}),
    ...over,
  } satisfies Record<string, CommandReply>;
}

describe('review page: choosing what to review', () => {
  it('is registered at /revision with its breadcrumb', () => {
    expect(pageRoutes.some((r) => r.path === 'revision/*' && r.label === 'Revisión')).toBe(true);
  });

  it('does not list the script behind a publication as a second script', async () => {
    renderReview(
      '/revision',
      backend({
        'store.scripts': () =>
          ok([scriptItem(), scriptItem({ id: 's-pub', kind: 'POST_LINKEDIN', title: 'Ejercicio después de los 60' })]),
        'editorial.publications': () => ok([{ id: 'p1', script_id: 's-pub' }]),
      }),
    );
    const nav = await screen.findByRole('navigation', { name: 'Qué revisar' });
    await waitFor(() => expect(within(nav).getAllByRole('listitem').map((li) => li.textContent)).toContain('Guiones'));
    const items = within(nav).getAllByRole('listitem').map((li) => li.textContent ?? '');
    const scripts = items.slice(items.indexOf('Guiones') + 1);
    expect(scripts).toHaveLength(1);
    expect(scripts[0]).toContain('Guion del ejercicio');
  });

  it('loads both lists in parallel, lists pieces then scripts, and asks for at most 500 scripts', async () => {
    const { calls } = renderReview('/revision', backend({ 'store.scripts': () => ok([scriptItem({ title: '' })]) }));
    const nav = await screen.findByRole('navigation', { name: 'Qué revisar' });
    expect(calls('store.pieces')).toEqual([{}]);
    expect(calls('store.scripts')).toEqual([{ limit: 500 }]);
    const items = within(nav).getAllByRole('listitem').map((li) => li.textContent);
    expect(items[0]).toBe('Piezas');
    expect(items[1]).toContain('Ejercicio después de los 60');
    expect(items[3]).toBe('Guiones');
    expect(items[4]).toContain('Guion sin título');
    screen.getByText('Elige una pieza o un guion');
    expect(screen.getByRole('tab', { name: 'Piezas y guiones' }).getAttribute('aria-selected')).toBe('true');
    expect(screen.getByRole('tabpanel').id).toBe('revision-panel-revision');
  });

  it('shows the empty state when a list fails, with the error toast', async () => {
    renderReview('/revision', backend({ 'store.pieces': () => err({ code: 'IO_ERROR', message: 'Disco lleno.' }) }));
    await screen.findByText('Todavía no hay nada que revisar');
    expect(toasts()).toEqual([['warn', 'Disco lleno.', null]]);
  });

  it('keeps a pieza that is not among the pieces on the "Elige una pieza o un guion" state', async () => {
    const { calls } = renderReview('/revision?pieza=gone', backend());
    await screen.findByText('Elige una pieza o un guion');
    expect(calls('evidence.review_piece')).toEqual([]);
  });

  it('ends on the piece when the address has both fuente and pieza', async () => {
    const { calls } = renderReview('/revision?fuente=s9&pieza=p1', backend());
    await screen.findByText('afirmaciones');
    expect(screen.getByRole('tab', { name: 'Piezas y guiones' }).getAttribute('aria-selected')).toBe('true');
    expect(calls('store.sources')).toEqual([]);
  });

  it('selects the script of a claim that has no piece, unfolded, and ignores an unknown claim', async () => {
    const table = backend({
      'store.claim': (a) =>
        a.id === 'c1' ? ok(claim({ piece_id: null, script_id: 's1' })) : err({ code: 'NOT_FOUND', message: 'No se ha encontrado: afirmación' }),
      'evidence.claims_list': () => ok([claim({ piece_id: null, script_id: 's1', findings: [] })]),
    });
    const { calls } = renderReview('/revision?afirmacion=c1', table);
    await screen.findByText('Revisión a nivel de guion');
    screen.getByRole('heading', { name: 'Guion: Guion del ejercicio' });
    expect(calls('evidence.claims_list')).toEqual([{ script_id: 's1' }]);
    await waitFor(() => expect(screen.getByRole('button', { expanded: true })).toBeTruthy());
  });

  it('changes nothing for an afirmacion that does not exist', async () => {
    const { calls } = renderReview('/revision?afirmacion=nada', backend({ 'store.claim': () => err({ code: 'NOT_FOUND', message: 'x' }) }));
    await screen.findByText('Elige una pieza o un guion');
    await waitFor(() => expect(calls('store.claim')).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 20));
    expect(toasts()).toEqual([]);
    screen.getByText('Elige una pieza o un guion');
  });

  it('replaces the address with pieza alone on a click, without a history entry', async () => {
    renderReview('/revision?fuente=s9&afirmacion=c9', backend({ 'store.claim': () => err({ code: 'NOT_FOUND', message: 'x' }) }));
    fireEvent.click(screen.getByRole('tab', { name: 'Piezas y guiones' }));
    fireEvent.click(await screen.findByRole('button', { name: /Otra pieza/ }));
    expect(where().textContent).toBe('?pieza=p2');
    expect(where().getAttribute('data-nav')).toBe('REPLACE');
    expect(screen.getByRole('button', { name: /Otra pieza/ }).getAttribute('aria-current')).toBe('true');
  });

  it('reloads the lists on ENTITY_CHANGED of piece or script only', async () => {
    const { calls } = renderReview('/revision', backend());
    await screen.findByRole('navigation', { name: 'Qué revisar' });
    emit('ENTITY_CHANGED', { entity: 'source', id: 'x' });
    emit('ENTITY_CHANGED', { entity: 'piece', id: 'p1' });
    await waitFor(() => expect(calls('store.pieces')).toHaveLength(2));
    expect(calls('store.scripts')).toHaveLength(2);
  });
});

describe('review page: the piece review', () => {
  it('shows the counts, the limitations as text, signs an approval and shows the badge', async () => {
    const first = report({
      claims: [claim({ id: 'c1', status: 'VERIFICADO' }), claim({ id: 'c2', status: 'VERIFICADO' })],
      limitations: ['Solo resúmenes <b>leídos</b>.'],
    });
    const { calls } = renderReview(
      '/revision?pieza=p1',
      backend({}, (n) => (n === 1 ? first : { ...first, human_approved: true })),
    );
    const counts = await screen.findByTestId('review-counts');
    expect(counts.textContent).toBe('2 afirmaciones0 bloqueantes0 por revisar0 sin confirmar');
    screen.getByText('Sin aprobación humana vigente');
    const limitation = screen.getByText('Solo resúmenes <b>leídos</b>.');
    expect(limitation.querySelector('b')).toBeNull();
    await waitFor(() => expect(field('Quién firma la revisión').value).toBe('Dra. Ana Ruiz'));
    expect(screen.queryByText(/^Para aprobar:/)).toBeNull();
    fireEvent.click(button('Aprobar y firmar'));
    await screen.findByText('Aprobada por una persona');
    expect(calls('evidence.sign')).toEqual([{ piece_id: 'p1', decision: 'APPROVED', note: '', reviewer_name: 'Dra. Ana Ruiz' }]);
    expect(toasts()).toEqual([['ok', 'Revisión aprobada y firmada', null]]);
    expect(calls('evidence.review_piece')).toHaveLength(2);
    expect(calls('evidence.piece_decks')).toEqual([{ piece_id: 'p1' }, { piece_id: 'p1' }]);
  });

  it('counts a claim in REVISAR as unconfirmed and keeps approval closed', async () => {
    renderReview('/revision?pieza=p1', backend({}, () => report({ claims: [claim({ status: 'REVISAR' })] })));
    const counts = await screen.findByTestId('review-counts');
    expect(counts.textContent).toContain('1 sin confirmar');
    screen.getByText(/^Para aprobar:/);
    expect(button('Aprobar y firmar').disabled).toBe(true);
  });

  it('shows the blocking notice only while something blocks', async () => {
    renderReview('/revision?pieza=p1', backend({}, () => report({ blocking_count: 2, status: 'BLOQUEADO' })));
    await screen.findByText('Esta pieza no se puede exportar todavía');
  });

  it.each<[string, Partial<ReviewReport>, boolean]>([
    ['nothing open', {}, true],
    ['a blocking finding', { blocking_count: 1 }, false],
    ['a finding to review', { review_count: 1 }, false],
    ['an unconfirmed claim', { claims: [claim({ status: 'EVIDENCIA_INSUFICIENTE' })] }, false],
  ])('approval with %s: %s', (_name, over, possible) => {
    expect(approvalPossible(report(over))).toBe(possible);
  });

  it('gates the sign-off buttons on the signer and an 8-character note', async () => {
    renderReview('/revision?pieza=p1', backend());
    await waitFor(() => expect(field('Quién firma la revisión').value).toBe('Dra. Ana Ruiz'));
    const gates = () => ['Aprobar y firmar', 'Pedir cambios', 'Excluir la pieza'].map((n) => button(n).disabled);
    expect(gates()).toEqual([false, true, true]);
    type('Nota', '  1234567  ');
    expect(gates()).toEqual([false, true, true]);
    type('Nota', '12345678');
    expect(gates()).toEqual([false, false, false]);
    type('Quién firma la revisión', '   ');
    expect(gates()).toEqual([true, true, true]);
  });

  it('records a request for changes: toast, empty note, reloaded report', async () => {
    const { calls } = renderReview('/revision?pieza=p1', backend());
    await waitFor(() => expect(field('Quién firma la revisión').value).toBe('Dra. Ana Ruiz'));
    type('Nota', ' Falta la cifra ');
    fireEvent.click(button('Pedir cambios'));
    await waitFor(() => expect(calls('evidence.review_piece')).toHaveLength(2));
    expect(calls('evidence.sign')[0]).toEqual({
      piece_id: 'p1',
      decision: 'CHANGES_REQUESTED',
      note: ' Falta la cifra ',
      reviewer_name: 'Dra. Ana Ruiz',
    });
    expect(toasts()).toEqual([['ok', 'Decisión registrada', null]]);
    expect(field('Nota').value).toBe('');
  });

  it('shows a refused approval as a blocking toast and keeps both fields and the report', async () => {
    const refusal = {
      code: 'REVIEW_REQUIRED',
      message: 'La pieza tiene problemas sin resolver.',
      recovery: 'Resuelve los hallazgos y vuelve a firmar.',
    };
    const { calls } = renderReview('/revision?pieza=p1', backend({ 'evidence.sign': () => err(refusal) }));
    await waitFor(() => expect(field('Quién firma la revisión').value).toBe('Dra. Ana Ruiz'));
    type('Nota', 'Revisado a fondo');
    fireEvent.click(button('Aprobar y firmar'));
    await waitFor(() => expect(toasts()).toEqual([['block', refusal.message, refusal.recovery]]));
    expect(field('Nota').value).toBe('Revisado a fondo');
    expect(calls('evidence.review_piece')).toHaveLength(1);
    expect(button('Aprobar y firmar').disabled).toBe(false);
  });

  it('shows an invalidation naming the piece, ignores one for another piece, and clears it on signing', async () => {
    const { calls } = renderReview('/revision?pieza=p1', backend());
    await screen.findByTestId('review-counts');
    emit('REVIEW_INVALIDATED', { piece_ids: ['p2'], reason: 'Otra cosa.' });
    expect(screen.queryByText('La aprobación anterior ya no es válida')).toBeNull();
    emit('REVIEW_INVALIDATED', { piece_ids: ['p1'], reason: 'Ha cambiado el texto completo de una fuente.' });
    await screen.findByText('La aprobación anterior ya no es válida');
    screen.getByText('Ha cambiado el texto completo de una fuente.');
    await waitFor(() => expect(calls('evidence.review_piece')).toHaveLength(2));
    await waitFor(() => expect(field('Quién firma la revisión').value).toBe('Dra. Ana Ruiz'));
    fireEvent.click(button('Aprobar y firmar'));
    await waitFor(() => expect(screen.queryByText('La aprobación anterior ya no es válida')).toBeNull());
  });

  it('lists the linked decks with their claims and coverage only under a valid approval', async () => {
    const decks = [
      { deck_id: 'd 1', title: 'Mazo uno', revision: 3, claim_ids: [], covered_by_signature: true },
      { deck_id: 'd2', title: 'Mazo dos', revision: 1, claim_ids: ['c7'], covered_by_signature: true },
    ];
    const { calls } = renderReview(
      '/revision?pieza=p1',
      backend({ 'evidence.piece_decks': () => ok(decks) }, (n) => report({ human_approved: n > 1 })),
    );
    const list = await screen.findByRole('list', { name: 'Mazos de láminas vinculados' });
    const lines = within(list).getAllByRole('listitem');
    expect(lines[0]!.textContent).toBe('Mazo uno · revisión 3 · 0 afirmaciones propias Sin firma vigente que lo cubra');
    expect(lines[1]!.textContent).toContain('1 afirmación propia');
    expect(within(lines[0]!).getByRole('link').getAttribute('href')).toBe('/laminas?mazo=d%201');
    emit('ENTITY_CHANGED', { entity: 'deck', id: 'd2' });
    await waitFor(() => expect(calls('evidence.review_piece')).toHaveLength(2));
    await waitFor(() => expect(within(list).getAllByText('Cubierto por la firma vigente')).toHaveLength(2));
  });

  it('resolves a piece finding with the answer of the command and no second review', async () => {
    const open = finding({ id: 'pf1', rule: 'COI_DISCLOSURE_REQUIRED', claim_id: null, message: 'Declara el conflicto <i>ya</i>.' });
    const { calls } = renderReview(
      '/revision?pieza=p1',
      backend({
        'evidence.piece_finding_resolve': () =>
          ok(report({ piece_findings: [{ ...open, resolved: true, resolution_note: 'Declarado en la descripción' }] })),
      }, () => report({ piece_findings: [open, finding({ id: 'pf2', rule: 'DEPENDENCY_CHANGED' })] })),
    );
    const panel = (await screen.findByRole('heading', { name: 'Hallazgos de la pieza' })).closest('section')!;
    expect(within(panel).getByText('Declara el conflicto <i>ya</i>.').querySelector('i')).toBeNull();
    expect(within(panel).getAllByRole('button', { name: 'Resolver…' })).toHaveLength(1);
    fireEvent.click(within(panel).getByRole('button', { name: 'Resolver…' }));
    fireEvent.change(within(panel).getByLabelText('Por qué lo das por resuelto'), { target: { value: 'Declarado en la descripción' } });
    fireEvent.click(within(panel).getByRole('button', { name: 'Marcar como resuelto' }));
    await within(panel).findByText('Nota: Declarado en la descripción');
    expect(calls('evidence.piece_finding_resolve')).toEqual([
      { piece_id: 'p1', finding_id: 'pf1', resolved: true, note: 'Declarado en la descripción' },
    ]);
    expect(calls('evidence.review_piece')).toHaveLength(1);
  });

  it('reloads once when a personal-data count changes, never on the first count', async () => {
    const critical = { id: 'x1', category: 'NAME', severity: 'CRITICAL', location: {}, excerpt_masked: 'J*** P***', detector: 'local', rule: 'NAME', confidence: 0.9, resolution: 'PENDING' };
    let pieceFindings: unknown[] = [critical];
    const rep = report({ piece_findings: [finding({ id: 'pd', rule: 'PERSONAL_DATA', severity: 'BLOCKING', claim_id: null })] });
    const { calls } = renderReview(
      '/revision?pieza=p1',
      backend({
        'store.pieces': () => ok([piece({ script_id: 's1', edl_id: '', session_id: null })]),
        'privacy.findings': (a) => ok(a.subject_type === 'piece' ? pieceFindings : []),
      }, () => rep),
    );
    await screen.findByRole('heading', { name: 'Posibles datos personales en esta pieza' });
    await waitFor(() => expect(calls('privacy.findings')).toHaveLength(2));
    expect(calls('privacy.findings')).toEqual([
      { subject_type: 'piece', subject_id: 'p1' },
      { subject_type: 'script', subject_id: 's1' },
    ]);
    await new Promise((r) => setTimeout(r, 20));
    expect(calls('evidence.review_piece')).toHaveLength(1);
    pieceFindings = [];
    emit('ENTITY_CHANGED', { entity: 'privacy_finding', id: 'x1' });
    await waitFor(() => expect(calls('evidence.review_piece')).toHaveLength(2));
    await new Promise((r) => setTimeout(r, 20));
    expect(calls('evidence.review_piece')).toHaveLength(2);
  });

  it('refreshes after the last decision on a finding under review, so the approval opens without a reload', async () => {
    const medium = { id: 'x2', category: 'PERSON_NAME', severity: 'MEDIUM', location: { type: 'TEXT', char_start: 0, char_end: 4 }, excerpt_masked: 'J*** P***', detector: 'heuristic', rule: 'NAME_GIVEN_SURNAME', confidence: 0.6, resolution: 'PENDING' };
    let resolution = 'PENDING';
    const open = report({ piece_findings: [finding({ id: 'pr', rule: 'PERSONAL_DATA_REVIEW', severity: 'REVIEW', claim_id: null })], review_count: 1 });
    const clean = report();
    const { calls } = renderReview(
      '/revision?pieza=p1',
      backend(
        {
          'store.pieces': () => ok([piece({ script_id: null, edl_id: '', session_id: null })]),
          'privacy.findings': (a) => ok(a.subject_type === 'piece' ? [{ ...medium, resolution }] : []),
          'privacy.finding_resolve': () => {
            resolution = 'DISMISSED_FALSE_POSITIVE';
            return ok({ ...medium, resolution });
          },
        },
        () => (resolution === 'PENDING' ? open : clean),
      ),
    );
    await screen.findByRole('heading', { name: 'Posibles datos personales en esta pieza' });
    type('Quién firma la revisión', 'Dra. Ana Ruiz');
    expect(button('Aprobar y firmar').disabled).toBe(true);
    fireEvent.click(await screen.findByRole('button', { name: 'No es un dato personal' }));
    await waitFor(() => expect(button('Aprobar y firmar').disabled).toBe(false));
    expect(calls('evidence.review_piece').length).toBeGreaterThanOrEqual(2);
  });

  it.each([
    ['only the piece', {}, ['piece:p1']],
    ['every subject, decks last', { edl_id: 'e1', script_id: 's1', session_id: 'g1' }, ['piece:p1', 'edl:e1', 'script:s1', 'session_frames:g1', 'deck:d1']],
    ['a publication: its own subject too', { kind: 'POST_LINKEDIN', script_id: 's1' }, ['piece:p1', 'publication:p1', 'script:s1']],
  ])('personal-data subjects with %s', (_name, over, keys) => {
    const decks = 'edl_id' in over ? [{ deck_id: 'd1', title: 'M', revision: 1, claim_ids: [], covered_by_signature: false }] : [];
    expect(privacySubjects(piece(over), decks).map((x) => `${x.type}:${x.id}`)).toEqual(keys);
  });

  it('exports the dossier in the order the formats were checked and shows the files', async () => {
    const { calls } = renderReview(
      '/revision?pieza=p1',
      backend({
        'evidence.dossier_export': () =>
          ok({ dir: '/p/documentos', references: 3, claims: 5, files: [{ path: '/p/documentos/dossier.pdf', size_bytes: 1, sha256: 'x' }, { path: '/p/documentos/referencias.ris', size_bytes: 1, sha256: 'y' }] }),
      }),
    );
    const group = await screen.findByRole('group', { name: 'Formatos del dossier' });
    const box = (name: string) => within(group).getByLabelText(name) as HTMLInputElement;
    fireEvent.click(box('PDF'));
    fireEvent.click(box('RIS'));
    expect(button('Exportar dossier').disabled).toBe(true);
    fireEvent.click(box('RIS'));
    fireEvent.click(box('PDF'));
    fireEvent.click(box('DOCX'));
    fireEvent.click(button('Exportar dossier'));
    await screen.findByText('Dossier guardado (3 referencias, 5 afirmaciones)');
    screen.getByText('/p/documentos/referencias.ris');
    expect(calls('evidence.dossier_export')).toEqual([{ piece_id: 'p1', formats: ['RIS', 'PDF', 'DOCX'] }]);
  });

  it('empties the note and reloads the report, not the lists, after leaving the tab and coming back', async () => {
    const { calls } = renderReview('/revision?pieza=p1', backend());
    await waitFor(() => expect(field('Quién firma la revisión').value).toBe('Dra. Ana Ruiz'));
    type('Nota', 'Algo que escribí');
    type('Quién firma la revisión', 'Otra persona');
    fireEvent.click(screen.getByRole('tab', { name: 'Guardian' }));
    fireEvent.click(screen.getByRole('tab', { name: 'Piezas y guiones' }));
    await waitFor(() => expect(field('Quién firma la revisión').value).toBe('Dra. Ana Ruiz'));
    expect(field('Nota').value).toBe('');
    expect(calls('evidence.review_piece')).toHaveLength(2);
    expect(calls('store.pieces')).toHaveLength(1);
  });

  it('drops a report that arrives after moving to another piece', async () => {
    let release!: () => void;
    const late = new Promise<void>((r) => (release = r));
    let held = false;
    renderReview(
      '/revision?pieza=p1',
      backend({
        'evidence.review_piece': (a) => ok(report({ piece_id: String(a.piece_id), blocking_count: a.piece_id === 'p1' ? 9 : 4 })),
      }),
      (cmd, args) => {
        if (cmd !== 'evidence.review_piece' || args.piece_id !== 'p1' || held) return undefined;
        held = true;
        return late;
      },
    );
    await screen.findByText('Revisando la pieza…');
    fireEvent.click(await screen.findByRole('button', { name: /Otra pieza/ }));
    await waitFor(() => expect(screen.getByTestId('review-counts').textContent).toContain('4 bloqueantes'));
    release();
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.getByTestId('review-counts').textContent).toContain('4 bloqueantes');
  });
});
