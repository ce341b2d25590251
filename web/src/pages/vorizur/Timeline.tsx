// The timeline of the open list: ruler, chapters, one row per track with its items and flags,
// waveforms on the sound rows, drags with one step on release, and the scale.
import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';

import type { EditDecisionList, EdlItem, EdlTrack } from '../../edl/records';
import { Icon, Kbd, cx, formatDuration, type IconName } from '../../events';
import { dragDraft, dragLabel, type Drag } from './drag';
import {
  S,
  SCALE_MAX,
  SCALE_MIN,
  TRACK_KIND_LABELS,
  WAVE_COLOR,
  clampNs,
  contentWidth,
  frameNs,
  rulerTicks,
  snapToFrame,
  tiles,
  waveColumns,
  type Waveform,
} from './model';
import { chapterList, hasLockedContent, isChapter, isMedia, segmentOfItem, segments, setTrackFlag, type MediaItem } from './ops';

const ROW_PX = 30;

const TRANSITION_NAMES = { CROSSFADE: 'Cruzado', FADE: 'Fundido', DIP_TO_BLACK: 'A negro' } as const;
const MASK_NAMES = { BLUR: 'Desenfoque', PIXELATE: 'Pixelado', SOLID: 'Bloque' } as const;

/** The short text on an item's block. */
export function blockText(item: EdlItem, track: EdlTrack): string {
  if (track.kind === 'AUDIO') return '';
  const k = item.kind;
  switch (k.type) {
    case 'SUBTITLE':
      return k.text.replace(/\s+/g, ' ');
    case 'TITLE':
      return isChapter(item) ? `§ ${k.text}` : k.text;
    case 'TRANSITION':
      return TRANSITION_NAMES[k.style];
    case 'SUBTITLE_EMPHASIS':
      return `★ ${k.words.join(', ')}`;
    case 'REGION_HIGHLIGHT':
      return k.focus ? 'Foco' : 'Resaltado';
    case 'CITATION':
      return k.label;
    case 'MASK':
      return MASK_NAMES[k.effect];
    case 'ZOOM':
      return k.auto ? 'Zoom (auto)' : 'Zoom';
    case 'CURSOR_HIGHLIGHT':
      return 'Resaltado de clics';
    case 'MARKER':
      return k.label;
    case 'MEDIA':
      return formatDuration(k.source.start_ns, { tenths: true });
    case 'IMAGE':
      return 'Imagen';
  }
}

const KIND_NAMES: Record<EdlItem['kind']['type'], string> = {
  MEDIA: 'Tramo',
  SUBTITLE: 'Subtítulo',
  TITLE: 'Título',
  CITATION: 'Rótulo bibliográfico',
  MASK: 'Máscara',
  ZOOM: 'Zoom',
  TRANSITION: 'Transición',
  SUBTITLE_EMPHASIS: 'Énfasis',
  REGION_HIGHLIGHT: 'Resaltado de región',
  CURSOR_HIGHLIGHT: 'Resaltado de clics',
  IMAGE: 'Imagen',
  MARKER: 'Marcador',
};

/** An item's description: its kind and, where it has one, its text. */
export function itemDescription(item: EdlItem, track: EdlTrack): string {
  const text = blockText(item, track);
  const name = item.kind.type === 'MEDIA' ? `${KIND_NAMES.MEDIA} de ${trackName(track)}` : KIND_NAMES[item.kind.type];
  return text && item.kind.type !== 'MEDIA' ? `${name} «${text}»` : name;
}

export const trackName = (t: EdlTrack) => t.name || TRACK_KIND_LABELS[t.kind];

/** An item's accessible name. */
export function itemLabel(list: EditDecisionList, item: EdlItem, track: EdlTrack, reorderable: boolean): string {
  let s = itemDescription(item, track);
  const seg = segmentOfItem(list, item.id);
  if (seg >= 0) s += ` ${seg + 1} de ${segments(list).length}`;
  s += `, de ${formatDuration(item.timeline.start_ns, { tenths: true })} a ${formatDuration(item.timeline.end_ns, { tenths: true })}`;
  if (!item.enabled) s += ', desactivado';
  if (seg >= 0 && reorderable) s += '. Para cambiarlo de orden, arrástralo o pulsa Alt y flecha izquierda o derecha';
  return s;
}

