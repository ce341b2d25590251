// The editing assistant's side of the page: its records as the back end writes them, the proposal
// groups, where a proposal sits on the timeline, and the panel's controller (runs with a counter so
// that only the latest one may change the panel, prepared AI requests never left behind, accepting
// through the back end, the acceptance stack and its undo).
import type { EditDecisionList, TimeRange } from '../../edl/records';
import type { PendingAiRequest } from '../../ai/records';
import { S } from './model';
import { sessionToTimeline } from './ops';

export type AssistantKind =
  | 'CHAPTER'
  | 'TRANSITION'
  | 'CONTEXT_CARD'
  | 'SUBTITLE_EMPHASIS'
  | 'CITATION_LABEL'
  | 'ZOOM_EMPHASIS'
  | 'CUT'
  | 'LOWER_THIRD'
  | 'REGION_HIGHLIGHT'
  | 'SECTION_FRAME';

export interface AssistantProposal {
  id: string;
  kind: AssistantKind;
  range: TimeRange;
  session_range: TimeRange;
  summary: string;
  rationale?: string | null;
  params: { type: AssistantKind; title?: string; body?: string; origin?: string; grounded_in?: string; [k: string]: unknown };
  needs_manual_review: boolean;
}

export interface AssistantRejection {
  kind?: string;
  rule: string;
  reason: string;
  summary?: string | null;
}

export interface AssistantResult {
  mode: 'AI' | 'OFFLINE';
  model?: string | null;
  edl_id?: string;
  proposals: AssistantProposal[];
  rejected: AssistantRejection[];
  notes: string[];
}

export interface AssistantPrepared {
  available: boolean;
  reason?: string | null;
  pending?: PendingAiRequest | null;
}

export interface AssistantApplied {
  edl: EditDecisionList;
  applied: string[];
  skipped: Array<{ summary?: string | null; reason: string }>;
}

export interface ProposalGroup {
  id: string;
  title: string;
  kinds: readonly AssistantKind[];
  hint: string;
}

export const PROPOSAL_GROUPS: readonly ProposalGroup[] = [
  { id: 'estructura', title: 'Capítulos', kinds: ['CHAPTER'], hint: 'Marcadores con título; van al texto acompañante con su minutaje.' },
  { id: 'transiciones', title: 'Transiciones', kinds: ['TRANSITION'], hint: 'Solo en cambios de idea.' },
  { id: 'tarjetas', title: 'Tarjetas de contexto', kinds: ['CONTEXT_CARD'], hint: 'Su texto sale de lo que dices o de una fuente vinculada.' },
  { id: 'enfasis', title: 'Énfasis en subtítulos', kinds: ['SUBTITLE_EMPHASIS'], hint: 'Palabras y cifras que se dicen en ese tramo.' },
  { id: 'rotulos', title: 'Rótulos', kinds: ['CITATION_LABEL', 'LOWER_THIRD'], hint: 'Bibliográficos (de tu biblioteca) y tu nombre.' },
  { id: 'zoom', title: 'Zoom de énfasis', kinds: ['ZOOM_EMPHASIS'], hint: 'Centrado: el asistente no ve el encuadre.' },
  { id: 'cortes', title: 'Cortes', kinds: ['CUT'], hint: 'Han pasado las reglas de seguridad editorial.' },
  { id: 'pantalla', title: 'Pantalla', kinds: ['REGION_HIGHLIGHT', 'SECTION_FRAME'], hint: 'Desde el texto leído en la pantalla y los clics: revisa cada uno.' },
];

/** The groups that have proposals, in display order, each with its proposals in the result's order. */
export function groupProposals(proposals: readonly AssistantProposal[]): Array<{ group: ProposalGroup; proposals: AssistantProposal[] }> {
  return PROPOSAL_GROUPS.map((group) => ({ group, proposals: proposals.filter((p) => group.kinds.includes(p.kind)) })).filter((g) => g.proposals.length > 0);
}

export const MIN_PLACE_NS = 1.5 * S;
export const PREVIEW_LEAD_NS = S / 2;

/**
 * Where a proposal sits on the timeline: the start of its recording range mapped onto the list,
 * lasting as long as its own range (at least 1.5 s) and cut at the end; its own range when the
 * recording time is not in the list.
 */
export function proposalPlace(list: EditDecisionList, p: AssistantProposal): TimeRange {
  const t = sessionToTimeline(list, p.session_range.start_ns);
  if (t === null) return p.range;
  const len = Math.max(p.range.end_ns - p.range.start_ns, MIN_PLACE_NS);
  return { start_ns: t, end_ns: Math.min(list.duration_ns, t + len) };
}

