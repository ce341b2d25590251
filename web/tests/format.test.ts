import { describe, expect, it } from 'vitest';
import { formatBytes, formatDate, formatDuration } from '../src/events/format';
import { formatDayShort, formatSeconds } from '../src/labels';

describe('formatDuration', () => {
  it.each([
    [90_500_000_000, {}, '01:30'],
    [90_500_000_000, { tenths: true }, '01:30.5'],
    [90_500_000_000, { hours: true }, '00:01:30'],
    [-5_000_000_000, {}, '00:00'],
    [3_723_000_000_000, {}, '01:02:03'],
    [0, { tenths: true }, '00:00.0'],
    [59_999_600_000, {}, '01:00'],
    [360_000_000_000_000, {}, '100:00:00'],
    [Number.NaN, {}, '00:00'],
  ])('%d ns %o gives %s', (ns, opts, text) => {
    expect(formatDuration(ns, opts)).toBe(text);
  });
});

describe('formatBytes', () => {
  it.each([
    [1023, '1023 B'],
    [1536, '1,5 KB'],
    [150 * 1024 * 1024, '150 MB'],
    [-1, '0 B'],
    [0, '0 B'],
    [1024, '1 KB'],
    [99.94 * 1024, '99,9 KB'],
    [5 * 1024 ** 5, '5120 TB'],
    [12345 * 1024 ** 4, '12.345 TB'],
  ])('%d gives %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe('formatDate', () => {
  it.each(['', 'no es una fecha', null, undefined])('%o gives a dash', (t) => {
    expect(formatDate(t as string)).toBe('—');
  });

  it('prints the Spanish date, with the local time only when asked', () => {
    const ts = '2025-03-07T15:04:05.123456789Z';
    const local = new Date('2025-03-07T15:04:05Z');
    const day = new Intl.DateTimeFormat('es-ES', { day: 'numeric', month: 'short', year: 'numeric' }).format(local);
    expect(formatDate(ts)).toBe(day);
    const withTime = formatDate(ts, true);
    expect(withTime.startsWith(day)).toBe(true);
    expect(withTime).toMatch(/16:04$/); // Europe/Madrid in March is UTC+1
  });
});

describe('formatSeconds and formatDayShort', () => {
  it.each([
    [59.6, '1 min 00 s'],
    [61, '1 min 01 s'],
    [5, '5 s'],
    [0, '—'],
    [-3, '—'],
    [Number.POSITIVE_INFINITY, '—'],
  ])('formatSeconds(%d) is %s', (s, text) => {
    expect(formatSeconds(s)).toBe(text);
  });

  it('formats a calendar date as the local day, and leaves incomplete dates unchanged', () => {
    const expected = new Intl.DateTimeFormat('es-ES', { weekday: 'short', day: 'numeric', month: 'short' }).format(new Date(2025, 2, 7));
    expect(formatDayShort('2025-03-07')).toBe(expected);
    for (const t of ['2025-00-07', '2025-03', 'mañana', '2025-03-00']) expect(formatDayShort(t)).toBe(t);
  });
});
