import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { fakeCommands, fakeFetch, ok } from './helpers';
import { TooltipProvider } from '../src/events/kit';
import {
  bytesToBase64,
  ChipListField,
  FileField,
  formatDuration,
  isPublicationScript,
  loadPublicationScriptIds,
  audienceOptions,
  publicationsApi,
  scriptsApi,
  textToBase64,
} from '../src/editorial';

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('editorial command table', () => {
  it('sends each command with the arguments it names, leaving out undefined keys', async () => {
    const { sent } = fakeFetch(() => ok(null));
    await scriptsApi.profile();
    await scriptsApi.lines();
    await scriptsApi.profileApplyOrcid({ orcid_id: 'x' }, true, false);
    await scriptsApi.orcidFetch('0000-0002-1825-0097');
    await scriptsApi.memoryReset(true);
    await scriptsApi.scriptDiff('s1', 2);
    await scriptsApi.commentAdd('s1', 'hola');
    await scriptsApi.analyzeText('texto', { audience: 'PATIENTS' });
    await scriptsApi.memorySave({ kind: 'TERM', key: 'k', line_id: undefined });
    await publicationsApi.get('p1');
    expect(sent.map((s) => s.body)).toEqual([
      { cmd: 'editorial.profile_get', args: null },
      { cmd: 'store.lines', args: {} },
      { cmd: 'editorial.profile_apply_orcid', args: { import: { orcid_id: 'x' }, apply_name: true, apply_affiliations: false } },
      { cmd: 'evidence.orcid_fetch', args: { orcid_id: '0000-0002-1825-0097' } },
      { cmd: 'editorial.memory_reset', args: { only_learned: true } },
      { cmd: 'editorial.script_diff', args: { id: 's1', from_version: 2 } },
      { cmd: 'editorial.comment_add', args: { script_id: 's1', body: 'hola' } },
      { cmd: 'editorial.analyze_text', args: { text: 'texto', audience: 'PATIENTS' } },
      { cmd: 'editorial.memory_save', args: { kind: 'TERM', key: 'k' } },
      { cmd: 'editorial.publication_get', args: { piece_id: 'p1' } },
    ]);
  });

  it('collects the script ids of publications, and an empty set when the list fails', async () => {
    fakeCommands({ 'editorial.publications': () => ok([{ script_id: 'a' }, { script_id: 'b' }, {}]) });
    expect([...(await loadPublicationScriptIds())]).toEqual(['a', 'b']);
    fakeCommands({});
    expect((await loadPublicationScriptIds()).size).toBe(0);
  });

  it('tells the backing script of a publication by kind and id', () => {
    const ids = new Set(['s1']);
    expect(isPublicationScript({ id: 's1', kind: 'POST_X' }, ids)).toBe(true);
    expect(isPublicationScript({ id: 's1', kind: 'SHORT_VIDEO_VERTICAL' }, ids)).toBe(false);
    expect(isPublicationScript({ id: 's2', kind: 'POST_X' }, ids)).toBe(false);
    expect(isPublicationScript({ id: 's1', kind: 'POST_X' }, undefined)).toBe(false);
  });
});

describe('base64 encoders', () => {
  it('encodes bytes whole even past one slice', () => {
    expect(bytesToBase64(new Uint8Array())).toBe('');
    const big = new Uint8Array(100_000).map((_, i) => (i * 7919) % 256);
    expect(bytesToBase64(big)).toBe(Buffer.from(big).toString('base64'));
  });

  it('encodes text as UTF-8', () => {
    expect(textToBase64('Título')).toBe(Buffer.from('Título', 'utf8').toString('base64'));
    expect(atob(textToBase64('Título')).length).toBe(7);
  });
});

describe('scripts vocabulary', () => {
  it.each([
    [59.6, '1 min'],
    [-3, '0 s'],
    [125, '2 min 5 s'],
    [59.4, '59 s'],
    [3600, '60 min'],
  ])('formatDuration(%s) is %s', (s, text) => {
    expect(formatDuration(s)).toBe(text);
  });

  it('offers the seven audiences in order', () => {
    expect(audienceOptions.map((o) => o.value)).toEqual([
      'GENERAL_PUBLIC',
      'PATIENTS',
      'RESIDENTS',
      'SPECIALISTS',
      'RESEARCHERS',
      'PRESS',
      'CONGRESS',
    ]);
  });
});

describe('ChipListField', () => {
  function Harness({ initial, onChange }: { initial: string[]; onChange?: (l: string[]) => void }) {
    const [items, setItems] = useState(initial);
    return (
      <TooltipProvider>
        <ChipListField
          label="Palabras clave"
          items={items}
          onChange={(l) => {
            onChange?.(l);
            setItems(l);
          }}
        />
      </TooltipProvider>
    );
  }

  it('adds trimmed text by button or Enter, ignoring blanks and case-only duplicates', () => {
    const onChange = vi.fn();
    render(<Harness initial={['cardiología']} onChange={onChange} />);
    const input = screen.getByLabelText('Palabras clave');
    const add = screen.getByRole('button', { name: 'Añadir' });
    expect((add as HTMLButtonElement).disabled).toBe(true);

    fireEvent.change(input, { target: { value: '  Cardiología ' } });
    fireEvent.click(add);
    expect(onChange).not.toHaveBeenCalled();
    expect((input as HTMLInputElement).value).toBe('');

    fireEvent.change(input, { target: { value: '   ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(onChange).not.toHaveBeenCalled();

    fireEvent.change(input, { target: { value: ' hipertensión ' } });
    const enter = fireEvent.keyDown(input, { key: 'Enter' });
    expect(enter).toBe(false);
    expect(onChange).toHaveBeenLastCalledWith(['cardiología', 'hipertensión']);

    const list = screen.getByRole('list', { name: 'Palabras clave (lista)' });
    fireEvent.click(within(list).getByRole('button', { name: 'Quitar «cardiología»' }));
    expect(onChange).toHaveBeenLastCalledWith(['hipertensión']);
  });

  it('has no chip list while empty', () => {
    render(<Harness initial={[]} />);
    expect(screen.queryByRole('list')).toBeNull();
  });
});

describe('FileField', () => {
  it('opens the chooser and reports the first chosen file', () => {
    const onChange = vi.fn();
    const { rerender } = render(<FileField label="Logotipo" accept="image/png" file={null} onChange={onChange} inputId="logo" />);
    expect(screen.getByText('Ningún archivo elegido')).toBeTruthy();
    const input = document.getElementById('logo') as HTMLInputElement;
    expect(input.accept).toBe('image/png');
    const click = vi.spyOn(input, 'click');
    fireEvent.click(screen.getByRole('button', { name: 'Elegir archivo…' }));
    expect(click).toHaveBeenCalled();
    const file = new File(['x'], 'marca.png', { type: 'image/png' });
    fireEvent.change(input, { target: { files: [file, new File(['y'], 'otro.png')] } });
    expect(onChange).toHaveBeenCalledWith(file);
    rerender(<FileField label="Logotipo" file={file} onChange={onChange} inputId="logo" />);
    expect(screen.getByText('marca.png')).toBeTruthy();
  });
});
