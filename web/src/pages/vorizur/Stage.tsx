// The preview stage: the piece composed at the cursor from the session's proxies and the list's
// items, sized and placed as the back end's render places them.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';

import type { EditDecisionList, EdlItem, EdlTrack } from '../../edl/records';
import { mediaUrl } from '../../events';
import type { Derivatives, PreviewPalette } from './api';
import { markEmphasis } from './ops';
import {
  VISUAL_KINDS,
  activeItems,
  activeMasks,
  audioSeconds,
  blackout,
  centredTitleFont,
  chapterFont,
  citationFont,
  emphasisAt,
  fitFrame,
  fullCardFont,
  hasCrossfade,
  lowerThirdFont,
  maskBox,
  mediaSource,
  regionBox,
  safeMargins,
  sideCardFont,
  subtitleFont,
  syncDecision,
  trackLayers,
  zoomAt,
  zoomTransform,
  type Box,
} from './stage';

const THEME = {
  accent: 'var(--accent, #2f6fde)',
  card_background: '#10233f',
  card_text: '#ffffff',
  chapter_text: '#ffffff',
  emphasis: '#ffd24a',
  subtitle_text: '#ffffff',
  lower_third_text: '#ffffff',
  lower_third_bar: '#2f6fde',
};

/** Whether the page can blur what lies under an element; otherwise blur masks are opaque. */
export const canBlur = () =>
  typeof CSS !== 'undefined' && typeof CSS.supports === 'function' && (CSS.supports('backdrop-filter', 'blur(4px)') || CSS.supports('-webkit-backdrop-filter', 'blur(4px)'));

const pct = (v: number) => `${v * 100}%`;
const boxStyle = (b: Box): CSSProperties => ({ left: pct(b.x), top: pct(b.y), width: pct(b.w), height: pct(b.h) });

function keepInStep(el: HTMLMediaElement | null, target: number | null, playing: boolean) {
  if (!el) return;
  const d = syncDecision(el.currentTime, target, playing, el.paused);
  if (d.seekTo !== null) el.currentTime = d.seekTo;
  if (d.pause) el.pause();
  if (d.play) void el.play()?.catch(() => undefined);
}

