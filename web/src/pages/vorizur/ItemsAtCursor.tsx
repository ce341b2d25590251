// Every item at the cursor, across the rows, as a list of buttons: the way to reach an item that
// another one covers on its row (two masks, a title and a lower third) without moving or trimming
// the one on top.
import type { EditDecisionList, EdlItem, EdlTrack } from '../../edl/records';
import { cx, formatDuration } from '../../events';
import { itemDescription, trackName } from './Timeline';

export interface ItemAt {
  item: EdlItem;
  track: EdlTrack;
}

/** The items whose range holds the time (start included, end excluded), in track and row order. */
export function itemsAt(list: EditDecisionList, t: number): ItemAt[] {
  const out: ItemAt[] = [];
  for (const track of list.tracks)
    for (const item of track.items) if (item.timeline.start_ns <= t && t < item.timeline.end_ns) out.push({ item, track });
  return out;
}

/** The rows that hold more than one item at the time: where one item hides another. */
export function stackedRows(found: readonly ItemAt[]): Set<string> {
  const count = new Map<string, number>();
  for (const f of found) count.set(f.track.id, (count.get(f.track.id) ?? 0) + 1);
  return new Set([...count].filter(([, n]) => n > 1).map(([id]) => id));
}

export function ItemsAtCursor({
  list,
  cursor,
  selected,
  select,
}: {
  list: EditDecisionList;
  cursor: number;
  selected: string | null;
  select: (id: string) => void;
}) {
  const found = itemsAt(list, cursor);
  const stacked = stackedRows(found);
  const time = formatDuration(cursor, { tenths: true });
  return (
    <section className="vz-at-cursor" aria-labelledby="vz-at-cursor-title">
      <h3 id="vz-at-cursor-title" className="vz-at-cursor__title">{`Elementos en el cursor (${time})`}</h3>
      {found.length === 0 ? (
        <p className="muted">Ningún elemento en este instante.</p>
      ) : (
        <>
          {stacked.size > 0 ? (
            <p className="muted" role="note">
              Hay elementos superpuestos en una misma pista: elígelos aquí para revisarlos en el inspector sin mover ni recortar el de encima.
            </p>
          ) : null}
          <ul className="vz-at-cursor__list">
            {found.map(({ item, track }) => (
              <li key={item.id}>
                <button
                  type="button"
                  className={cx('lv-btn', 'lv-btn--sm', 'vz-at-cursor__item', stacked.has(track.id) && 'vz-at-cursor__item--stacked')}
                  aria-pressed={selected === item.id}
                  onClick={() => select(item.id)}
                >
                  <span>{itemDescription(item, track)}</span>
                  <span className="vz-at-cursor__meta">{`${trackName(track)} · ${formatDuration(item.timeline.start_ns, { tenths: true })}–${formatDuration(item.timeline.end_ns, { tenths: true })}`}</span>
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}
