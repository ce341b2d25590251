// The export dialog's opening and enabling rules, against a fake back end: when the tick is
// required, the single button of a deck without a piece, and a fresh clearance after REVIEW_REQUIRED.
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ExportDialog } from '../src/pages/laminas/ExportDialog';
import { TooltipProvider } from '../src/events/kit';
import { emptyResources } from '../src/brand/slides/layout';
import { textStyle } from '../src/brand/slides/utils';
import type { Deck, DeckExportClearance } from '../src/slides/types';
import { deckWith, realFonts } from './slides-fixtures';
import { err, fakeCommands, ok, type CommandReply } from './helpers';

const fonts = realFonts();
const clean = (): Deck =>
  deckWith([[{ id: 't', frame: { x: 0.1, y: 0.1, w: 0.8, h: 0.2 }, locked: false, content: { type: 'TITLE', text: 'Portada', style: textStyle(64, { bold: true }) } }]], {
    theme: { ...deckWith([]).theme, show_page_number: false },
  });
const clearance = (over: Partial<DeckExportClearance> = {}): DeckExportClearance => ({
  deck_id: 'd1',
  linked: false,
  piece_id: null,
  piece_title: null,
  review_status: null,
  human_approved: false,
  blocking: [],
  draft_only_reasons: [],
  can_export_final: false,
  can_export_draft: true,
  ...over,
});
const scanOk = () => ok({ findings: [], critical_pending: 0, redacted_text: '', disclaimer: '' });

function open(deck: Deck, table: Record<string, CommandReply>) {
  const calls = fakeCommands({ 'store.pieces': () => ok([]), ...table });
  render(
    <TooltipProvider>
      <MemoryRouter>
        <ExportDialog open onClose={() => undefined} deck={deck} flush={async () => deck} fonts={fonts} res={emptyResources()} bitmaps={new Map()} images={[]} onGo={() => undefined} />
      </MemoryRouter>
    </TooltipProvider>,
  );
  return calls;
}

describe('export dialog', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('a clean deck with a working detector exports without the tick, through one button', async () => {
    const deck = clean();
    open(deck, { 'privacy.scan_text': scanOk, 'slides.export_clearance': () => ok(clearance()) });
    const button = await screen.findByRole('button', { name: 'Exportar 1 lámina' });
    await screen.findByText('Sin avisos: el mazo está listo para exportar.');
    expect((button as HTMLButtonElement).disabled).toBe(false);
    expect(screen.queryByLabelText(/^He revisado/)).toBeNull();
    expect(screen.queryByRole('button', { name: 'Exportar versión final' })).toBeNull();
  });

  it.each([
    ['a detector that is not installed', clean, () => err({ code: 'NOT_FOUND', message: 'No existe', retryable: false }), 'He revisado los avisos'],
    [
      'a report with only warnings',
      () => deckWith([[{ id: 't', frame: { x: 0.01, y: 0.1, w: 0.8, h: 0.2 }, locked: false, content: { type: 'TITLE', text: 'Portada', style: textStyle(64) } }]]),
      scanOk,
      'He revisado los avisos',
    ],
  ])('%s requires the tick', async (_, deckOf, scan, label) => {
    open(deckOf(), { 'privacy.scan_text': scan, 'slides.export_clearance': () => ok(clearance()) });
    const button = await screen.findByRole('button', { name: /^Exportar \d+ lámina/ });
    const tick = await screen.findByLabelText(label);
    expect((button as HTMLButtonElement).disabled).toBe(true);
    await userEvent.click(tick);
    expect((button as HTMLButtonElement).disabled).toBe(false);
  });

  it('a critical finding is placed on its slide, and «No es un dato personal» lifts the block at once', async () => {
    const deck = clean();
    deck.slides[0]!.name = 'Resultados';
    deck.slides[0]!.notes = 'Paciente con DNI 12345678Z';
    const text = 'Mazo\nResultados\nPaciente con DNI 12345678Z\nPortada';
    const start = Array.from(text.slice(0, text.indexOf('12345678Z'))).length;
    const finding = (resolution: string) => ({
      id: 'f1',
      subject_type: 'deck',
      subject_id: deck.id,
      category: 'NIF_NIE',
      severity: 'CRITICAL',
      confidence: 0.95,
      location: { type: 'TEXT', char_start: start, char_end: start + 9 },
      excerpt_masked: '1234••••Z',
      detector: 'regex',
      rule: 'DNI',
      resolution,
      resolution_note: null,
      created_at: '2026-01-01T00:00:00Z',
      resolved_at: null,
    });
    let stored = 'PENDING';
    const { sent } = open(deck, {
      'privacy.scan_text': () => ok({ findings: [finding('PENDING')], critical_pending: 1, redacted_text: '', disclaimer: '' }),
      'privacy.findings': () => ok([finding(stored)]),
      'privacy.finding_resolve': () => {
        stored = 'DISMISSED_FALSE_POSITIVE';
        return ok(finding(stored));
      },
      'slides.export_clearance': () => ok(clearance()),
    });
    await screen.findByText('Lámina 1 «Resultados» · notas: «Paciente con DNI •••»', { exact: false });
    await screen.findByText('No se puede exportar con datos personales críticos sin revisar');
    const button = screen.getByRole('button', { name: 'Exportar 1 lámina' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    await userEvent.click(screen.getByRole('button', { name: 'No es un dato personal' }));
    await waitFor(() => expect(screen.queryByText('No se puede exportar con datos personales críticos sin revisar')).toBeNull());
    await waitFor(() => expect(button.disabled).toBe(false));
    // Without a second scan: the dialog followed the decision.
    expect(sent.filter((x) => x.body.cmd === 'privacy.scan_text')).toHaveLength(1);
    expect((sent.find((x) => x.body.cmd === 'privacy.scan_text')!.body.args as { text: string }).text).toBe(text);
  });

  it('a linked deck without a covering signature offers only the draft, and refetches the clearance after REVIEW_REQUIRED', async () => {
    const deck = { ...clean(), piece_id: 'p9' };
    const { sent } = open(deck, {
      'privacy.scan_text': scanOk,
      'slides.export_clearance': () => ok(clearance({ linked: true, piece_id: 'p9', piece_title: 'Dolor lumbar' })),
      'slides.export_begin': () => err({ code: 'REVIEW_REQUIRED', message: 'La revisión no cubre este mazo.', retryable: false }),
    });
    await screen.findByText('Revisión de la pieza «Dolor lumbar»');
    await screen.findByText('Falta la aprobación humana vigente para el contenido actual.');
    expect(screen.getByRole('link', { name: 'Abrir la revisión de la pieza' }).getAttribute('href')).toBe('/revision?pieza=p9');
    expect((screen.getByRole('button', { name: 'Exportar versión final' }) as HTMLButtonElement).disabled).toBe(true);
    await waitFor(() => expect((screen.getByRole('button', { name: 'Exportar borrador' }) as HTMLButtonElement).disabled).toBe(false));
    await userEvent.click(screen.getByRole('button', { name: 'Exportar borrador' }));
    await screen.findByText('La revisión no cubre este mazo.');
    await waitFor(() => expect(sent.filter((s) => s.body.cmd === 'slides.export_clearance')).toHaveLength(2));
  });
});