export function Stage({
  list,
  palette,
  derivatives,
  cursor,
  playing,
  safeZone,
}: {
  list: EditDecisionList;
  palette: PreviewPalette | null;
  derivatives: Derivatives | null | undefined;
  cursor: number;
  playing: boolean;
  safeZone: boolean;
}) {
  const area = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  const aspect = list.width / Math.max(1, list.height);
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const measure = () => setSize(fitFrame(aspect, el.clientWidth, el.clientHeight || el.clientWidth / aspect));
    measure();
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, [aspect]);

  const colours = { ...THEME, ...(palette ?? {}) };
  const t = cursor;
  const p = size.height / Math.max(1, list.height);
  const m = safeMargins(list);
  const px = (v: number) => v * p;
  const blur = canBlur();
  const visual = list.tracks.filter((tr) => VISUAL_KINDS.has(tr.kind) && !tr.hidden);
  const frozenOn = hasCrossfade(list);
  const hasSource = (id: string) => mediaSource(derivatives, id) !== null;
  const layers = visual.map((tr) => ({ track: tr, l: trackLayers(list, tr, t, hasSource) }));
  const anyFrozen = layers.some((x) => x.l.frozen && x.l.visible);
  const dark = blackout(list, t);
  const titles = activeItems(list, 'TITLE', t).filter((i) => i.kind.type === 'TITLE' && i.kind.style !== 'CHAPTER' && i.kind.style !== 'CHAPTER_LABEL');
  const chapter = activeItems(list, 'TITLE', t).find((i) => i.kind.type === 'TITLE' && i.kind.style === 'CHAPTER_LABEL');
  const subtitle = list.burn_subtitles ? activeItems(list, 'SUBTITLE', t)[0] : undefined;

  const audioRef = useRef<HTMLAudioElement>(null);
  const audioTarget = derivatives?.preview ? audioSeconds(list, t) : null;
  useEffect(() => keepInStep(audioRef.current, audioTarget, playing));

  return (
    <div className="vz-stage__area" ref={area}>
      <div
        className="vz-stage__frame"
        data-safe-zone={safeZone || undefined}
        style={{ width: size.width, height: size.height, outlineColor: colours.accent }}
        aria-label="Fotograma de la vista previa"
      >
        <div className="vz-stage__picture" style={{ transform: zoomTransform(zoomAt(list, t)) }}>
          {layers.map(({ track, l }) => (
            <TrackLayer key={track.id} track={track} layers={l} derivatives={derivatives} playing={playing} frozenOn={frozenOn} />
          ))}
          {activeMasks(list, t).map((i) => {
            const b = maskBox(i, t)!;
            const k = i.kind.type === 'MASK' ? i.kind : null;
            const blurred = k && k.effect !== 'SOLID' && blur;
            const strength = k?.strength ?? 1;
            const filter = blurred ? `blur(${Math.max(4, 24 * strength * p * (list.height / 1080))}px)` : undefined;
            return (
              <div
                key={i.id}
                className={`vz-mask ${blurred ? 'vz-mask--blur' : k?.effect === 'SOLID' ? 'vz-mask--solid' : 'vz-mask--fallback'}${k?.needs_manual_review ? ' vz-mask--review' : ''}`}
                data-effect={k?.effect}
                style={{ ...boxStyle(b), backdropFilter: filter, WebkitBackdropFilter: filter }}
              />
            );
          })}
          {activeItems(list, 'REGION_HIGHLIGHT', t).map((i) => {
            const r = regionBox(i, t)!;
            const k = i.kind.type === 'REGION_HIGHLIGHT' ? i.kind : null;
            const border = Math.max(2, 0.006 * Math.min(size.width, size.height));
            return (
              <div
                key={i.id}
                className="vz-region"
                style={{
                  ...boxStyle(r),
                  opacity: r.opacity,
                  border: `${border}px ${k?.needs_manual_review ? 'dashed' : 'solid'} ${k?.color ?? colours.accent}`,
                  boxShadow: k?.focus ? `0 0 0 9999px rgba(0,0,0,${k.dim_opacity})` : undefined,
                }}
              />
            );
          })}
        </div>
        {dark > 0 ? <div className="vz-blackout" style={{ opacity: dark }} /> : null}
        {titles.map((i) => (
          <TitleLayer key={i.id} item={i} list={list} p={p} m={m} colours={colours} />
        ))}
        {activeItems(list, 'CITATION', t).map((i) =>
          i.kind.type === 'CITATION' ? (
            <div key={i.id} className="vz-citation" style={{ left: px(m.side), top: px(m.top), fontSize: citationFont(list, p) }}>
              {i.kind.label}
            </div>
          ) : null,
        )}
        {subtitle && subtitle.kind.type === 'SUBTITLE' ? (
          <div
            className="vz-subtitle"
            style={{ left: px(m.side), right: px(m.side), bottom: px(m.bottom), fontSize: subtitleFont(list, m.side, p), color: colours.subtitle_text }}
          >
            {markEmphasis(subtitle.kind.text, emphasisAt(list, t)).map((line, li) => (
              <div key={li}>
                {line.map((tok, ti) => (
                  <span key={ti} style={tok.marked ? { color: colours.emphasis, fontWeight: 700 } : undefined}>
                    {ti > 0 ? ' ' : ''}
                    {tok.text}
                  </span>
                ))}
              </div>
            ))}
          </div>
        ) : null}
        {chapter && chapter.kind.type === 'TITLE' ? (
          <div
            className="vz-chapter"
            style={{ right: px(m.side), top: px(m.top), fontSize: chapterFont(list, p), background: colours.accent, color: colours.chapter_text }}
          >
            {chapter.kind.text}
          </div>
        ) : null}
        {anyFrozen ? <div className="vz-crossfade-note">Fundido cruzado aproximado (imagen); el audio y el resultado final, en el render exacto</div> : null}
        {safeZone ? (
          <div className="vz-safe" style={{ left: px(m.side), right: px(m.side), top: px(m.top), bottom: px(m.bottom) }} aria-hidden="true" />
        ) : null}
      </div>
      {derivatives?.preview ? <audio ref={audioRef} src={mediaUrl(derivatives.preview)} preload="auto" /> : null}
    </div>
  );
}

