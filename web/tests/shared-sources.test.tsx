import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { err, fakeCommands, ok } from './helpers';
import { source } from './evidence-fixtures';
import { TooltipProvider } from '../src/events/kit';
import { formatDate } from '../src/events/format';
import { SourceCard } from '../src/shared/SourceCard';
import { SourcePicker, declaredArgs } from '../src/shared/SourcePicker';
import type { SourceRecord } from '../src/shared/records';

afterEach(() => {
  vi.unstubAllGlobals();
});

const withKit = (ui: React.ReactNode) => render(<TooltipProvider>{ui}</TooltipProvider>);

describe('SourceCard', () => {
  it('shows a full card with badges, study design, last check and identifiers', () => {
    const { container } = withKit(
      <SourceCard
        source={source({
          authors: [{ family: 'García' }, { family: 'Ruiz' }],
          confirmed_by: ['CROSSREF', 'OPENALEX'],
          notices: ['RETRACTED', 'CORRECTED'],
          validation_status: 'MISMATCH',
        })}
      />,
    );
    const card = container.querySelector('[data-source-id="s1"]')!;
    expect(card).not.toBeNull();
    expect(card.textContent).toContain('Ejercicio y mortalidad cardiovascular');
    expect(card.textContent).toContain('García et al., Rev Esp Cardiol 2021');
    expect(screen.getByText('El identificador no coincide').closest('[data-bad]')?.getAttribute('data-bad')).toBe('true');
    expect(screen.getByText('Retractado').closest('span')?.getAttribute('data-blocking')).toBe('true');
    expect(screen.getByText('Con corrección').closest('span')?.hasAttribute('data-blocking')).toBe(false);
    expect(screen.getByText('PubMed · Crossref · OpenAlex')).toBeTruthy();
    expect(screen.getByText('Solo título y resumen')).toBeTruthy();
    expect(screen.getByText('Ensayo aleatorizado')).toBeTruthy();
    expect(screen.getByText(`Comprobada el ${formatDate('2025-03-07T10:00:00Z')}`)).toBeTruthy();
    expect(screen.getByText('doi:10.1016/j.rec.2021.01.001 · PMID 33909607')).toBeTruthy();
  });

  it('leaves design, date and identifiers out of a compact card', () => {
    withKit(<SourceCard source={source()} compact />);
    expect(screen.getByText('Existe en el proveedor').closest('[data-bad]')).toBeNull();
    expect(screen.queryByText('Ensayo aleatorizado')).toBeNull();
    expect(screen.queryByText(/Comprobada el/)).toBeNull();
    expect(screen.queryByText(/doi:/)).toBeNull();
  });

  it('names what a bare manual reference lacks and shows its address', () => {
    withKit(
      <SourceCard
        source={source({
          provider: 'MANUAL',
          title: '',
          authors: [],
          journal: null,
          year: null,
          doi: null,
          pmid: null,
          canonical_url: 'https://example.org/guia',
          validation_status: 'PENDING',
        })}
      />,
    );
    expect(screen.getByText('(sin título)')).toBeTruthy();
    expect(screen.getByText('Sin autores ni revista declarados')).toBeTruthy();
    expect(screen.getByText('https://example.org/guia')).toBeTruthy();
    expect(screen.getByText('Sin comprobar')).toBeTruthy();
  });
});

describe('declared reference arguments', () => {
  it('sends the optional keys only when filled and splits authors at semicolons', () => {
    expect(
      declaredArgs({ title: 'Guía', authors: ' Pérez, Ana ; ;Ruiz', year: '', journal: '  ', url: '', identifier: '' }),
    ).toStrictEqual({ title: 'Guía', authors: ['Pérez, Ana', 'Ruiz'] });
    expect(
      declaredArgs({ title: 'Guía', authors: '', year: '2019', journal: 'SEC', url: 'https://x', identifier: '123' }),
    ).toStrictEqual({ title: 'Guía', authors: [], journal: 'SEC', year: 2019, url: 'https://x', identifier: '123' });
  });
});