/** What "Ver el tramo" plays: from half a second before the place (not before 0) to its end. */
export function previewRange(place: TimeRange): TimeRange {
  return { start_ns: Math.max(0, place.start_ns - PREVIEW_LEAD_NS), end_ns: place.end_ns };
}

export const countText = (n: number) => (n === 1 ? '1 propuesta' : `${n} propuestas`);
export const discardedText = (n: number) => (n === 1 ? '1 propuesta descartada por la validación' : `${n} propuestas descartadas por la validación`);
export const modeText = (r: AssistantResult) => (r.mode === 'AI' ? `Con IA · ${r.model || 'modelo'}` : 'Modo sin conexión · reglas');
export const rejectionText = (r: AssistantRejection) => `${r.rule}${r.summary ? ` · ${r.summary}` : ''}: ${r.reason}`;
export function cardText(p: AssistantProposal): string | null {
  if (p.kind !== 'CONTEXT_CARD') return null;
  const shown = p.params.body || p.params.title || '';
  return `«${shown}» · procede de ${p.params.origin ?? ''}: «${p.params.grounded_in ?? ''}»`;
}

/** The label of the editor's step for an acceptance that applied `applied` of `sent`. */
export function acceptanceLabel(applied: readonly string[], sent: readonly AssistantProposal[]): string {
  if (applied.length === 1) return `Asistente: ${sent.find((p) => p.id === applied[0])?.summary || 'propuesta aceptada'}`;
  return `Asistente: ${applied.length} propuestas aceptadas`;
}

export const UNAVAILABLE_TEXT = 'El asistente con IA no está disponible.';

export type Busy = 'none' | 'reglas' | 'ia' | 'aplicar';
export type Decision = 'pending' | 'accepted' | 'rejected';

export interface Acceptance {
  /** The list the back end returned, as the editor holds it. */
  list: EditDecisionList;
  ids: string[];
}

export interface PanelState {
  busy: Busy;
  result: AssistantResult | null;
  decisions: Readonly<Record<string, Decision>>;
  unavailable: string | null;
  discardedOpen: boolean;
  stack: readonly Acceptance[];
}

export const EMPTY_PANEL: PanelState = { busy: 'none', result: null, decisions: {}, unavailable: null, discardedOpen: false, stack: [] };

export const decisionOf = (s: PanelState, id: string): Decision => s.decisions[id] ?? 'pending';

/** The back-end commands the panel sends. */
export interface AssistantClient {
  offline(edlId: string): Promise<unknown>;
  prepare(edlId: string): Promise<unknown>;
  run(token: string): Promise<unknown>;
  cancel(token: string): Promise<unknown>;
  pendingCancel(token: string): Promise<unknown>;
  apply(edl: EditDecisionList, proposals: AssistantProposal[]): Promise<unknown>;
}

/** What the editor and the page's shell give the panel. */
export interface AssistantHost {
  present(): EditDecisionList;
  /** Saves pending edits; false when the save failed (and was reported). */
  saveNow(): Promise<boolean>;
  /** Holds page edits while an acceptance is applied; false when another back-end edit runs. */
  hold(): boolean;
  release(): void;
  /** The returned list as an ordinary, undoable step. */
  apply(list: EditDecisionList, label: string): void;
  undo(): void;
  confirm(pending: PendingAiRequest): Promise<boolean>;
  error(e: unknown): void;
  warn(title: string, body: string): void;
}

function readResult(raw: unknown): AssistantResult {
  const r = (raw ?? {}) as Partial<AssistantResult>;
  return {
    mode: r.mode === 'AI' ? 'AI' : 'OFFLINE',
    model: r.model ?? null,
    edl_id: r.edl_id,
    proposals: Array.isArray(r.proposals) ? r.proposals : [],
    rejected: Array.isArray(r.rejected) ? r.rejected : [],
    notes: Array.isArray(r.notes) ? r.notes : [],
  };
}

const ignore = (p: Promise<unknown>) => p.then(
  () => undefined,
  () => undefined,
);

