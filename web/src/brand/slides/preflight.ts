// Checks run over the export layout of a deck before it leaves the application. The editor shows
// them live (without the privacy scan); the export dialog runs them again with the scan of the
// deck's text, and their summary travels into the export manifest.
import type { Deck, ElementKind, SlideElement } from '../../slides/types';
import { privacyApi } from '../../api/privacy';
import { RpcError } from '../../events/rpc';
import type { SlideFonts } from './fonts';
import type { DeckResources, SlideRender } from './layout';
import { contrastRatio, deckPlainText, ELEMENT_LABELS, visibleSlides, type SourceLike } from './utils';
import { hasChartData } from './charts';

export type CheckId = 'fonts' | 'overflow' | 'references' | 'contrast' | 'margins' | 'figures' | 'charts' | 'structure' | 'coi' | 'privacy';
export type Severity = 'ERROR' | 'WARNING';
export type PreflightOutcome = 'OK' | 'WARNING' | 'ERROR' | 'NOT_AVAILABLE';

export interface PreflightItem {
  slideIndex?: number;
  slideId?: string;
  elementId?: string;
  check: CheckId;
  severity: Severity;
  message: string;
  hint?: string;
}

export interface PreflightCheckSummary {
  id: CheckId;
  label: string;
  outcome: PreflightOutcome;
  count: number;
}

export interface PreflightSummary {
  errors: number;
  warnings: number;
  acknowledged: boolean;
  checks: PreflightCheckSummary[];
}

export interface PreflightReport {
  items: PreflightItem[];
  hardBlock: boolean;
  summary: PreflightSummary;
}

export interface PrivacyState {
  status: 'ok' | 'unavailable' | 'not_run';
  criticalPending: number;
  otherPending: number;
}

export const PRIVACY_NOT_RUN: PrivacyState = { status: 'not_run', criticalPending: 0, otherPending: 0 };

export const PREFLIGHT_CHECKS: ReadonlyArray<{ id: CheckId; label: string }> = [
  { id: 'fonts', label: 'Fuentes incrustables' },
  { id: 'overflow', label: 'Texto que no cabe' },
  { id: 'references', label: 'Referencias' },
  { id: 'contrast', label: 'Contraste' },
  { id: 'margins', label: 'Márgenes y zona segura' },
  { id: 'figures', label: 'Figuras' },
  { id: 'charts', label: 'Gráficos y datos' },
  { id: 'structure', label: 'Orden de lectura y coherencia' },
  { id: 'coi', label: 'Conflictos de intereses' },
  { id: 'privacy', label: 'Datos sensibles' },
];

const TOLERANCE = 0.001;

/** One decimal with a point, cut rather than rounded, so a ratio just under 3 never reads as 3.0. */
export const ratioText = (ratio: number): string => (Math.floor(ratio * 10 + 1e-9) / 10).toFixed(1);

const blank = (s: string | null | undefined): boolean => !s || !s.trim();

function noticeKinds(source: SourceLike): string[] {
  return (source.notices ?? []).map((n) => (typeof n === 'string' ? n : String(n.kind ?? n.type ?? ''))).map((s) => s.toUpperCase());
}

function sourceFinding(source: SourceLike): Omit<PreflightItem, 'check'> | null {
  const raw = String(source.title ?? '').trim();
  const title = [...raw].length > 70 ? `${[...raw].slice(0, 70).join('')}…` : raw;
  const notices = noticeKinds(source);
  const status = String(source.validation_status ?? '').toUpperCase();
  if (notices.includes('RETRACTED') || notices.includes('WITHDRAWN'))
    return { severity: 'ERROR', message: `Fuente retractada o retirada: «${title}».`, hint: 'No la uses como respaldo; si la citas, que sea para explicar la retractación.' };
  if (status === 'NOT_FOUND' || status === 'MISMATCH')
    return { severity: 'ERROR', message: `La fuente «${title}» no ha superado la validación de su identificador.`, hint: 'Revísala en Revisión antes de citarla.' };
  if (status === 'PENDING' || status === 'UNREACHABLE') return { severity: 'WARNING', message: `La fuente «${title}» aún no se ha validado contra su proveedor.` };
  if (notices.includes('EXPRESSION_OF_CONCERN') || notices.includes('CORRECTED'))
    return { severity: 'WARNING', message: `La fuente «${title}» tiene una corrección o expresión de preocupación publicada.` };
  if (notices.includes('PREPRINT')) return { severity: 'WARNING', message: `«${title}» es un preprint (sin revisión por pares).` };
  return null;
}

