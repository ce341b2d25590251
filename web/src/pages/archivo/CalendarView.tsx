// The calendar: a month of six weeks with the planned pieces, the ideas postponed to a day and the
// official health days.
import { useMemo, useState } from 'react';
import { Link } from 'react-router';
import { Button, Icon, IconButton, Loading, Notice } from '../../events/kit';
import { pieceStatusLabels } from '../../labels';
import { libraryApi, localIsoDate, useLibData, type CalendarEntry } from '../../library';
import { calendarDays, dayName, monthHeading } from './logic';
import { styles as s } from './styles';

const WEEKDAYS = ['lun', 'mar', 'mié', 'jue', 'vie', 'sáb', 'dom'];

function Entry({ entry, onOpenPiece }: { entry: CalendarEntry; onOpenPiece: (id: string) => void }) {
  if (entry.entry_type === 'piece') {
    return (
      <button
        type="button"
        className={s.entry}
        title={entry.status ? (pieceStatusLabels[entry.status] ?? entry.status) : undefined}
        onClick={() => onOpenPiece(entry.id)}
      >
        <Icon name="clapper" size={12} />
        {entry.title}
      </button>
    );
  }
  if (entry.entry_type === 'idea') {
    return (
      <Link className={s.entry} to={`/ideas?idea=${encodeURIComponent(entry.id)}`} title="Idea pospuesta hasta hoy">
        <Icon name="bulb" size={12} />
        {entry.title}
      </Link>
    );
  }
  return (
    <span className={`${s.entry} ${s.muted}`} title={`Efeméride oficial. Origen: ${entry.source_url ?? ''}`}>
      <Icon name="calendar" size={12} />
      {entry.title}
    </span>
  );
}

export function CalendarView({ onOpenPiece }: { onOpenPiece: (id: string) => void }) {
  const now = new Date();
  const [shown, setShown] = useState({ year: now.getFullYear(), month: now.getMonth() });
  const days = useMemo(() => calendarDays(shown.year, shown.month), [shown]);
  const from = localIsoDate(days[0]);
  const to = localIsoDate(days[41]);
  const today = localIsoDate(now);
  const data = useLibData(`calendar:${from}:${to}`, () => libraryApi.calendar(from, to), ['piece', 'idea']);
  const byDay = useMemo(() => {
    const map = new Map<string, CalendarEntry[]>();
    for (const e of data.data ?? []) {
      const list = map.get(e.date);
      if (list) list.push(e);
      else map.set(e.date, [e]);
    }
    return map;
  }, [data.data]);
  const planned = days.reduce(
    (n, d) => n + (byDay.get(localIsoDate(d)) ?? []).filter((e) => e.entry_type === 'piece').length,
    0,
  );
  const step = (delta: number) =>
    setShown((m) => {
      const d = new Date(m.year, m.month + delta, 1);
      return { year: d.getFullYear(), month: d.getMonth() };
    });

  return (
    <div className="lv-stack">
      <div className="lv-row">
        <IconButton icon="chevronLeft" label="Mes anterior" onClick={() => step(-1)} />
        <h2 className={s.monthHead} aria-live="polite">
          {monthHeading(shown.year, shown.month)}
        </h2>
        <IconButton icon="chevronRight" label="Mes siguiente" onClick={() => step(1)} />
        <Button size="sm" onClick={() => setShown({ year: now.getFullYear(), month: now.getMonth() })}>
          Hoy
        </Button>
        <span className="muted" data-testid="calendar-count">
          {planned} {planned === 1 ? 'pieza planificada' : 'piezas planificadas'} a la vista. Las fechas son tu agenda local:
          Lumivale no publica por ti.
        </span>
      </div>
      {data.error ? <Notice tone="warn" title={data.error.message} /> : null}
      {!data.data && !data.error ? <Loading label="Cargando calendario…" /> : null}
      <div className={s.calendar} role="grid" aria-label="Calendario editorial">
        <div role="row" style={{ display: 'contents' }}>
          {WEEKDAYS.map((w) => (
            <div key={w} role="columnheader" className={s.weekday}>
              {w}
            </div>
          ))}
        </div>
        {Array.from({ length: 6 }, (_, week) => (
          <div key={week} role="row" style={{ display: 'contents' }}>
            {days.slice(week * 7, week * 7 + 7).map((d) => {
              const iso = localIsoDate(d);
              const entries = byDay.get(iso) ?? [];
              return (
                <div
                  key={iso}
                  role="gridcell"
                  className={s.day}
                  aria-label={dayName(d, entries.length)}
                  data-date={iso}
                  data-outside={d.getMonth() !== shown.month ? 'true' : undefined}
                  data-today={iso === today ? 'true' : undefined}
                >
                  <span className={s.dayNumber}>{d.getDate()}</span>
                  {entries.map((e) => (
                    <Entry key={`${e.entry_type}:${e.id}`} entry={e} onOpenPiece={onOpenPiece} />
                  ))}
                </div>
              );
            })}
          </div>
        ))}
      </div>
      <p className="muted">
        Para planificar una pieza, ábrela y fija su fecha. Las efemérides proceden de la página oficial de campañas de la OMS
        (detalle en Ideas › Fuentes y actualización).
      </p>
    </div>
  );
}
