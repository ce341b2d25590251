// Spanish formatting of durations, sizes and dates.

const pad2 = (n: number) => String(n).padStart(2, '0');

export function formatDuration(ns: number, opts: { hours?: boolean; tenths?: boolean } = {}): string {
  const ms = Math.max(0, Math.round(ns / 1_000_000)) || 0;
  const h = Math.floor(ms / 3_600_000);
  const m = Math.floor((ms % 3_600_000) / 60_000);
  const s = Math.floor((ms % 60_000) / 1000);
  const t = Math.floor((ms % 1000) / 100);
  let text = h > 0 || opts.hours ? `${pad2(h)}:${pad2(m)}:${pad2(s)}` : `${pad2(m)}:${pad2(s)}`;
  if (opts.tenths) text += `.${t}`;
  return text;
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const;

export function formatBytes(n: number): string {
  let v = Math.max(0, Number.isFinite(n) ? n : 0);
  let u = 0;
  while (v >= 1024 && u < UNITS.length - 1) {
    v /= 1024;
    u += 1;
  }
  const unit = UNITS[u]!;
  const digits = v >= 100 || unit === 'B' ? 0 : 1;
  return `${new Intl.NumberFormat('es-ES', { maximumFractionDigits: digits }).format(v)} ${unit}`;
}

const dateFmt = new Intl.DateTimeFormat('es-ES', { day: 'numeric', month: 'short', year: 'numeric' });
const dateTimeFmt = new Intl.DateTimeFormat('es-ES', {
  day: 'numeric',
  month: 'short',
  year: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
});

export function formatDate(text: string | null | undefined, withTime = false): string {
  if (!text) return '—';
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return '—';
  return (withTime ? dateTimeFmt : dateFmt).format(d);
}

/** The word for a count: the singular for exactly one, the plural otherwise ("1 archivo", "3 archivos"). */
export function countWord(n: number, singular: string, plural: string): string {
  return n === 1 ? singular : plural;
}

/** A count with its word: "1 archivo", "0 archivos", "3 archivos". */
export function countOf(n: number, singular: string, plural: string): string {
  return `${n} ${countWord(n, singular, plural)}`;
}
