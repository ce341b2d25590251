// A small TrueType reader: what measuring slide text needs of a face (units per em, ascent and
// descent, the character map and the horizontal advances). Advances are summed glyph by glyph,
// with no kerning, exactly as the canvas draws once kerning is turned off.

export interface TrueTypeFace {
  unitsPerEm: number;
  ascent: number;
  /** Negative, as stored. */
  descent: number;
  /** Glyph index of a code point; 0 (".notdef") when the face has none. */
  glyphOf(codePoint: number): number;
  advanceOf(glyph: number): number;
}

interface Table {
  offset: number;
  length: number;
}

export function parseTrueType(bytes: Uint8Array): TrueTypeFace {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = view.getUint32(0);
  if (tag !== 0x00010000 && tag !== 0x74727565) throw new Error('No es un archivo TrueType.');
  const tables = new Map<string, Table>();
  const count = view.getUint16(4);
  for (let i = 0; i < count; i += 1) {
    const at = 12 + i * 16;
    const name = String.fromCharCode(bytes[at]!, bytes[at + 1]!, bytes[at + 2]!, bytes[at + 3]!);
    tables.set(name, { offset: view.getUint32(at + 8), length: view.getUint32(at + 12) });
  }
  const need = (name: string): Table => {
    const t = tables.get(name);
    if (!t) throw new Error(`Falta la tabla ${name} de la tipografía.`);
    return t;
  };
  const head = need('head');
  const hhea = need('hhea');
  const hmtx = need('hmtx');
  const maxp = need('maxp');
  const unitsPerEm = view.getUint16(head.offset + 18);
  const ascent = view.getInt16(hhea.offset + 4);
  const descent = view.getInt16(hhea.offset + 6);
  const metricsCount = view.getUint16(hhea.offset + 34);
  const glyphCount = view.getUint16(maxp.offset + 4);
  const advances = new Uint16Array(glyphCount);
  let last = 0;
  for (let g = 0; g < glyphCount; g += 1) {
    if (g < metricsCount) last = view.getUint16(hmtx.offset + g * 4);
    advances[g] = last;
  }
  const glyphOf = readCmap(view, need('cmap').offset);
  return {
    unitsPerEm,
    ascent,
    descent,
    glyphOf,
    advanceOf: (glyph) => advances[glyph] ?? 0,
  };
}

function readCmap(view: DataView, base: number): (cp: number) => number {
  const count = view.getUint16(base + 2);
  let best: { format: number; offset: number; rank: number } | null = null;
  for (let i = 0; i < count; i += 1) {
    const platform = view.getUint16(base + 4 + i * 8);
    const encoding = view.getUint16(base + 6 + i * 8);
    const offset = base + view.getUint32(base + 8 + i * 8);
    const format = view.getUint16(offset);
    // Full Unicode tables first, then the Basic Multilingual Plane ones.
    const rank =
      format === 12 && (platform === 3 || platform === 0) ? 3 : format === 4 && (platform === 3 || platform === 0) && encoding !== 0 ? 2 : format === 4 ? 1 : 0;
    if (rank > 0 && (!best || rank > best.rank)) best = { format, offset, rank };
  }
  if (!best) return () => 0;
  const at = best.offset;
  if (best.format === 12) {
    const groups = view.getUint32(at + 12);
    const starts = new Uint32Array(groups);
    const ends = new Uint32Array(groups);
    const firsts = new Uint32Array(groups);
    for (let i = 0; i < groups; i += 1) {
      starts[i] = view.getUint32(at + 16 + i * 12);
      ends[i] = view.getUint32(at + 20 + i * 12);
      firsts[i] = view.getUint32(at + 24 + i * 12);
    }
    return (cp) => {
      let lo = 0;
      let hi = groups - 1;
      while (lo <= hi) {
        const mid = (lo + hi) >> 1;
        if (cp < starts[mid]!) hi = mid - 1;
        else if (cp > ends[mid]!) lo = mid + 1;
        else return firsts[mid]! + (cp - starts[mid]!);
      }
      return 0;
    };
  }
  const segs = view.getUint16(at + 6) / 2;
  const endsAt = at + 14;
  const startsAt = endsAt + segs * 2 + 2;
  const deltasAt = startsAt + segs * 2;
  const rangesAt = deltasAt + segs * 2;
  return (cp) => {
    if (cp > 0xffff) return 0;
    let lo = 0;
    let hi = segs - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      const end = view.getUint16(endsAt + mid * 2);
      const start = view.getUint16(startsAt + mid * 2);
      if (cp > end) lo = mid + 1;
      else if (cp < start) hi = mid - 1;
      else {
        const delta = view.getInt16(deltasAt + mid * 2);
        const range = view.getUint16(rangesAt + mid * 2);
        if (range === 0) return (cp + delta) & 0xffff;
        const glyph = view.getUint16(rangesAt + mid * 2 + range + (cp - start) * 2);
        return glyph === 0 ? 0 : (glyph + delta) & 0xffff;
      }
    }
    return 0;
  };
}