describe('SourcePicker', () => {
  const lib = (n: number) =>
    Array.from({ length: n }, (_, i) =>
      source({ id: `s${i}`, title: `Estudio ${i}`, authors: [{ family: i % 2 ? 'Pérez' : 'Ruiz' }], doi: `10.1/${i}`, pmid: null }),
    );

  function open(table: Parameters<typeof fakeCommands>[0]) {
    const api = fakeCommands({ 'store.sources': () => ok(lib(3)), ...table });
    const onPick = vi.fn<(s: SourceRecord) => void>();
    const onClose = vi.fn();
    withKit(<SourcePicker open onClose={onClose} onPick={onPick} />);
    return { ...api, onPick, onClose };
  }

  const tab = (name: RegExp | string) => fireEvent.click(screen.getByRole('tab', { name }));

  it('imports by DOI as typed and chooses the answer', async () => {
    const found = source({ id: 'nuevo' });
    const { sent, onPick, onClose } = open({ 'evidence.source_resolve': () => ok(found) });
    expect(screen.getByRole('dialog', { hidden: true }).getAttribute('aria-labelledby')).toBeTruthy();
    expect(screen.getByText('Añadir una fuente')).toBeTruthy();
    const button = screen.getByRole('button', { name: 'Comprobar e importar' }) as HTMLButtonElement;
    const field = screen.getByRole('textbox', { name: 'DOI o PMID' });
    fireEvent.change(field, { target: { value: '   ' } });
    expect(button.disabled).toBe(true);
    fireEvent.change(field, { target: { value: ' 33909607 ' } });
    fireEvent.click(button);
    await waitFor(() => expect(onPick).toHaveBeenCalledWith(found));
    expect(onClose).toHaveBeenCalled();
    expect(sent.find((s) => s.body.cmd === 'evidence.source_resolve')!.body.args).toEqual({ identifier: ' 33909607 ' });
    expect(document.getElementById('fuente-tab-id')).not.toBeNull();
    expect(document.getElementById('fuente-panel-id')).not.toBeNull();
  });

  it('shows a failure in place with its recovery, and forgets it on another tab', async () => {
    const { onPick } = open({
      'evidence.source_resolve': () =>
        err({ code: 'NOT_FOUND', message: 'Ningún proveedor conoce ese identificador.', recovery: 'Revisa el DOI.' }),
    });
    fireEvent.change(screen.getByRole('textbox', { name: 'DOI o PMID' }), { target: { value: '10.1/nada' } });
    fireEvent.click(screen.getByRole('button', { name: 'Comprobar e importar' }));
    const notice = await screen.findByRole('alert');
    expect(notice.textContent).toContain('Ningún proveedor conoce ese identificador.');
    expect(notice.textContent).toContain('Revisa el DOI.');
    expect(onPick).not.toHaveBeenCalled();
    tab('Buscar');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('searches with three characters, reports silent providers and offers each candidate', async () => {
    const { sent, onPick } = open({
      'evidence.source_search': () =>
        ok({
          candidates: [
            { record: source({ id: 'a', title: 'Guardada' }), import_identifier: '10.1/a', saved_source_id: 's9' },
            { record: source({ id: 'b', title: 'Nueva' }), import_identifier: '555', saved_source_id: null },
            { record: source({ id: 'c', title: 'Huérfana' }), import_identifier: null, saved_source_id: null },
          ],
          provider_issues: [
            { provider: 'PUBMED', message: 'No responde.' },
            { provider: 'OPENALEX', message: 'Sin conexión.' },
          ],
        }),
      'evidence.source_resolve': (args) => ok(source({ id: `r-${args.identifier}` })),
    });
    tab('Buscar');
    const field = screen.getByLabelText('Buscar en PubMed, Crossref y OpenAlex');
    const button = screen.getByRole('button', { name: 'Buscar' }) as HTMLButtonElement;
    fireEvent.change(field, { target: { value: ' ic ' } });
    expect(button.disabled).toBe(true);
    fireEvent.change(field, { target: { value: 'ictus' } });
    fireEvent.click(button);
    const list = await screen.findByRole('list', { name: 'Resultados de la búsqueda' });
    expect(sent.find((s) => s.body.cmd === 'evidence.source_search')!.body.args).toStrictEqual({
      query: 'ictus',
      max_results: 10,
    });
    expect(screen.getByText('Algún proveedor no ha respondido').parentElement!.textContent).toContain(
      'PUBMED: No responde. · OPENALEX: Sin conexión. Los resultados mostrados son de los demás; no significa que no haya más.',
    );
    const rows = within(list).getAllByRole('listitem');
    expect(within(rows[0]!).getByRole('button').textContent).toBe('Elegir');
    expect(within(rows[1]!).getByRole('button').textContent).toBe('Importar y elegir');
    expect(within(rows[2]!).queryByRole('button')).toBeNull();
    expect(rows[2]!.textContent).toContain('Sin identificador');
    fireEvent.click(within(rows[1]!).getByRole('button'));
    await waitFor(() => expect(onPick).toHaveBeenCalledWith(expect.objectContaining({ id: 'r-555' })));
  });

  it('says so when no provider found anything', async () => {
    open({ 'evidence.source_search': () => ok({ candidates: [], provider_issues: [] }) });
    tab('Buscar');
    fireEvent.change(screen.getByLabelText('Buscar en PubMed, Crossref y OpenAlex'), { target: { value: 'zzz qqq' } });
    fireEvent.click(screen.getByRole('button', { name: 'Buscar' }));
    expect(await screen.findByText('Ningún proveedor ha devuelto resultados para «zzz qqq».')).toBeTruthy();
  });

  it('filters the library by author or DOI and lists at most 60', async () => {
    const { onPick, onClose } = open({ 'store.sources': () => ok(lib(70)) });
    tab(/^Tu biblioteca/);
    expect(await screen.findByRole('tab', { name: 'Tu biblioteca (70)' })).toBeTruthy();
    const list = screen.getByRole('list', { name: 'Fuentes guardadas' });
    expect(within(list).getAllByRole('listitem')).toHaveLength(60);
    const filter = screen.getByPlaceholderText('Filtrar por título, autor, DOI o PMID');
    fireEvent.change(filter, { target: { value: ' PÉREZ ' } });
    expect(within(list).getAllByRole('listitem')).toHaveLength(35);
    fireEvent.change(filter, { target: { value: '10.1/42' } });
    const rows = within(list).getAllByRole('listitem');
    expect(rows).toHaveLength(1);
    fireEvent.click(within(rows[0]!).getByRole('button', { name: 'Elegir' }));
    expect(onPick).toHaveBeenCalledWith(expect.objectContaining({ id: 's42' }));
    expect(onClose).toHaveBeenCalled();
  });

  it('shows an empty library when it cannot be loaded', async () => {
    open({ 'store.sources': () => err({ code: 'DATABASE', message: 'x' }) });
    tab(/^Tu biblioteca/);
    expect(await screen.findByText('Tu biblioteca está vacía. Importa la primera fuente por DOI o PMID.')).toBeTruthy();
    expect(screen.getByRole('tab', { name: 'Tu biblioteca (0)' })).toBeTruthy();
  });

  it('keeps only four digits in the year', () => {
    open({});
    tab('Referencia manual');
    const year = screen.getByLabelText('Año') as HTMLInputElement;
    fireEvent.change(year, { target: { value: '2o19' } });
    expect(year.value).toBe('219');
    fireEvent.change(year, { target: { value: '201999' } });
    expect(year.value).toBe('2019');
  });

  it('chooses a validated manual reference and closes', async () => {
    const stored = source({ id: 'm1' });
    const { sent, onPick, onClose } = open({
      'evidence.source_add_declared': () => ok({ source: stored, outcome: 'VALIDATED', message: 'Validada.' }),
    });
    tab('Referencia manual');
    const save = screen.getByRole('button', { name: 'Guardar referencia' }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Título'), { target: { value: 'Guía de práctica' } });
    fireEvent.change(screen.getByLabelText('DOI o PMID declarado (opcional)'), { target: { value: '10.1/g' } });
    fireEvent.click(save);
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(onPick).toHaveBeenCalledWith(stored);
    expect(sent.find((s) => s.body.cmd === 'evidence.source_add_declared')!.body.args).toStrictEqual({
      title: 'Guía de práctica',
      authors: [],
      identifier: '10.1/g',
    });
  });

  it('keeps the dialog open with a warning when the reference is stored unverified', async () => {
    const stored = source({ id: 'm2', validation_status: 'MISMATCH' });
    const { onPick, onClose } = open({
      'evidence.source_add_declared': () =>
        ok({ source: stored, outcome: 'MISMATCH', message: 'El identificador corresponde a otro artículo.' }),
    });
    tab('Referencia manual');
    fireEvent.change(screen.getByLabelText('Título'), { target: { value: 'Otra cosa' } });
    fireEvent.click(screen.getByRole('button', { name: 'Guardar referencia' }));
    const warning = await screen.findByText('Referencia guardada con avisos');
    expect(warning.parentElement!.textContent).toContain('El identificador corresponde a otro artículo.');
    expect(onPick).toHaveBeenCalledWith(stored);
    expect(onClose).not.toHaveBeenCalled();
    const closeButton = screen.getAllByRole('button', { name: 'Cerrar' }).find((b) => b.textContent === 'Cerrar')!;
    fireEvent.click(closeButton);
    expect(onClose).toHaveBeenCalled();
  });
});
