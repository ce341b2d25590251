// The editor of one publication: the header with the working title, save state and status
// actions, the meta row, the starting notes and one editor per unit. The draft is saved by itself
// (`PublicationSaver`); actions that need the stored text save first.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useNavigate } from 'react-router';
import { Button, ConfirmDialog, IconButton, Loading, Notice, SelectField, TextArea, TextField } from '../../../events/kit';
import { callRpc, toRpcError } from '../../../events/rpc';
import { toast } from '../../../events/toast';
import { publicationsApi, scriptsApi } from '../../../editorial';
import {
  bareplatformLabel,
  formatNumber,
  originKindLabels,
  publicationAudienceLabels,
  statusLabel,
  type EditorialLine,
} from '../model';
import {
  addAfter,
  addPreheader,
  addSubject,
  canRemove,
  draftOf,
  isBlank,
  isFixed,
  mergeWithPrevious,
  moveUnit,
  saveArgs,
  splitUnit,
  unitLabels,
  type Draft,
  type Publication,
  type Rules,
  type Unit,
} from './draft';
import { PublicationSaver, saveStateText, type SaveState } from './autosave';
import { textPlaceholder, headingPlaceholder, unitLimits, counterText } from './units';
import { countChars, type ComposedItem } from './compose';
import { applyLimit, liveMeasure, type CheckAnswer, type PlatformSpec } from './platform';
import { PlatformTab } from './PlatformTab';
import { CompactCheck, FamilyNav, VariantDialog, type FamilyMember } from './Family';
import { ExportButton } from './ExportDialog';
import { createCarouselDeck, deckHref } from './DeckBlock';
import { usePublicationAi } from './ai';
import { AiBar } from './AiBar';
import { ProposalDialog } from './Proposals';
import { useKinds } from '../kinds';
import { Tabs } from '../../../events/kit';
import { useUnitFocus } from './focus';
import { activeUnit, type ToolCheck } from './tools';
import { VoiceTab } from './VoiceTab';
import { ReferencesTab } from './ReferencesTab';
import { ReviewTab } from './ReviewTab';
import { VersionsTab } from './VersionsTab';

const sideTabs = [
  { value: 'plataforma', label: 'Plataforma' },
  { value: 'voz', label: 'Voz y claridad' },
  { value: 'referencias', label: 'Referencias' },
  { value: 'revision', label: 'Revisión' },
  { value: 'versiones', label: 'Versiones' },
];

export function PublicationEditor({ pieceId }: { pieceId: string }) {
  const navigate = useNavigate();
  const pub = useQuery({
    queryKey: ['piece', 'publication', pieceId],
    queryFn: async () => (await publicationsApi.get(pieceId)) as Publication,
    staleTime: Infinity,
    gcTime: 0,
    refetchOnMount: 'always',
  });
  if (pub.isLoading) return <Loading label="Abriendo la publicación…" />;
  if (pub.error || !pub.data) {
    const error = toRpcError(pub.error);
    return (
      <Notice
        tone="warn"
        title={error.message}
        recovery={error.recovery || 'Vuelve a la lista y ábrela de nuevo.'}
        action={<Button onClick={() => navigate('/publicaciones')}>Volver a Publicaciones</Button>}
      />
    );
  }
  return <EditorBody initial={pub.data} />;
}

const audienceOptions = Object.entries(publicationAudienceLabels).map(([value, label]) => ({ value, label }));