export function reviewLine(list: EditDecisionList): string | null {
  let n = 0;
  for (const t of list.tracks) for (const i of t.items) if (i.enabled && i.kind.type === 'MASK' && i.kind.needs_manual_review) n++;
  if (n === 0) return null;
  return n === 1
    ? '1 máscara sin revisar a mano: hasta revisarlas, solo se puede exportar un borrador.'
    : `${n} máscaras sin revisar a mano: hasta revisarlas, solo se puede exportar un borrador.`;
}

export interface TimelineProps {
  shown: EditDecisionList;
  present: EditDecisionList;
  selected: string | null;
  cursor: number;
  scale: number;
  sessionEnd: number;
  waves: Record<string, Waveform> | null;
  disabled: boolean;
  apply: (list: EditDecisionList, label: string) => void;
  setDraft: (list: EditDecisionList | null) => void;
  select: (id: string | null) => void;
  seek: (t: number) => void;
  setScale: (v: number) => void;
}

export function Timeline(p: TimelineProps) {
  const { shown, present, scale } = p;
  const D = present.duration_ns;
  const width = contentWidth(D, scale);
  const frame = frameNs(present);
  const chapters = chapterList(shown);
  const reorderable = segments(present).length >= 2 && !hasLockedContent(present);
  const drag = useRef<(Drag & { last: EditDecisionList | null; to: number }) | null>(null);
  const [reordering, setReordering] = useState<string | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const x = (t: number) => (t / S) * scale;

  const press = (e: ReactPointerEvent, item: EdlItem, track: EdlTrack, kind: 'body' | 'start' | 'end') => {
    if (e.button !== 0 || p.disabled) return;
    e.stopPropagation();
    p.select(item.id);
    if (track.locked) return;
    let dk: Drag['kind'];
    let from = -1;
    if (kind !== 'body') dk = kind;
    else if (isMedia(item)) {
      from = segmentOfItem(present, item.id);
      if (from < 0 || !reorderable) return;
      dk = 'reorder';
    } else dk = 'move';
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    drag.current = { kind: dk, itemId: item.id, base: present, from, x0: e.clientX, last: null, to: from };
  };
  const moveTo = (e: ReactPointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const r = dragDraft(d, e.clientX, scale, frame, p.sessionEnd);
    if (!r || (d.kind === 'reorder' && r.to === d.to && d.last)) return;
    d.last = r.list;
    d.to = r.to;
    if (d.kind === 'reorder') setReordering(d.itemId);
    p.setDraft(r.list);
  };
  const release = () => {
    const d = drag.current;
    drag.current = null;
    setReordering(null);
    p.setDraft(null);
    if (d?.last && d.last !== d.base) p.apply(d.last, dragLabel(d, d.to));
  };

  const ticks = rulerTicks(D, scale);
  const review = reviewLine(shown);
  return (
    <div className={cx('vz-timeline', p.disabled && 'vz-timeline--busy')}>
      <div className="vz-tl-grid">
        <div className="vz-tl-labels">
          <div className="vz-tl-ruler-label" />
          {chapters.length > 0 ? <div className="vz-tl-label">Capítulos</div> : null}
          {shown.tracks.map((t) => (
            <TrackLabel key={t.id} track={t} list={present} apply={p.apply} disabled={p.disabled} />
          ))}
        </div>
        <div className="vz-tl-scroll" ref={scroller}>
          <div className="vz-tl-content" style={{ width }}>
            <div
              className="vz-tl-ruler"
              onClick={(e) => {
                const rect = (e.currentTarget as HTMLElement).getBoundingClientRect();
                p.seek(clampNs(snapToFrame((((e.clientX - rect.left) / scale) * S), frame), D));
              }}
            >
              {ticks.map((t) => (
                <span key={t} className="vz-tick" style={{ left: x(t) }}>
                  {formatDuration(t)}
                </span>
              ))}
            </div>
            {chapters.length > 0 ? (
              <div className="vz-tl-row vz-tl-chapters" role="group" aria-label="Capítulos de la pieza">
                {chapters.map((c, i) => {
                  const end = chapters[i + 1]?.start_ns ?? D;
                  return (
                    <button
                      key={c.id}
                      type="button"
                      className="vz-chapter"
                      style={{ left: x(c.start_ns), width: Math.max(24, x(end - c.start_ns) - 2) }}
                      aria-label={`Capítulo ${i + 1}: ${c.title}, en ${formatDuration(c.start_ns, { tenths: true })}`}
                      onClick={() => {
                        p.seek(c.start_ns);
                        p.select(c.id);
                      }}
                    >
                      {c.title}
                    </button>
                  );
                })}
              </div>
            ) : null}
            {shown.tracks.map((t) => (
              <div
                key={t.id}
                className={cx('vz-tl-row', t.locked && 'vz-tl-row--locked')}
                data-kind={t.kind}
                role="group"
                aria-label={`Pista ${trackName(t)}`}
                onPointerMove={moveTo}
                onPointerUp={release}
                onPointerCancel={release}
              >
                {t.kind === 'AUDIO' && p.waves ? <RowWave track={t} waves={p.waves} scale={scale} width={width} scroller={scroller} /> : null}
                {t.items.map((it) => {
                  const off = !it.enabled || t.hidden || (t.kind === 'AUDIO' && t.muted);
                  const review =
                    (it.kind.type === 'MASK' || it.kind.type === 'ZOOM' || it.kind.type === 'REGION_HIGHLIGHT') && it.kind.needs_manual_review;
                  const label = itemLabel(shown, it, t, reorderable);
                  return (
                    <div
                      key={it.id}
                      role="button"
                      tabIndex={0}
                      aria-label={label}
                      aria-pressed={p.selected === it.id}
                      aria-keyshortcuts={isMedia(it) && reorderable ? 'Alt+ArrowLeft Alt+ArrowRight' : undefined}
                      className={cx(
                        'vz-block',
                        off && 'vz-block--off',
                        review && 'vz-block--review',
                        isChapter(it) && 'vz-block--chapter',
                        p.selected === it.id && 'vz-block--selected',
                        reordering === it.id && 'vz-block--reordering',
                      )}
                      style={{ left: x(it.timeline.start_ns), width: Math.max(4, x(it.timeline.end_ns - it.timeline.start_ns)) }}
                      onPointerDown={(e) => press(e, it, t, 'body')}
                      onDoubleClick={() => p.seek(it.timeline.start_ns)}
                      onKeyDown={(e) => {
                        // Enter and Space select the focused block (and never start playback).
                        if (e.target !== e.currentTarget || e.altKey || e.ctrlKey || e.metaKey) return;
                        if (e.key !== 'Enter' && e.key !== ' ') return;
                        e.preventDefault();
                        e.stopPropagation();
                        p.select(it.id);
                      }}
                    >
                      {t.locked ? null : <span className="vz-grip vz-grip--start" onPointerDown={(e) => press(e, it, t, 'start')} />}
                      <span className="vz-block__text">{blockText(it, t)}</span>
                      {t.locked ? null : <span className="vz-grip vz-grip--end" onPointerDown={(e) => press(e, it, t, 'end')} />}
                    </div>
                  );
                })}
              </div>
            ))}
            <div className="vz-cursor" style={{ left: x(p.cursor) }} aria-hidden="true" />
          </div>
        </div>
      </div>
      <p className="vz-tl-help muted" role={review ? 'status' : undefined}>
        {review ?? (
          <>
            Arrastra los bordes para recortar; subtítulos, rótulos, máscaras y zooms también se desplazan. Arrastra un tramo para cambiarlo de orden
            (Alt+←/→). Atajos: <Kbd>K</Kbd> reproducir · <Kbd>S</Kbd> dividir · <Kbd>Supr</Kbd> eliminar · <Kbd>Q</Kbd>/<Kbd>W</Kbd> recortar al cursor ·{' '}
            <Kbd>←</Kbd> <Kbd>→</Kbd> fotograma (con Mayús, 1 s)
          </>
        )}
      </p>
      <label className="vz-scale">
        <span className="sr-only">Escala de la línea de tiempo</span>
        <input
          type="range"
          min={SCALE_MIN}
          max={SCALE_MAX}
          step={2}
          value={scale}
          aria-valuetext={`${scale} píxeles por segundo`}
          onChange={(e) => p.setScale(Number(e.target.value))}
        />
      </label>
    </div>
  );
}