function citedIds(el: SlideElement): string[] {
  const c = el.content;
  if ((c.type === 'QUOTE' || c.type === 'CHART') && c.source_id) return [c.source_id];
  if (c.type === 'BIBLIOGRAPHY') return c.source_ids;
  return [];
}

function styleSize(el: SlideElement): number | null {
  const c = el.content as { style?: { size: number } };
  return c.style ? c.style.size : null;
}

export function runPreflight(deck: Deck, renders: SlideRender[], res: DeckResources, fonts: SlideFonts, privacy: PrivacyState): PreflightReport {
  const items: PreflightItem[] = [];
  const visible = visibleSlides(deck);
  const { width: W, height: H, safe } = deck.format;
  const checkedSources = new Set<string>();
  let hardBlock = false;

  visible.forEach((slide, v) => {
    const render = renders[v];
    if (!render) return;
    const slideIndex = deck.slides.indexOf(slide);
    const at = { slideIndex, slideId: slide.id };
    const byId = new Map(slide.elements.map((e) => [e.id, e]));
    const kindOf = (id: string | null | undefined): ElementKind | null => (id ? (byId.get(id)?.content.type ?? null) : null);
    const label = (id: string | null | undefined) => {
      const k = kindOf(id);
      return k ? ELEMENT_LABELS[k].toLowerCase() : 'componente';
    };
    const push = (check: CheckId, severity: Severity, message: string, hint?: string, elementId?: string) =>
      items.push({ ...at, ...(elementId ? { elementId } : {}), check, severity, message, ...(hint ? { hint } : {}) });

    // 1. Layout issues.
    for (const issue of render.issues) {
      const d = issue.detail ?? '';
      switch (issue.kind) {
        case 'OVERFLOW':
          push('overflow', 'ERROR', `El texto de «${label(issue.elementId)}» no cabe en su caja (sobran ${d}).`, 'Acorta el texto, amplía la caja o activa «Ajustar tamaño».', issue.elementId);
          break;
        case 'REFERENCES_CUT':
          push('references', 'ERROR', `La bibliografía no cabe: quedarían referencias cortadas (sobran ${d}).`, 'Reparte las referencias en otra lámina o amplía la caja.', issue.elementId);
          break;
        case 'MISSING_SOURCE':
          push('references', 'ERROR', 'Se cita una fuente que ya no está en tu biblioteca. No se exportará ninguna referencia sin su registro real.', 'Quita la referencia o vuelve a importar la fuente por DOI o PMID.', issue.elementId);
          break;
        case 'MISSING_IMAGE':
          push('figures', 'ERROR', issue.detail || 'Hay una figura sin imagen.', 'Importa una imagen con su licencia o elimina la figura.', issue.elementId);
          break;
        case 'EMPTY_CHART':
          push('charts', 'ERROR', 'Hay un gráfico sin datos. No se dibujan gráficos con cifras que no hayas aportado.', 'Introduce los datos y su procedencia, o elimina el gráfico.', issue.elementId);
          break;
        case 'EMPTY':
          push('structure', 'WARNING', `Hay un componente vacío («${label(issue.elementId)}») que no aparecerá en la exportación.`, undefined, issue.elementId);
          break;
        case 'NO_COI_DECLARED':
          push('coi', 'WARNING', 'Tu perfil no tiene declaraciones de conflicto de intereses: la lámina dirá «Sin conflictos de intereses declarados».', 'Confirma que es correcto o añade tus declaraciones en Perfil.', issue.elementId);
          break;
        default:
          break;
      }
    }

    // 2. Characters the faces cannot render, grouped per element (footer and page label together).
    const missing = new Map<string | null, string[]>();
    for (const t of render.texts) {
      const list = missing.get(t.elementId) ?? [];
      for (const ch of fonts.missingGlyphs(t.text, t.font)) if (!list.includes(ch)) list.push(ch);
      missing.set(t.elementId, list);
    }
    for (const [elementId, chars] of missing) {
      if (!chars.length) continue;
      push('fonts', 'ERROR', `La tipografía no incluye estos caracteres y no se pueden incrustar: ${chars.slice(0, 12).join(' ')}`, 'Sustitúyelos (por ejemplo, emojis o símbolos poco comunes) por texto.', elementId ?? undefined);
    }

    // 3. Contrast, once per element, colour and background.
    const seenPairs = new Set<string>();
    for (const t of render.texts) {
      const ratio = contrastRatio(t.color, t.background);
      const required = t.size >= 0.033 * H ? 3 : 4.5;
      if (ratio >= required) continue;
      const key = `${t.elementId}\u0000${t.color.toUpperCase()}\u0000${t.background.toUpperCase()}`;
      if (seenPairs.has(key)) continue;
      seenPairs.add(key);
      const place = t.elementId ? `«${label(t.elementId)}»` : 'el pie de lámina';
      push('contrast', ratio < 2 ? 'ERROR' : 'WARNING', `Contraste insuficiente (${ratioText(ratio)}:1; se recomienda ${required}:1) en ${place}.`, 'Cambia el color del texto o del fondo.', t.elementId ?? undefined);
    }

    // 4. Margins and safe zone.
    for (const el of slide.elements) {
      const k = el.content.type;
      if (k === 'SHAPE' || k === 'FIGURE') continue;
      const { x, y, w, h } = el.frame;
      const Label = ELEMENT_LABELS[k];
      if (x < -TOLERANCE || y < -TOLERANCE || x + w > 1 + TOLERANCE || y + h > 1 + TOLERANCE) {
        push('margins', 'ERROR', `«${Label}» se sale de la lámina y quedaría recortado.`, undefined, el.id);
      } else if (x < safe.left - TOLERANCE || y < safe.top - TOLERANCE || x + w > 1 - safe.right + TOLERANCE || y + h > 1 - safe.bottom + TOLERANCE) {
        push('margins', 'WARNING', `«${Label}» queda fuera de la zona segura.`, deck.format.safe_note || undefined, el.id);
      }
    }

    // 5. Per element: alt text, data provenance, cited sources.
    for (const el of slide.elements) {
      const c = el.content;
      if (c.type === 'FIGURE' && (c.image_path || c.image_id) && blank(c.alt))
        push('figures', 'WARNING', 'La figura no tiene texto alternativo.', 'Describe la imagen para quien no pueda verla.', el.id);
      if (c.type === 'CHART' && hasChartData(c) && blank(c.data_source_note))
        push('charts', 'ERROR', 'El gráfico no indica la procedencia de sus datos.', 'Escribe de dónde salen (estudio, registro propio, tabla de un artículo…).', el.id);
      for (const id of citedIds(el)) {
        const source = res.sources.get(id);
        if (!source || checkedSources.has(id)) continue;
        checkedSources.add(id);
        const f = sourceFinding(source);
        if (f) items.push({ ...at, check: 'references', ...f });
      }
    }

    // 6. Reading order.
    const titleAt = slide.elements.findIndex((e) => e.content.type === 'TITLE');
    if (titleAt > 0 && slide.elements.slice(0, titleAt).some((e) => e.content.type !== 'SHAPE' && e.content.type !== 'FIGURE')) {
      push('structure', 'WARNING', 'El título no es el primer elemento en el orden de lectura.', 'Súbelo en la lista «Orden de lectura» para lectores de pantalla y para el PPTX.', slide.elements[titleAt]!.id);
    }
  });

  // Deck-level findings.
  const deckItem = (check: CheckId, severity: Severity, message: string, hint?: string) => items.push({ check, severity, message, ...(hint ? { hint } : {}) });
  const sizes = new Set<number>();
  visible.slice(1).forEach((s) => {
    for (const el of s.elements) if (el.content.type === 'TITLE' && !blank(el.content.text)) sizes.add(styleSize(el)!);
  });
  if (sizes.size > 2) deckItem('structure', 'WARNING', `Los títulos usan ${sizes.size} tamaños distintos entre láminas.`, 'Unifica el tamaño para que el mazo sea coherente.');
  const all = visible.flatMap((s) => s.elements);
  const cites = all.some((e) => (e.content.type === 'QUOTE' || e.content.type === 'CHART') && !!e.content.source_id);
  const hasBibliography = all.some((e) => e.content.type === 'BIBLIOGRAPHY' && e.content.source_ids.length > 0);
  if (cites && !hasBibliography) deckItem('references', 'WARNING', 'Hay citas o gráficos con fuente, pero el mazo no incluye bibliografía.', 'Añade una lámina de bibliografía con esas fuentes.');
  const hasCoi = all.some((e) => e.content.type === 'COI');
  if (res.conflicts.length > 0 && !hasCoi)
    deckItem('coi', 'WARNING', 'Tu perfil declara conflictos de intereses y el mazo no incluye la lámina de declaración.', 'Añade la lámina «Conflictos de intereses».');
  if (res.conflicts.some((c) => c.sponsored_content === true) && !hasCoi)
    deckItem('coi', 'WARNING', 'Hay una relación marcada como contenido patrocinado: puede haber obligaciones de transparencia.', 'Indica el patrocinio de forma visible.');
  if (privacy.status === 'ok') {
    if (privacy.criticalPending > 0) {
      hardBlock = true;
      deckItem('privacy', 'ERROR', `${privacy.criticalPending} posible(s) dato(s) personal(es) crítico(s) sin revisar. No se puede exportar.`, 'Corrige el texto o revisa cada hallazgo. El detector no garantiza anonimato.');
    }
    if (privacy.otherPending > 0) deckItem('privacy', 'WARNING', `${privacy.otherPending} posible(s) dato(s) personal(es) de menor riesgo.`, 'Revísalos antes de exportar.');
  }
  if (!visible.length) deckItem('structure', 'ERROR', 'El mazo no tiene láminas visibles.');

  return { items, hardBlock, summary: summarise(items, privacy) };
}

