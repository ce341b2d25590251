// The slides command table against a fake back end speaking the development host's wire format.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { slidesApi, sha256Hex } from '../src/slides/api';
import { err, fakeCommands, ok } from './helpers';

afterEach(() => vi.unstubAllGlobals());

const fail = (code: string, message: string) => err({ code, message, retryable: false });

function uploadBackEnd(maxChunk: number, failAt: number | null = null, abortFails = false) {
  return fakeCommands({
    'slides.image_begin': () => ok({ upload_id: 'u1', max_chunk_bytes: maxChunk }),
    'slides.upload_chunk': (a: { index: number }) => (a.index === failAt ? fail('INVALID_INPUT', 'Trozo fuera de orden.') : ok(0)),
    'slides.upload_abort': () => (abortFails ? fail('INTERNAL', 'No.') : ok(true)),
    'slides.image_commit': (a: { sha256: string }) => ok({ id: 'img', sha256: a.sha256 }),
  });
}

const chunkSizes = (sent: Array<{ body: { cmd: string; args: unknown } }>) =>
  sent.filter((s) => s.body.cmd === 'slides.upload_chunk').map((s) => atob((s.body.args as { data_b64: string }).data_b64).length);

describe('chunked uploads', () => {
  it.each([
    [1048576, 2000000, [737280, 737280, 525440]],
    [500000, 1200000, [500000, 500000, 200000]],
    [1048576, 737280, [737280]],
    [1048576, 737281, [737280, 1]],
  ])('max %s, %s bytes: chunks %j in index order, then the commit', async (max, length, sizes) => {
    const { sent } = uploadBackEnd(max);
    const bytes = new Uint8Array(length).map((_, i) => i % 251);
    const image = await slidesApi.importImage('d1', { name: 'a.png', bytes }, 'CC BY 4.0', null);
    expect(chunkSizes(sent)).toEqual(sizes);
    expect(sent.filter((s) => s.body.cmd === 'slides.upload_chunk').map((s) => (s.body.args as { index: number }).index)).toEqual(sizes.map((_, i) => i));
    expect(sent.at(-1)!.body).toEqual({ cmd: 'slides.image_commit', args: { upload_id: 'u1', sha256: await sha256Hex(bytes) } });
    expect((image as unknown as { sha256: string }).sha256).toMatch(/^[0-9a-f]{64}$/);
  });

  it('sends no chunk for an empty file and commits the digest of empty input', async () => {
    const { sent } = uploadBackEnd(1048576);
    await slidesApi.importImage('d1', { name: 'a.png', bytes: new Uint8Array() }, 'x');
    expect(sent.map((s) => s.body.cmd)).toEqual(['slides.image_begin', 'slides.image_commit']);
    expect((sent[1]!.body.args as { sha256: string }).sha256).toBe('e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855');
  });

  it.each([false, true])('a failing second chunk aborts once and never commits (abort failing: %s)', async (abortFails) => {
    const { sent } = uploadBackEnd(1048576, 1, abortFails);
    await expect(slidesApi.importImage('d1', { name: 'a.png', bytes: new Uint8Array(2000000) }, 'x')).rejects.toMatchObject({ message: 'Trozo fuera de orden.' });
    expect(sent.map((s) => s.body.cmd)).toEqual(['slides.image_begin', 'slides.upload_chunk', 'slides.upload_chunk', 'slides.upload_abort']);
    expect(sent[3]!.body.args).toEqual({ upload_id: 'u1' });
  });
});

describe('command arguments', () => {
  it('sends what each entry names', async () => {
    const { sent } = fakeCommands({
      'slides.presets': () => ok({}),
      'slides.templates': () => ok([]),
      'slides.deck_save': () => ok({}),
      'slides.export_begin': () => ok({}),
    });
    const deck = { id: 'd1' } as never;
    await slidesApi.presets();
    await slidesApi.templates();
    await slidesApi.saveDeck(deck);
    await slidesApi.saveDeck(deck, { snapshot: true, summary: 'Marca aplicada' });
    await slidesApi.exportBegin('d1', 4);
    expect(sent.map((s) => s.body.args)).toEqual([
      null,
      null,
      { deck },
      { deck, snapshot: true, summary: 'Marca aplicada' },
      { deck_id: 'd1', revision: 4, final_export: false },
    ]);
  });
});