function TrackLabel({ track: t, list, apply, disabled }: { track: EdlTrack; list: EditDecisionList; apply: (l: EditDecisionList, label: string) => void; disabled: boolean }) {
  const name = trackName(t);
  const flag = (f: 'muted' | 'hidden' | 'locked', v: boolean, label: string) => apply(setTrackFlag(list, t.id, f, v), label);
  return (
    <div className={cx('vz-tl-label', t.locked && 'vz-tl-label--locked')}>
      <span className="vz-tl-label__name" title={name}>
        {name}
      </span>
      {t.kind === 'AUDIO' ? (
        <FlagButton
          icon="volume"
          pressed={t.muted}
          disabled={disabled}
          name={t.muted ? `Activar el sonido de ${name}` : `Silenciar ${name}`}
          text={t.muted ? 'Con sonido' : 'Silenciar'}
          onClick={() => flag('muted', !t.muted, t.muted ? 'Pista con sonido' : 'Pista silenciada')}
        />
      ) : (
        <FlagButton
          icon="eye"
          pressed={t.hidden}
          disabled={disabled}
          name={t.hidden ? `Mostrar ${name}` : `Ocultar ${name}`}
          text={t.hidden ? 'Mostrar' : 'Ocultar'}
          onClick={() => flag('hidden', !t.hidden, t.hidden ? 'Pista visible' : 'Pista oculta')}
        />
      )}
      <FlagButton
        icon="lock"
        pressed={t.locked}
        disabled={disabled}
        name={t.locked ? `Desbloquear ${name}` : `Bloquear ${name}`}
        text={t.locked ? 'Desbloquear' : 'Bloquear'}
        onClick={() => flag('locked', !t.locked, t.locked ? 'Pista desbloqueada' : 'Pista bloqueada')}
      />
    </div>
  );
}