function TrackLayer({
  track,
  layers,
  derivatives,
  playing,
  frozenOn,
}: {
  track: EdlTrack;
  layers: ReturnType<typeof trackLayers>;
  derivatives: Derivatives | null | undefined;
  playing: boolean;
  frozenOn: boolean;
}) {
  const main = useRef<HTMLVideoElement>(null);
  const frozen = useRef<HTMLVideoElement>(null);
  const src = (i: EdlItem | null | undefined) => {
    const path = i && i.kind.type === 'MEDIA' ? mediaSource(derivatives, i.kind.track_id) : null;
    return path ? mediaUrl(path) : undefined;
  };
  useEffect(() => {
    keepInStep(main.current, layers.visible ? layers.mainSeconds : null, playing);
    keepInStep(frozen.current, layers.frozen ? layers.frozen.seconds : null, false);
  });
  const k = layers.main?.kind.type === 'MEDIA' ? layers.main.kind : null;
  const place = k?.placement ?? { x: 0, y: 0, w: 1, h: 1 };
  const radius = k?.shape === 'CIRCLE' ? '50%' : k?.shape === 'ROUNDED' ? '12%' : undefined;
  const c = k?.crop;
  const videoStyle: CSSProperties = c
    ? { position: 'absolute', width: pct(1 / c.w), height: pct(1 / c.h), left: pct(-c.x / c.w), top: pct(-c.y / c.h), objectFit: 'fill' }
    : { position: 'absolute', inset: 0, width: '100%', height: '100%', objectFit: 'cover' };
  const fz = layers.frozen;
  return (
    <div className="vz-layer" data-track={track.kind} style={{ ...boxStyle(place), borderRadius: radius, visibility: layers.visible ? 'visible' : 'hidden' }}>
      {frozenOn ? (
        <video
          ref={frozen}
          className="vz-layer__frozen"
          muted
          playsInline
          preload="auto"
          src={src(fz?.item)}
          style={{ ...videoStyle, opacity: fz ? fz.opacity : 0, zIndex: fz?.above ? 2 : 0 }}
        />
      ) : null}
      <video ref={main} className="vz-layer__video" muted playsInline preload="auto" src={src(layers.main)} style={{ ...videoStyle, opacity: layers.mainOpacity, zIndex: 1 }} />
    </div>
  );
}

function TitleLayer({
  item,
  list,
  p,
  m,
  colours,
}: {
  item: EdlItem;
  list: EditDecisionList;
  p: number;
  m: ReturnType<typeof safeMargins>;
  colours: typeof THEME;
}) {
  if (item.kind.type !== 'TITLE') return null;
  const { text, subtitle, style } = item.kind;
  const px = (v: number) => v * p;
  if (style === 'CONTEXT_CARD_SIDE' || style === 'CONTEXT_CARD') {
    const side = style === 'CONTEXT_CARD_SIDE';
    const f = side ? sideCardFont(list, p) : fullCardFont(list, p);
    const place: CSSProperties = side
      ? {
          top: px(m.top + list.height * 0.075),
          right: px(m.side),
          ...(list.width > list.height ? { width: '32%' } : { left: px(m.side) }),
          background: `color-mix(in srgb, ${colours.card_background} 92%, transparent)`,
        }
      : { inset: 0, paddingLeft: px(m.side), paddingRight: px(m.side), background: colours.card_background };
    return (
      <div className={`vz-card vz-card--${side ? 'side' : 'full'}`} style={{ ...place, fontSize: f, color: colours.card_text }}>
        <div className="vz-card__body" style={{ borderLeftColor: colours.accent }}>
          <div className="vz-card__text">{text}</div>
          {subtitle ? <div style={{ fontSize: f * 0.7 }}>{subtitle}</div> : null}
        </div>
      </div>
    );
  }
  if (style === 'LOWER_THIRD')
    return (
      <div
        className="vz-lower-third"
        style={{ left: px(m.side), bottom: px(m.bottom + list.height * 0.13), fontSize: lowerThirdFont(list, p), color: colours.lower_third_text, borderLeftColor: colours.lower_third_bar }}
      >
        <strong>{text}</strong>
        {subtitle ? <div>{subtitle}</div> : null}
      </div>
    );
  const f = centredTitleFont(list, p);
  return (
    <div className="vz-title" style={{ fontSize: f }}>
      <div>{text}</div>
      {subtitle ? <div style={{ fontSize: f * 0.55, fontWeight: 400 }}>{subtitle}</div> : null}
    </div>
  );
}