function EditorBody({ initial }: { initial: Publication }) {
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const [publication, setPublication] = useState(initial);
  const [draft, setDraftState] = useState<Draft>(() => draftOf(initial));
  const draftRef = useRef(draft);
  const [saveState, setSaveState] = useState<SaveState>('saved');
  const [saveError, setSaveError] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [removing, setRemoving] = useState<number | null>(null);
  const [revision, setRevision] = useState(1);
  const [check, setCheck] = useState<CheckAnswer | null>(null);
  const [family, setFamily] = useState<FamilyMember[]>([]);
  const [variantOpen, setVariantOpen] = useState(false);
  const [tab, setTab] = useState('plataforma');
  const unitFocus = useUnitFocus();
  const focusId = useRef<string | null>(null);
  const pieceId = publication.piece.id;
  const kind = publication.piece.kind;
  const readOnly = publication.piece.status === 'ARCHIVED';

  const [saver] = useState(
    () =>
      new PublicationSaver(draftOf(initial), {
        draft: () => draftRef.current,
        send: async (d) => (await publicationsApi.save(saveArgs(initial.piece.id, d))) as Publication,
        saved: (answer) => {
          setPublication(answer);
          setRevision((r) => r + 1);
        },
        state: (s, e) => {
          setSaveState(s);
          setSaveError(s === 'error' ? e : null);
        },
      }),
  );
  useEffect(() => {
    saver.open();
    return () => void saver.close();
  }, [saver]);

  // The back end's check after every saved revision; a failure keeps the last answer.
  useEffect(() => {
    let live = true;
    publicationsApi.check(initial.piece.id).then(
      (answer) => {
        if (live) setCheck(answer as CheckAnswer);
      },
      () => undefined,
    );
    publicationsApi.family(initial.piece.id).then(
      (answer) => {
        if (live && Array.isArray(answer)) setFamily(answer as FamilyMember[]);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [revision, initial.piece.id]);

  const lines = useQuery({
    queryKey: ['line', 'list'],
    queryFn: async () => {
      const answer = await callRpc<unknown>('store.lines', {});
      return (Array.isArray(answer) ? answer : []) as EditorialLine[];
    },
  });

  const update = useCallback(
    (fn: (d: Draft) => Draft) => {
      if (readOnly) return;
      const next = fn(draftRef.current);
      draftRef.current = next;
      setDraftState(next);
      saver.changed();
    },
    [readOnly, saver],
  );
  const setUnits = (units: Unit[], focus?: string) => {
    if (focus) focusId.current = focus;
    update((d) => ({ ...d, units }));
  };

  useEffect(() => {
    const id = focusId.current;
    if (!id) return;
    focusId.current = null;
    for (const el of document.querySelectorAll<HTMLTextAreaElement>('[data-unit-text]')) {
      if (el.dataset.unitText === id) el.focus();
    }
  });

  /** Saves now; false (with the warning toast) when the draft still differs from the stored text. */
  const saveFirst = async (): Promise<boolean> => {
    if (readOnly) return true;
    await saver.save();
    if (saver.isSaved()) return true;
    toast.warn('No se ha podido guardar', 'Resuelve el aviso de guardado y vuelve a intentarlo.');
    return false;
  };

  const ai = usePublicationAi(initial.piece.id, saveFirst);
  const kinds = useKinds();

  const reset = (answer: Publication) => {
    const d = draftOf(answer);
    draftRef.current = d;
    setDraftState(d);
    setPublication(answer);
    saver.reset(d);
    setRevision((r) => r + 1);
  };

  const setStatus = async (status: string, done: string) => {
    setBusy(status);
    try {
      if (!(await saveFirst())) return;
      const answer = (await publicationsApi.setStatus(pieceId, status)) as Publication;
      if (answer && typeof answer === 'object' && 'piece' in answer) setPublication(answer);
      setRevision((r) => r + 1);
      toast.ok(done);
      if (status === 'REVIEW') setTab('revision');
      void queryClient.invalidateQueries({ queryKey: ['piece'] });
    } catch (e) {
      toast.error(toRpcError(e));
    } finally {
      setBusy(null);
    }
  };

  const copy = async () => {
    setBusy('copy');
    try {
      if (!(await saveFirst())) return;
      const exp = (await publicationsApi.export(pieceId, 'TEXT')) as { publishable: string; draft: boolean };
      try {
        await navigator.clipboard.writeText(exp.publishable);
      } catch {
        toast.warn('No se ha podido copiar', 'Selecciona el texto y cópialo a mano, o expórtalo a un archivo.');
        return;
      }
      toast.ok(`${exp.draft ? 'Borrador' : 'Texto'} copiado al portapapeles`);
    } catch (e) {
      toast.error(toRpcError(e));
    } finally {
      setBusy(null);
    }
  };

  const changeKind = async (next: string) => {
    setBusy('kind');
    try {
      if (!(await saveFirst())) return;
      reset((await publicationsApi.setKind(pieceId, next)) as Publication);
      void queryClient.invalidateQueries({ queryKey: ['piece'] });
    } catch (e) {
      toast.error(toRpcError(e));
    } finally {
      setBusy(null);
    }
  };

  const saveLimit = async (chars: number, tags: number) => {
    const rules = publication.rules;
    try {
      const specs = (await callRpc<unknown>('editorial.platform_specs')) as PlatformSpec[];
      await callRpc('editorial.platform_specs_save', { specs: applyLimit(Array.isArray(specs) ? specs : [], rules, chars, tags) });
      toast.ok(`Límite de ${rules.platform_label ?? rules.platform} guardado`, 'Vale para todas tus piezas de esa plataforma.');
      void queryClient.invalidateQueries({ queryKey: ['piece', 'kinds'] });
      setPublication((await publicationsApi.get(pieceId)) as Publication);
      setRevision((r) => r + 1);
    } catch (e) {
      toast.error(toRpcError(e));
    }
  };

  /** Reads the publication again after a change made elsewhere (a saved export file). */
  const refreshPublication = async () => {
    try {
      setPublication((await publicationsApi.get(pieceId)) as Publication);
    } catch {
      // The next revision brings it again.
    }
  };

  /** An AI draft replaces the units; the text there was is kept first as a named version. */
  const applyDraftProposal = async (units: Unit[]) => {
    setBusy('proposal');
    try {
      if (!(await saveFirst())) return;
      if (fullText !== '') reset((await publicationsApi.snapshot(pieceId, `Antes de la propuesta de ${ai.engine}`)) as Publication);
      setUnits(units);
      ai.closeProposal();
      toast.ok('Propuesta colocada', 'Es un borrador: revísalo y edítalo antes de enviarlo a revisión.');
    } catch (e) {
      toast.error(toRpcError(e));
    } finally {
      setBusy(null);
    }
  };

  const createProposedVariant = async (args: { audience: string; kind: string; units: Unit[] }) => {
    setBusy('proposal');
    try {
      if (!(await saveFirst())) return;
      const created = (await publicationsApi.variantCreate({ piece_id: pieceId, ...args })) as Publication;
      ai.closeProposal();
      toast.ok('Variante creada con la propuesta', 'Queda enlazada a la original y se comprueba contra ella.');
      void queryClient.invalidateQueries({ queryKey: ['piece'] });
      navigate(`/publicaciones?pieza=${encodeURIComponent(created.piece.id)}`);
    } catch (e) {
      toast.error(toRpcError(e));
    } finally {
      setBusy(null);
    }
  };

  /** A rewrite replaces its unit's text and is told to the editorial memory (failures ignored). */
  const applyRewrite = (unitId: string, text: string, original: string) => {
    ai.closeProposal();
    const units = draftRef.current.units;
    if (!units.some((u) => u.id === unitId)) return;
    setUnits(units.map((u) => (u.id === unitId ? { ...u, text } : u)));
    scriptsApi
      .memoryFeedback({
        accepted: true,
        subject_type: 'rewrite',
        before: original,
        after: text,
        line_id: draftRef.current.line_id || undefined,
        subject_id: pieceId,
      })
      .catch(() => undefined);
  };

  /** The carousel made into a slide deck, then the slides page opens on it. */
  const createDeck = async () => {
    try {
      if (!(await saveFirst())) return;
      const d = draftRef.current;
      const includeCoi = d.include_coi && (check?.coi_statements?.length ?? 0) > 0;
      const made = await createCarouselDeck(publication, d, includeCoi);
      setPublication(made.publication);
      toast.ok('Mazo creado en Vazirud', `${made.slides} láminas editables.`);
      navigate(deckHref(made.deckId));
    } catch (e) {
      toast.error(toRpcError(e));
    }
  };

  const proposeVariant = async (args: { audience: string } | { kind: string }) => {
    const result = await ai.ask('kind' in args ? { kind: 'ADAPT', target_kind: args.kind } : { kind: 'ADAPT', audience: args.audience });
    if (result) setVariantOpen(false);
  };

  const createVariant = async (args: { audience: string } | { kind: string }) => {
    setBusy('variant');
    try {
      if (!(await saveFirst())) return;
      const created = (await publicationsApi.variantCreate({ piece_id: pieceId, ...args })) as Publication;
      setVariantOpen(false);
      toast.ok('Variante creada', 'Queda enlazada a la original y se comprueba contra ella.');
      void queryClient.invalidateQueries({ queryKey: ['piece'] });
      navigate(`/publicaciones?pieza=${encodeURIComponent(created.piece.id)}`);
    } catch (e) {
      toast.error(toRpcError(e));
    } finally {
      setBusy(null);
    }
  };

  const goToUnit = (unitId: string) => {
    for (const el of document.querySelectorAll<HTMLTextAreaElement>('[data-unit-text]')) {
      if (el.dataset.unitText !== unitId) continue;
      el.focus();
      el.scrollIntoView?.({ block: 'center' });
    }
  };

  /** A status change asked by a side tool, which toasts by itself; false when it failed. */
  const toolStatus = async (status: string): Promise<boolean> => {
    try {
      if (!(await saveFirst())) return false;
      const answer = (await publicationsApi.setStatus(pieceId, status)) as Publication;
      if (answer && typeof answer === 'object' && 'piece' in answer) setPublication(answer);
      setRevision((r) => r + 1);
      void queryClient.invalidateQueries({ queryKey: ['piece'] });
      return true;
    } catch (e) {
      toast.error(toRpcError(e));
      return false;
    }
  };

  const measure = liveMeasure(kind, publication.rules, draft, check);
  const composedOf = (unit: Unit, index: number): ComposedItem | undefined =>
    unit.role === 'BODY' ? (index === 0 ? measure.items[0] : undefined) : unit.role === 'ITEM' ? measure.items.find((i) => i.unit_id === unit.id) : undefined;

  const self = family.find((m) => m.piece_id === pieceId);
  const fullText = draft.units.map((u) => `${u.heading ?? ''}${u.text}`).join('').trim();
  const labels = unitLabels(draft.units, kind);
  const multi = Boolean(publication.rules.multi_unit);
  const lineOptions = [
    { value: '', label: 'Sin línea editorial' },
    ...(lines.data ?? [])
      .filter((l) => !l.archived || l.id === draft.line_id)
      .map((l) => ({ value: l.id, label: l.name })),
  ];
  const origin = publication.origin;
  const originHint =
    !origin || origin.kind === 'BLANK'
      ? ' · no se publican ni se exportan'
      : ` · ${originKindLabels[origin.kind] ?? origin.kind}${origin.label ? `: ${origin.label}` : ''}`;

  const onUnitKey = (e: KeyboardEvent, index: number) => {
    if (readOnly || !multi) return;
    if (e.altKey && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) {
      const r = moveUnit(draft.units, index, e.key === 'ArrowUp' ? -1 : 1);
      if (r) {
        e.preventDefault();
        setUnits(r, draft.units[index]!.id);
      }
    } else if ((e.ctrlKey || e.metaKey) && e.key === 'Enter') {
      e.preventDefault();
      const r = addAfter(draft.units, index, kind);
      setUnits(r.units, r.added.id);
    }
  };

  const remove = (index: number) => {
    const unit = draft.units[index];
    if (!unit || !canRemove(draft.units, index)) return;
    if (isBlank(unit)) setUnits(draft.units.filter((_, i) => i !== index));
    else setRemoving(index);
  };

  return (
    <section className="lv-page pub-editor" aria-labelledby="page-title">
      <header className="lv-page__header pub-editor__header">
        <IconButton icon="undo" label="Volver a Publicaciones" onClick={() => navigate('/publicaciones')} />
        <h1 id="page-title" className="sr-only">
          {draft.title || publication.piece.title}
        </h1>
        <TextField
          label="Título"
          hideLabel
          placeholder="Título de trabajo (no se publica)"
          value={draft.title}
          readOnly={readOnly}
          onChange={(e) => {
            const title = e.target.value;
            update((d) => ({ ...d, title }));
          }}
        />
        <span className="muted" role="status" data-testid="save-state">
          {saveStateText[saveState]}
        </span>
        <span className="lv-badge" data-status={publication.piece.status}>
          {statusLabel(publication.piece.status)}
        </span>
        {readOnly ? (
          <Button busy={busy === 'SCRIPT'} onClick={() => void setStatus('SCRIPT', 'Publicación restaurada')}>
            Restaurar
          </Button>
        ) : (
          <>
            {publication.piece.status === 'SCRIPT' || publication.piece.status === 'PROPOSAL' ? (
              <Button
                busy={busy === 'REVIEW'}
                disabled={fullText === ''}
                onClick={() => void setStatus('REVIEW', 'Publicación enviada a revisión')}
              >
                Enviar a revisión
              </Button>
            ) : null}
            <Button busy={busy === 'copy'} disabled={fullText === ''} onClick={() => void copy()}>
              Copiar
            </Button>
            <ExportButton
              pieceId={pieceId}
              multiUnit={multi}
              disabled={fullText === ''}
              saveFirst={saveFirst}
              onSaved={() => void refreshPublication()}
              onOpenReview={() => document.getElementById('pub-tab-revision')?.click()}
            />
          </>
        )}
      </header>
      <div className="lv-page__body pub-editor__grid">
      <div className="lv-stack">
        {saveState === 'error' ? (
          <Notice
            tone="warn"
            title="No se ha podido guardar"
            recovery={saveError}
            action={<Button onClick={() => void saver.save()}>Reintentar</Button>}
          />
        ) : null}
        {readOnly ? (
          <Notice tone="info" title="Publicación archivada">
            Está en modo de solo lectura. Restáurala para volver a editarla.
          </Notice>
        ) : null}
        <div className="lv-row pub-editor__meta">
          <span>
            {publication.rules.kind_label ?? kind}
            {kind === 'CAROUSEL' && publication.rules.platform_label ? ` · ${bareplatformLabel(publication.rules.platform_label)}` : ''}
          </span>
          <SelectField
            label="Audiencia"
            value={draft.audience}
            disabled={readOnly}
            onValueChange={(audience) => update((d) => ({ ...d, audience }))}
            options={audienceOptions}
          />
          <SelectField
            label="Línea editorial"
            value={draft.line_id}
            disabled={readOnly}
            onValueChange={(line_id) => update((d) => ({ ...d, line_id }))}
            options={lineOptions}
          />
          <TextField
            label="Prevista"
            type="date"
            title="Fecha prevista en el calendario editorial. No publica nada."
            value={draft.scheduled_for.slice(0, 10)}
            readOnly={readOnly}
            onChange={(e) => {
              const scheduled_for = e.target.value;
              update((d) => ({ ...d, scheduled_for }));
            }}
          />
          <FamilyNav family={family} currentId={pieceId} onOpen={(id) => navigate(`/publicaciones?pieza=${encodeURIComponent(id)}`)} />
          {!readOnly ? (
            <Button disabled={fullText === ''} onClick={() => setVariantOpen(true)}>
              Variante…
            </Button>
          ) : null}
        </div>
        {self?.check && !self.is_original ? (
          <section className="pub-variant-box" aria-label="Comprobación de la variante">
            <h2 className="pub-variant-box__title">
              Variante {self.axis === 'AUDIENCE' ? 'de audiencia' : 'de formato'}: comprobación de certeza frente a la original
            </h2>
            <CompactCheck check={self.check} />
          </section>
        ) : null}
        <details open={draft.brief.trim() !== '' || undefined}>
          <summary>
            Notas de partida<span className="muted">{originHint}</span>
          </summary>
          <TextArea
            label="Notas de partida"
            hideLabel
            rows={3}
            placeholder="Qué quieres contar, a quién y con qué matices. Estas notas no se publican."
            value={draft.brief}
            readOnly={readOnly}
            onChange={(e) => {
              const brief = e.target.value;
              update((d) => ({ ...d, brief }));
            }}
          />
        </details>
        {!readOnly ? <AiBar ai={ai} /> : null}
        <ol className="pub-units" aria-label={multi ? 'Unidades de la publicación' : 'Texto de la publicación'}>
          {draft.units.map((unit, index) => (
            <UnitEditor
              key={unit.id}
              unit={unit}
              index={index}
              label={labels[index]!}
              kind={kind}
              multi={multi}
              readOnly={readOnly}
              roleIndex={Number((labels[index]!.match(/\d+/) ?? ['1'])[0])}
              limits={unitLimits(unit.role, publication.rules)}
              composed={composedOf(unit, index)}
              canMoveUp={moveUnit(draft.units, index, -1) !== null}
              canMoveDown={moveUnit(draft.units, index, 1) !== null}
              canMerge={mergeWithPrevious(draft.units, index) !== null}
              canRemove={canRemove(draft.units, index)}
              onChange={(patch) => setUnits(draft.units.map((u, i) => (i === index ? { ...u, ...patch } : u)))}
              onMove={(delta) => {
                const r = moveUnit(draft.units, index, delta);
                if (r) setUnits(r, unit.id);
              }}
              onSplit={(cursor) => {
                const r = splitUnit(draft.units, index, cursor);
                if (r) setUnits(r, r[index + 1]!.id);
              }}
              onMerge={() => {
                const r = mergeWithPrevious(draft.units, index);
                if (r) setUnits(r, r[index - 1]!.id);
              }}
              onAdd={() => {
                const r = addAfter(draft.units, index, kind);
                setUnits(r.units, r.added.id);
              }}
              onRemove={() => remove(index)}
              onKeyDown={(e) => onUnitKey(e, index)}
              rewriteLabel={ai.available('REWRITE') ? `Reescribir ${labels[index]!} con ${ai.engine}…` : null}
              rewriteBusy={ai.busy === 'REWRITE'}
              rewriteDisabled={ai.busy !== null}
              onRewrite={() => void ai.ask({ kind: 'REWRITE', unit_id: unit.id, audience: draft.audience })}
            />
          ))}
        </ol>
        {multi && !readOnly ? (
          <div className="lv-row pub-units__footer">
            <Button
              icon="plus"
              onClick={() => {
                const r = addAfter(draft.units, draft.units.length - 1, kind);
                setUnits(r.units, r.added.id);
              }}
            >
              {kind === 'THREAD' ? 'Añadir elemento' : kind === 'CAROUSEL' ? 'Añadir lámina' : 'Añadir sección'}
            </Button>
            {kind === 'NEWSLETTER' && !draft.units.some((u) => u.role === 'SUBJECT') ? (
              <Button
                onClick={() => {
                  const r = addSubject(draft.units, kind);
                  setUnits(r.units, r.added.id);
                }}
              >
                Añadir asunto
              </Button>
            ) : null}
            {kind === 'NEWSLETTER' && !draft.units.some((u) => u.role === 'PREHEADER') ? (
              <Button
                onClick={() => {
                  const r = addPreheader(draft.units, kind);
                  setUnits(r.units, r.added.id);
                }}
              >
                Añadir preencabezado
              </Button>
            ) : null}
            <span className="muted">Alt + ↑/↓ mueve la unidad · Ctrl + Intro añade otra debajo</span>
          </div>
        ) : null}
      </div>
      <aside className="pub-editor__side">
        <Tabs label="Herramientas" tabs={sideTabs} value={tab} onValueChange={setTab} idPrefix="pub" />
        <div role="tabpanel" id={`pub-panel-${tab}`} aria-labelledby={`pub-tab-${tab}`}>
          {tab === 'plataforma' ? (
            <PlatformTab
              publication={publication}
              draft={draft}
              measure={measure}
              check={check}
              readOnly={readOnly || busy === 'kind'}
              onDraft={(patch) => update((d) => ({ ...d, ...patch }))}
              onKind={(k) => void changeKind(k)}
              onGoToUnit={goToUnit}
              onSaveLimit={saveLimit}
              onCreateDeck={createDeck}
            />
          ) : tab === 'voz' ? (
            <VoiceTab
              draft={draft}
              check={check as ToolCheck | null}
              readOnly={readOnly}
              onUnits={(units) => setUnits(units)}
              aiHooks={
                ai.available('HOOKS')
                  ? {
                      engine: ai.engine,
                      busy: ai.busy === 'HOOKS',
                      run: async () => {
                        const answer = await ai.ask({ kind: 'HOOKS' });
                        return answer?.type === 'HOOKS' ? answer.hooks : null;
                      },
                    }
                  : null
              }
            />
          ) : tab === 'referencias' ? (
            <ReferencesTab
              publication={publication}
              draft={draft}
              check={check as ToolCheck | null}
              readOnly={readOnly}
              active={activeUnit(draft.units, unitFocus.last)?.id ?? null}
              caret={unitFocus.caret}
              onUnits={(units) => setUnits(units)}
              onDraft={(patch) => update((d) => ({ ...d, ...patch }))}
              onOpenPiece={(id) => navigate(`/publicaciones?pieza=${encodeURIComponent(id)}`)}
            />
          ) : tab === 'revision' ? (
            <ReviewTab
              publication={publication}
              revision={revision}
              readOnly={readOnly}
              saved={readOnly || saveState === 'saved'}
              onSave={saveFirst}
              onStatus={toolStatus}
            />
          ) : (
            <VersionsTab
              publication={publication}
              draft={draft}
              revision={revision}
              readOnly={readOnly}
              onSave={saveFirst}
              onReset={reset}
            />
          )}
        </div>
      </aside>
      </div>
      {variantOpen ? (
        <VariantDialog
          open
          kind={kind}
          audience={draft.audience}
          busy={busy === 'variant'}
          onClose={() => setVariantOpen(false)}
          onCreate={(args) => void createVariant(args)}
          proposeLabel={ai.available('ADAPT') ? `Proponer con ${ai.engine}…` : null}
          proposing={ai.busy === 'ADAPT'}
          onPropose={(args) => void proposeVariant(args)}
        />
      ) : null}
      {ai.proposal ? (
        <ProposalDialog
          proposal={ai.proposal}
          engine={ai.engine}
          kind={kind}
          rules={publication.rules}
          targetRules={
            ai.proposal.type === 'ADAPT'
              ? ((kinds.data ?? []).find((k) => k.kind === (ai.proposal as { target_kind: string }).target_kind)?.rules as Rules | undefined) ?? null
              : null
          }
          hasText={fullText !== ''}
          busy={busy === 'proposal'}
          onDiscard={ai.closeProposal}
          onApplyDraft={(units) => void applyDraftProposal(units)}
          onCreateVariant={(args) => void createProposedVariant(args)}
          onApplyRewrite={applyRewrite}
        />
      ) : null}
      {ai.dialog}
      <ConfirmDialog
        open={removing !== null}
        title="¿Eliminar esta unidad?"
        confirmLabel="Eliminar unidad"
        onClose={() => setRemoving(null)}
        onConfirm={() => {
          const at = removing;
          setRemoving(null);
          if (at !== null && canRemove(draftRef.current.units, at)) setUnits(draftRef.current.units.filter((_, i) => i !== at));
        }}
      >
        Tiene texto. Podrás recuperarlo desde la pestaña Versiones si ya se había guardado una.
      </ConfirmDialog>
    </section>
  );
}

function UnitEditor(p: {
  unit: Unit;
  index: number;
  label: string;
  kind: string;
  multi: boolean;
  readOnly: boolean;
  roleIndex: number;
  limits: { text: number; heading: number };
  composed: ComposedItem | undefined;
  canMoveUp: boolean;
  canMoveDown: boolean;
  canMerge: boolean;
  canRemove: boolean;
  onChange: (patch: Partial<Unit>) => void;
  onMove: (delta: -1 | 1) => void;
  onSplit: (cursor: number) => void;
  onMerge: () => void;
  onAdd: () => void;
  onRemove: () => void;
  onKeyDown: (e: KeyboardEvent) => void;
  /** The AI rewrite button's label, when rewriting is available. */
  rewriteLabel?: string | null;
  rewriteBusy?: boolean;
  rewriteDisabled?: boolean;
  onRewrite?: () => void;
}) {
  const { unit, label } = p;
  const textRef = useRef<HTMLTextAreaElement | null>(null);
  const fixed = isFixed(unit);
  const hasHeading = unit.heading !== undefined && unit.heading !== null;
  const chars = countChars(unit.text.trim());
  const headingChars = countChars((unit.heading ?? '').trim());
  const composed = p.composed;
  const limit = composed ? composed.limit : p.limits.text;
  const over =
    (composed ? composed.over : p.limits.text > 0 && chars > p.limits.text) || (p.limits.heading > 0 && headingChars > p.limits.heading);
  const twoCounters = composed !== undefined && composed.chars !== chars;
  const sources = unit.source_ids.length;
  return (
    <li className="pub-unit" data-over={over || undefined}>
      <div className="lv-row pub-unit__header">
        <strong>{label}</strong>
        {sources ? <span className="muted">{sources === 1 ? '1 fuente' : `${formatNumber(sources)} fuentes`}</span> : null}
        {!p.readOnly ? (
          <div className="lv-row pub-unit__tools">
            {p.rewriteLabel ? (
              <Button
                size="sm"
                busy={p.rewriteBusy}
                disabled={p.rewriteDisabled || unit.text.trim() === ''}
                onClick={p.onRewrite}
              >
                {p.rewriteLabel}
              </Button>
            ) : null}
            {p.multi ? (
              <>
                <IconButton icon="redo" label={`Subir ${label}`} disabled={!p.canMoveUp} onClick={() => p.onMove(-1)} />
                <IconButton icon="undo" label={`Bajar ${label}`} disabled={!p.canMoveDown} onClick={() => p.onMove(1)} />
                {!fixed ? (
                  <>
                    <IconButton
                      icon="split"
                      label={`Partir ${label} por el cursor`}
                      onClick={() => p.onSplit(textRef.current?.selectionStart ?? unit.text.length)}
                    />
                    <IconButton icon="layers" label={`Unir ${label} con la anterior`} disabled={!p.canMerge} onClick={p.onMerge} />
                    <IconButton icon="plus" label={`Añadir una unidad después de ${label}`} onClick={p.onAdd} />
                  </>
                ) : null}
              </>
            ) : null}
            <IconButton icon="trash" label={`Eliminar ${label}`} disabled={!p.canRemove} onClick={p.onRemove} />
          </div>
        ) : null}
      </div>
      {hasHeading ? (
        <TextField
          label={`Titular de ${label}`}
          hideLabel
          placeholder={headingPlaceholder(unit.role, p.kind, p.roleIndex)}
          value={unit.heading ?? ''}
          readOnly={p.readOnly}
          onKeyDown={p.onKeyDown}
          onChange={(e) => p.onChange({ heading: e.target.value })}
        />
      ) : null}
      {hasHeading && p.limits.heading > 0 ? (
        <div className="pub-unit__footer muted" data-over={headingChars > p.limits.heading || undefined}>
          {counterText(headingChars, p.limits.heading)}
        </div>
      ) : null}
      <textarea
        ref={textRef}
        className="lv-textarea pub-unit__text"
        aria-label={`Texto de ${label}`}
        data-unit-text={unit.id}
        rows={fixed ? 1 : unit.role === 'BODY' ? 10 : 3}
        placeholder={textPlaceholder(unit.role, p.kind, p.roleIndex)}
        value={unit.text}
        readOnly={p.readOnly}
        onKeyDown={p.onKeyDown}
        onChange={(e) => p.onChange({ text: e.target.value })}
      />
      <div className="pub-unit__footer muted">
        {twoCounters ? (
          <>
            <span>{counterText(chars, 0, chars === 1 ? 'escrito' : 'escritos')}</span>
            {' · '}
            <span data-over={composed.over || undefined}>
              {counterText(composed.chars, composed.limit, unit.role === 'ITEM' ? 'con la numeración' : 'con referencias y declaración')}
            </span>
          </>
        ) : (
          <span>{counterText(chars, limit)}</span>
        )}
      </div>
      {over ? (
        <span className="sr-only" role="status">
          {label} supera el límite de caracteres.
        </span>
      ) : null}
    </li>
  );
}