export function summarise(items: PreflightItem[], privacy: PrivacyState): PreflightSummary {
  const checks = PREFLIGHT_CHECKS.map(({ id, label }) => {
    const mine = items.filter((i) => i.check === id);
    let outcome: PreflightOutcome = mine.some((i) => i.severity === 'ERROR') ? 'ERROR' : mine.length ? 'WARNING' : 'OK';
    if (id === 'privacy' && privacy.status !== 'ok') outcome = 'NOT_AVAILABLE';
    return { id, label, outcome, count: mine.length };
  });
  return {
    errors: items.filter((i) => i.severity === 'ERROR').length,
    warnings: items.filter((i) => i.severity === 'WARNING').length,
    acknowledged: false,
    checks,
  };
}

/** Scans the deck's text for patient data and keeps the findings; an absent detector is "unavailable". */
export async function scanDeckPrivacy(deck: Deck): Promise<PrivacyState> {
  try {
    const r = await privacyApi.scanText('deck', deck.id, deckPlainText(deck), true);
    const otherPending = r.findings.filter((f) => String(f.resolution) === 'PENDING' && String(f.severity) !== 'CRITICAL').length;
    return { status: 'ok', criticalPending: r.critical_pending, otherPending };
  } catch (e) {
    if (e instanceof RpcError && e.code === 'NOT_FOUND') return { status: 'unavailable', criticalPending: 0, otherPending: 0 };
    throw e;
  }
}
