// What the edited kit gives, from the latest derivation: checks, the REC notice, the monogram, an
// approximate video frame, the slide footer and the design tokens.
import { Badge, Button, Loading, Notice, Panel } from '../events/kit';
import { mediaUrl } from '../events/rpc';
import type { Aspect, BrandKit, Derivation, PaletteSlot } from './api';
import { useExactFrame, type Latest } from './hooks';
import { ratioText, slotOfToken, svgDataUrl } from './logic';
import { slotLabels } from './KitEditor';
import { SlidePreview } from './SlidePreview';
import c from './brand.module.css';

function Checks({ d, onFix }: { d: Derivation; onFix: (slot: PaletteSlot, color: string) => void }) {
  return (
    <Panel title="Contraste">
      <p role="status">
        {d.failing === 0
          ? 'Todas las parejas de colores se leen bien.'
          : d.failing === 1
            ? '1 pareja de colores no llega al contraste mínimo.'
            : `${d.failing} parejas de colores no llegan al contraste mínimo.`}
      </p>
      <ul className={c.checks} aria-label="Comprobaciones de contraste">
        {d.checks.map((k) => (
          <li key={k.id} className={c.check}>
            <span className={c.sample} style={{ color: k.foreground, background: k.background }} aria-hidden="true">
              Aa
            </span>
            <span>
              <strong>{k.label}</strong> <span className="muted">{k.usage}</span>
              <br />
              {ratioText(k.ratio)} (mínimo {ratioText(k.required)}){' '}
              {k.fix ? (
                <Button
                  onClick={() => onFix(slotOfToken[k.fix!.token]!, k.fix!.color)}
                  aria-label={`Usar ${k.fix.color} en ${slotLabels[slotOfToken[k.fix.token]!].toLowerCase()}`}
                >
                  Usar {k.fix.color} ({ratioText(k.fix.ratio)})
                </Button>
              ) : null}
            </span>
            <Badge tone="outline" icon={k.passes ? 'check' : 'triangle'}>{k.passes ? 'Cumple' : 'No cumple'}</Badge>
          </li>
        ))}
      </ul>
    </Panel>
  );
}

function Logo({ d }: { d: Derivation }) {
  if (d.logo_error) return <Notice tone="warn" title={d.logo_error} />;
  if (d.logos) {
    const art = d.logos.variants.find((v) => v.variant === 'COLOR') ?? d.logos.mark;
    return (
      <>
        <img className={c.monogram} src={svgDataUrl(art.svg)} alt="Monograma generado" />
        {d.logos.notes.map((n) => (
          <p key={n} className="muted">
            {n}
          </p>
        ))}
      </>
    );
  }
  if (d.imported_logo) return <p>Importado: {d.imported_logo.original_name} (licencia: {d.imported_logo.license})</p>;
  return <p className="muted">Sin logotipo.</p>;
}

const barColor = (kit: BrandKit) =>
  kit.lower_third.bar === 'PRIMARY' ? kit.palette.primary : kit.lower_third.bar === 'ACCENT' ? kit.palette.accent : '#1A1A1A';

/** A frame drawn by the page, not by FFmpeg: sizes and positions follow the kit, the pixels do not. */
function Frame({ kit, d, width, height, label }: { kit: BrandKit; d: Derivation; width: number; height: number; label: string }) {
  const margin = (Math.min(width, height) * kit.safe_margin_pct) / 100;
  const size = height * kit.subtitles.size_rel;
  const sub = kit.subtitles;
  const text = 'Así se verán tus subtítulos';
  const place = sub.position === 'TOP' ? { top: margin } : sub.position === 'MIDDLE' ? { top: height / 2 - size } : { bottom: margin };
  const box =
    sub.look === 'BRAND_BOX'
      ? { background: kit.palette.primary, color: d.colors.on_primary }
      : sub.look === 'DARK_BOX'
        ? { background: 'rgb(0 0 0 / 0.75)', color: '#FFFFFF' }
        : { color: '#FFFFFF', textShadow: '0 0 2px #000, 0 0 2px #000' };
  const bar = barColor(kit);
  return (
    <figure>
      <div className={c.frame} style={{ width, height }} role="img" aria-label={label}>
        <div className={c.subtitle} style={{ ...place, fontSize: size, fontFamily: kit.subtitles.font === 'HEADING' ? d.heading_font.family : d.body_font.family }}>
          <span style={box}>{sub.uppercase ? text.toUpperCase() : text}</span>
        </div>
        {kit.public_name ? (
          <div
            className={c.bar}
            style={{ left: margin, top: sub.position === 'TOP' ? undefined : margin, bottom: sub.position === 'TOP' ? margin : undefined, background: bar, color: kit.lower_third.bar === 'ACCENT' ? d.colors.on_accent : kit.lower_third.bar === 'PRIMARY' ? d.colors.on_primary : '#FFFFFF', fontSize: size * 0.8, fontFamily: d.heading_font.family }}
          >
            <strong>{kit.public_name}</strong>
            {kit.tagline ? <div style={{ fontSize: '0.75em' }}>{kit.tagline}</div> : null}
          </div>
        ) : null}
      </div>
      <figcaption className="muted">{label}</figcaption>
    </figure>
  );
}