export class AssistantController {
  private s: PanelState = EMPTY_PANEL;
  private runs = 0;
  private token: string | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly client: AssistantClient,
    private readonly host: AssistantHost,
  ) {}

  get state(): PanelState {
    return this.s;
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private set(patch: Partial<PanelState>): void {
    this.s = { ...this.s, ...patch };
    for (const fn of this.listeners) fn();
  }

  private show(raw: unknown): void {
    this.set({ result: readResult(raw), decisions: {}, stack: [], discardedOpen: false });
  }

  private start(mode: 'reglas' | 'ia'): number {
    const run = ++this.runs;
    this.set({ busy: mode, unavailable: null });
    return run;
  }

  async proposeOffline(): Promise<void> {
    if (this.s.busy !== 'none') return;
    const run = this.start('reglas');
    try {
      if (!(await this.host.saveNow()) || run !== this.runs) return;
      const res = await this.client.offline(this.host.present().id);
      if (run === this.runs) this.show(res);
    } catch (e) {
      if (run === this.runs) this.host.error(e);
    } finally {
      if (run === this.runs) this.set({ busy: 'none' });
    }
  }

  async proposeWithAi(): Promise<void> {
    if (this.s.busy !== 'none') return;
    const run = this.start('ia');
    try {
      if (!(await this.host.saveNow()) || run !== this.runs) return;
      const prep = ((await this.client.prepare(this.host.present().id)) ?? {}) as AssistantPrepared;
      const pending = prep.pending ?? null;
      if (run !== this.runs) {
        if (pending) void ignore(this.client.pendingCancel(pending.token));
        return;
      }
      if (!prep.available || !pending) {
        this.set({ unavailable: prep.reason || UNAVAILABLE_TEXT });
        return;
      }
      this.token = pending.token;
      const yes = await this.host.confirm(pending);
      if (!yes || run !== this.runs) {
        // A cancel meanwhile has already dropped the request and forgotten its token.
        if (this.token === pending.token) {
          this.token = null;
          void ignore(this.client.pendingCancel(pending.token));
        }
        return;
      }
      const res = await this.client.run(pending.token);
      if (run === this.runs) this.show(res);
    } catch (e) {
      if (run === this.runs) this.host.error(e);
    } finally {
      if (run === this.runs) {
        this.token = null;
        this.set({ busy: 'none' });
      }
    }
  }

  /** Voids the running call; a held AI request is stopped and then dropped. */
  cancel(): void {
    if (this.s.busy !== 'ia' && this.s.busy !== 'reglas') return;
    this.runs++;
    const token = this.token;
    this.token = null;
    if (token) void ignore(this.client.cancel(token)).then(() => ignore(this.client.pendingCancel(token)));
    this.set({ busy: 'none' });
  }

  async accept(proposals: readonly AssistantProposal[]): Promise<void> {
    if (proposals.length === 0 || this.s.busy !== 'none') return;
    if (!this.host.hold()) return;
    this.set({ busy: 'aplicar' });
    try {
      if (!(await this.host.saveNow())) return;
      const sent = [...proposals];
      const r = ((await this.client.apply(this.host.present(), sent)) ?? {}) as Partial<AssistantApplied>;
      const applied = Array.isArray(r.applied) ? r.applied : [];
      if (applied.length > 0 && r.edl) {
        this.host.apply(r.edl, acceptanceLabel(applied, sent));
        const decisions = { ...this.s.decisions };
        for (const id of applied) decisions[id] = 'accepted';
        this.set({ decisions, stack: [...this.s.stack, { list: r.edl, ids: applied }] });
      }
      for (const sk of Array.isArray(r.skipped) ? r.skipped : []) this.host.warn('No se ha podido aplicar', `${sk.summary ?? ''}: ${sk.reason}`);
    } catch (e) {
      this.host.error(e);
    } finally {
      this.host.release();
      this.set({ busy: 'none' });
    }
  }

  /** All pending proposals of a group. */
  acceptGroup(group: ProposalGroup): Promise<void> {
    const all = this.s.result?.proposals ?? [];
    return this.accept(all.filter((p) => group.kinds.includes(p.kind) && decisionOf(this.s, p.id) === 'pending'));
  }

  reject(id: string): void {
    this.set({ decisions: { ...this.s.decisions, [id]: 'rejected' } });
  }

  recover(id: string): void {
    this.set({ decisions: { ...this.s.decisions, [id]: 'pending' } });
  }

  undoLast(): void {
    const top = this.s.stack[this.s.stack.length - 1];
    if (!top || this.s.busy === 'aplicar') return;
    if (this.host.present() !== top.list) {
      this.host.warn('Has editado después de aceptar', 'Usa Deshacer del editor (Ctrl+Z) para volver atrás paso a paso.');
      return;
    }
    this.host.undo();
    const decisions = { ...this.s.decisions };
    for (const id of top.ids) decisions[id] = 'pending';
    this.set({ decisions, stack: this.s.stack.slice(0, -1) });
  }

  toggleDiscarded(): void {
    this.set({ discardedOpen: !this.s.discardedOpen });
  }

  /** The panel goes away: a running call is voided and its request dropped. */
  close(): void {
    this.cancel();
    this.listeners.clear();
  }
}