/** A track flag: its icon and a short label, pressed while the flag is set. */
function FlagButton({ icon, pressed, disabled, name, text, onClick }: { icon: IconName; pressed: boolean; disabled: boolean; name: string; text: string; onClick: () => void }) {
  return (
    <button type="button" disabled={disabled} className="lv-btn lv-btn--sm vz-flag" aria-label={name} aria-pressed={pressed} title={name} onClick={onClick}>
      <Icon name={icon} size={14} />
      <span className="vz-flag__text">{text}</span>
    </button>
  );
}

/** The row's waveform, drawn only in the tiles that the scrolled window shows. */
function RowWave({
  track,
  waves,
  scale,
  width,
  scroller,
}: {
  track: EdlTrack;
  waves: Record<string, Waveform>;
  scale: number;
  width: number;
  scroller: React.RefObject<HTMLDivElement | null>;
}) {
  // The same array while the row's items stay, so the tiles redraw only when those change.
  const items = useMemo(() => track.items.filter(isMedia) as MediaItem[], [track.items]);
  const wave = items.map((i) => waves[i.kind.track_id]).find(Boolean) ?? null;
  const [view, setView] = useState<[number, number]>([0, 2000]);
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const update = () => setView([el.scrollLeft, el.scrollLeft + (el.clientWidth || 2000)]);
    update();
    el.addEventListener('scroll', update, { passive: true });
    return () => el.removeEventListener('scroll', update);
  }, [scroller]);
  if (!wave) return null;
  const visible = tiles(width).filter(([a, b]) => b > view[0] && a < view[1]);
  return (
    <>
      {visible.map(([a, b]) => (
        <WaveTile key={a} from={a} to={b} items={items} wave={wave} scale={scale} />
      ))}
    </>
  );
}

function WaveTile({ from, to, items, wave, scale }: { from: number; to: number; items: MediaItem[]; wave: Waveform; scale: number }) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const c = ref.current;
    const g = c?.getContext?.('2d');
    if (!c || !g) return;
    g.clearRect(0, 0, c.width, c.height);
    g.fillStyle = WAVE_COLOR;
    for (const col of waveColumns(items, wave, scale, ROW_PX, from, to)) g.fillRect(col.x - from, col.y, 1, col.h);
  }, [from, to, items, wave, scale]);
  return <canvas ref={ref} className="vz-wave" width={to - from} height={ROW_PX} style={{ left: from }} aria-hidden="true" />;
}