/** FFmpeg's own frame of the edited kit in place of the page's drawing, once it has arrived. */
function VideoFrame({
  kit,
  d,
  aspect,
  available,
}: {
  kit: BrandKit;
  d: Derivation;
  aspect: Aspect;
  available: boolean;
}) {
  const exact = useExactFrame(kit, aspect, available);
  const wide = aspect === 'HORIZONTAL16X9';
  const [width, height] = wide ? [320, 180] : [108, 192];
  const name = wide ? 'Vídeo horizontal 16:9' : 'Vídeo vertical 9:16';
  if (available && exact.data && !exact.error) {
    return (
      <figure>
        <img
          className={c.exact}
          src={mediaUrl(exact.data.path)}
          width={width}
          height={height}
          alt={`${name} (fotograma real)`}
          data-pending={exact.pending || undefined}
        />
        <figcaption className="muted">{name} (fotograma real, FFmpeg/libass)</figcaption>
      </figure>
    );
  }
  return (
    <>
      <Frame kit={kit} d={d} width={width} height={height} label={`${name} (vista aproximada)`} />
      {exact.error ? <p className="muted">{exact.error.message}</p> : null}
    </>
  );
}

export function Preview({
  kit,
  derivation,
  exactFrame,
  onFix,
}: {
  kit: BrandKit;
  derivation: Latest<Derivation>;
  exactFrame: boolean;
  onFix: (slot: PaletteSlot, color: string) => void;
}) {
  const d = derivation.data;
  if (derivation.error)
    return (
      <Notice tone="warn" title="No se puede mostrar la vista previa" recovery={derivation.error.recovery}>
        {derivation.error.message}
      </Notice>
    );
  if (!d) return <Loading label="Calculando la vista previa…" />;
  return (
    <div className={c.column}>
      {d.rec_warning ? <Notice tone="info" title="Tu color se parece al de REC">{d.rec_warning}</Notice> : null}
      <Checks d={d} onFix={onFix} />
      <Panel title="Logotipo">
        <Logo d={d} />
      </Panel>
      <Panel title="Vídeo">
        <div className={c.frames}>
          <VideoFrame kit={kit} d={d} aspect="HORIZONTAL16X9" available={exactFrame} />
          <VideoFrame kit={kit} d={d} aspect="VERTICAL9X16" available={exactFrame} />
        </div>
        <p className="muted">
          {exactFrame
            ? 'Mientras editas se ve la vista aproximada; en cuanto FFmpeg termina, el fotograma real ocupa su sitio.'
            : 'FFmpeg no está disponible: solo se muestra la vista previa aproximada.'}
        </p>
      </Panel>
      <Panel title="Láminas">
        <p>
          Pie de lámina: {d.footer_text ? <span>{d.footer_text}</span> : <span className="muted">sin pie</span>}
        </p>
        <SlidePreview kit={kit} derivation={d} />
      </Panel>
      <details>
        <summary>Tokens de diseño</summary>
        <pre className={c.tokens}>{JSON.stringify(d.tokens, null, 2)}</pre>
      </details>
    </div>
  );
}
