// The editor of one deck: bar, slide strip, stage with the component toolbar and the canvas, and
// the properties panel (component, slide, theme). Every edit goes through the editor state.
import { useEffect, useMemo, useState } from 'react';
import { Link } from 'react-router';
import { Button, ConfirmDialog, Dialog, EmptyState, Icon, IconButton, Loading, Notice, Switch, Tabs, TextArea, TextField } from '../../events/kit';
import { toast } from '../../events/toast';
import type { IconName } from '../../events/icons';
import { slidesApi } from '../../slides/api';
import type { Deck, ElementKind, SlidesPresets } from '../../slides/types';
import { ELEMENT_LABELS, SLIDE_COMPOSITIONS } from '../../brand/slides/utils';
import { SAVE_STATUS, useDeckEditor } from './editorState';
import { useDeckResources } from './resources';
import { SlideCanvas, Thumbnail, elementLabel } from './SlideCanvas';
import { Inspector } from './Inspector';
import { ThemePanel } from './ThemePanel';
import { ImageDialog, LibraryDialog, VersionsDialog } from './dialogs';
import { ColorField } from './fields';
import * as ops from './ops';
import { ExportDialog } from './ExportDialog';
import { PreflightView } from './PreflightView';
import { layoutDeck } from '../../brand/slides/layout';
import { PRIVACY_NOT_RUN, runPreflight, type PreflightItem } from '../../brand/slides/preflight';
import c from './laminas.module.css';

const TOOLBAR: Array<[ElementKind, IconName]> = [
  ['TITLE', 'text'],
  ['TEXT', 'pen'],
  ['BULLETS', 'list'],
  ['FIGURE', 'frame'],
  ['TABLE', 'grid'],
  ['CHART', 'kanban'],
  ['QUOTE', 'quote'],
  ['CALLOUT', 'flag'],
  ['BIBLIOGRAPHY', 'book'],
  ['COI', 'shieldCheck'],
  ['SHAPE', 'circle'],
];

type Tab = 'componente' | 'lamina' | 'tema' | 'avisos';
type DialogKind = null | 'new-slide' | 'delete-slide' | 'versions' | 'template' | 'image' | 'export';

function inField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName) || el.isContentEditable;
}

export function DeckEditor({ initial, presets }: { initial: Deck; presets: SlidesPresets }) {
  const ed = useDeckEditor(initial);
  const { deck, apply } = ed;
  const r = useDeckResources(deck);
  const [slideId, setSlideId] = useState<string | null>(initial.slides[0]?.id ?? null);
  const [elementId, setElementId] = useState<string | null>(null);
  const [tab, setTab] = useState<Tab>('lamina');
  const [showSafe, setShowSafe] = useState(true);
  const [dialog, setDialog] = useState<DialogKind>(null);
  const [templateName, setTemplateName] = useState('');
  const [templateDesc, setTemplateDesc] = useState('');
  const [picking, setPicking] = useState<{ exclude: string[]; pick: (id: string) => void } | null>(null);

  const slideIndex = Math.max(0, deck.slides.findIndex((s) => s.id === slideId));
  const slide = deck.slides.find((s) => s.id === slideId) ?? deck.slides[0] ?? null;
  const element = slide?.elements.find((e) => e.id === elementId) ?? null;

  const selectSlide = (id: string | null) => {
    setSlideId(id);
    setElementId(null);
  };
  const addElement = (kind: ElementKind) => {
    if (!slide) return;
    const { deck: next, id } = ops.addElement(deck, slide.id, kind, presets.max_elements_per_slide);
    if (!id) return;
    apply(() => next);
    setElementId(id);
    setTab('componente');
  };
  const addSlide = (composition: string) => {
    const next = ops.addSlide(deck, slide?.id ?? null, composition, presets.max_slides);
    if (next === deck) return;
    const added = next.slides.find((s) => !deck.slides.includes(s));
    apply(() => next);
    selectSlide(added?.id ?? null);
    setTab('lamina');
    setDialog(null);
  };
  const duplicateElement = () => {
    if (!slide || !element) return;
    const { deck: next, id } = ops.duplicateElement(deck, slide.id, element.id, presets.max_elements_per_slide);
    if (!id) return;
    apply(() => next);
    setElementId(id);
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (dialog || inField(e.target) || document.querySelector('dialog[open]')) return;
      const mod = e.ctrlKey || e.metaKey;
      const key = e.key.toLowerCase();
      if (mod && key === 'z') {
        e.preventDefault();
        if (e.shiftKey) ed.redo();
        else ed.undo();
      } else if (mod && key === 'y') {
        e.preventDefault();
        ed.redo();
      } else if (mod && key === 'd') {
        e.preventDefault();
        duplicateElement();
      } else if (e.key === 'PageDown' || e.key === 'PageUp') {
        e.preventDefault();
        const next = deck.slides[slideIndex + (e.key === 'PageDown' ? 1 : -1)];
        if (next) selectSlide(next.id);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  // The export checks follow every change, without the privacy scan (that runs when exporting).
  const report = useMemo(
    () => (r.fonts ? runPreflight(deck, layoutDeck(deck, r.res, r.fonts, 'export'), r.res, r.fonts, PRIVACY_NOT_RUN) : null),
    [deck, r.res, r.fonts],
  );
  const goTo = (item: PreflightItem) => {
    const target = item.slideIndex !== undefined ? deck.slides[item.slideIndex] : undefined;
    if (!target) return;
    setSlideId(target.id);
    setElementId(item.elementId ?? null);
    if (item.elementId) setTab('componente');
  };

  const status = SAVE_STATUS[ed.status];
  const saveTemplate = async () => {
    try {
      await ed.flush();
      await slidesApi.saveTemplate(deck.id, templateName.trim(), templateDesc.trim());
      toast.ok('Plantilla guardada', 'La encontrarás al crear un mazo nuevo.');
      setDialog(null);
    } catch (e) {
      toast.error(e);
    }
  };

  const saveNotice = ed.error ? (
    <Notice tone={ed.status === 'conflict' ? 'block' : 'warn'} title="No se han guardado los últimos cambios">
      {ed.error}
    </Notice>
  ) : null;

  if (r.fontError) {
    return (
      <Notice tone="warn" title={r.fontError}>
        Reinicia la aplicación. Si persiste, reinstálala: faltan recursos empaquetados.
      </Notice>
    );
  }
  if (!r.fonts) return <Loading label="Cargando tipografías…" />;
  const fonts = r.fonts;

  return (
    <div className={c.editor}>
      <header className={c.bar}>
        <h1 className="sr-only">{`Vazirud: ${deck.title}`}</h1>
        <Link to="/laminas" className="lv-btn lv-btn--ghost" aria-label="Volver a todos los mazos">
          <Icon name="arrowLeft" />
        </Link>
        <div className={c.title}>
          <TextField
            label="Título del mazo"
            hideLabel
            maxLength={ops.MAX_TITLE}
            value={deck.title}
            onChange={(e) => {
              const title = e.target.value.slice(0, ops.MAX_TITLE);
              apply((d) => ({ ...d, title }), 'deck-title');
            }}
          />
        </div>
        <span className={c.status} role="status" data-status={ed.status} data-testid="deck-save-state">
          <Icon name={status.icon} size={14} />
          {status.label}
        </span>
        <IconButton icon="undo" label="Deshacer" shortcut="Ctrl Z" disabled={!ed.canUndo} onClick={ed.undo} />
        <IconButton icon="redo" label="Rehacer" shortcut="Ctrl ⇧ Z" disabled={!ed.canRedo} onClick={ed.redo} />
        <Button icon="history" onClick={() => setDialog('versions')}>
          Versiones
        </Button>
        <Button
          icon="copy"
          onClick={() => {
            setTemplateName(deck.title);
            setDialog('template');
          }}
        >
          Guardar como plantilla
        </Button>
        <Button variant="primary" icon="download" onClick={() => setDialog('export')}>
          Exportar
        </Button>
      </header>

      <nav className={c.strip} aria-label="Vazirud del mazo">
        {deck.slides.map((s, i) => (
          <button key={s.id} type="button" className={c.stripItem} aria-current={s.id === slide?.id} onClick={() => selectSlide(s.id)}>
            <Thumbnail deck={deck} slide={s} index={i} fonts={fonts} res={r.res} bitmaps={r.bitmaps} />
            <span>
              {`${i + 1}. ${s.name}`}
              {s.hidden ? ' · Oculta' : ''}
            </span>
          </button>
        ))}
        <Button icon="plus" disabled={deck.slides.length >= presets.max_slides} onClick={() => setDialog('new-slide')}>
          Lámina
        </Button>
        <Button
          icon="copy"
          disabled={!slide || deck.slides.length >= presets.max_slides}
          onClick={() => {
            if (!slide) return;
            const { deck: next, id } = ops.duplicateSlideIn(deck, slide.id, presets.max_slides);
            if (id) {
              apply(() => next);
              selectSlide(id);
            }
          }}
        >
          Duplicar lámina
        </Button>
        <Button icon="chevronUp" disabled={!slide || slideIndex === 0} onClick={() => slide && apply((d) => ops.moveSlide(d, slide.id, -1))}>
          Mover lámina antes
        </Button>
        <Button
          icon="chevronDown"
          disabled={!slide || slideIndex >= deck.slides.length - 1}
          onClick={() => slide && apply((d) => ops.moveSlide(d, slide.id, 1))}
        >
          Mover lámina después
        </Button>
        <Button icon="trash" disabled={!slide} onClick={() => setDialog('delete-slide')}>
          Eliminar lámina
        </Button>
      </nav>

      <section className={c.stage} aria-label="Lámina en edición">
        <div className={c.toolbar} role="toolbar" aria-label="Añadir componentes">
          {TOOLBAR.map(([kind, icon]) => (
            <Button key={kind} size="sm" icon={icon} disabled={!slide} onClick={() => addElement(kind)}>
              {ELEMENT_LABELS[kind]}
            </Button>
          ))}
          <span aria-hidden="true">|</span>
          <Switch label="Zona segura" checked={showSafe} onCheckedChange={setShowSafe} />
        </div>
        {slide ? (
          <SlideCanvas
            deck={deck}
            slide={slide}
            index={slideIndex}
            fonts={fonts}
            res={r.res}
            bitmaps={r.bitmaps}
            selectedId={element?.id ?? null}
            showSafe={showSafe}
            onSelect={(id) => {
              setElementId(id);
              if (id) setTab('componente');
            }}
            onFrame={(id, frame) => apply((d) => ops.mapElement(d, slide.id, id, (e) => ({ ...e, frame })), `frame:${id}`)}
            onDelete={(id) => {
              apply((d) => ops.deleteElement(d, slide.id, id));
              setElementId(null);
            }}
          />
        ) : (
          <EmptyState
            icon="slides"
            title="Este mazo aún no tiene láminas"
            action={
              <Button variant="primary" icon="plus" onClick={() => setDialog('new-slide')}>
                Añadir la primera lámina
              </Button>
            }
          >
            Empieza por una portada o elige otra composición. Todo nace vacío: el contenido lo pones tú.
          </EmptyState>
        )}
      </section>

      <aside className={c.side} aria-label="Propiedades">
        <Tabs
          label="Propiedades"
          idPrefix="laminas-side"
          value={tab}
          onValueChange={(v) => setTab(v as Tab)}
          tabs={[
            { value: 'componente', label: 'Componente' },
            { value: 'lamina', label: 'Lámina' },
            { value: 'tema', label: 'Tema' },
            { value: 'avisos', label: report && report.items.length ? `Avisos (${report.items.length})` : 'Avisos' },
          ]}
        />
        {saveNotice}
        <div role="tabpanel" id={`laminas-side-panel-${tab}`} aria-labelledby={`laminas-side-tab-${tab}`}>
          {tab === 'componente' ? (
            element && slide ? (
              <>
                <Inspector
                  deck={deck}
                  element={element}
                  library={r.library}
                  conflicts={r.conflicts}
                  images={r.images}
                  onContent={(content, key) => apply((d) => ops.setContent(d, slide.id, element.id, content), key)}
                  onFrame={(frame, key) => apply((d) => ops.mapElement(d, slide.id, element.id, (e) => ({ ...e, frame })), key)}
                  onLocked={(locked) => apply((d) => ops.mapElement(d, slide.id, element.id, (e) => ({ ...e, locked })))}
                  onPickSource={(exclude, pick) => setPicking({ exclude, pick })}
                  onPickImage={() => setDialog('image')}
                />
                <div className={c.row}>
                  <Button icon="copy" onClick={duplicateElement}>
                    Duplicar
                  </Button>
                  <Button
                    icon="trash"
                    onClick={() => {
                      apply((d) => ops.deleteElement(d, slide.id, element.id));
                      setElementId(null);
                    }}
                  >
                    Eliminar componente
                  </Button>
                </div>
              </>
            ) : (
              <p className="muted">Selecciona un componente en la lámina o en «Orden de lectura», o añade uno con la barra superior.</p>
            )
          ) : null}
          {tab === 'lamina' && slide ? (
            <div className={c.group}>
              <TextField
                label="Nombre de la lámina"
                maxLength={ops.MAX_TEXT}
                value={slide.name}
                onChange={(e) => {
                  const name = ops.clip(e.target.value);
                  apply((d) => ops.mapSlide(d, slide.id, (s) => ({ ...s, name })), `slide-name:${slide.id}`);
                }}
              />
              <ColorField
                label="Fondo de esta lámina"
                value={slide.background}
                themeColor={deck.theme.background}
                optional
                onChange={(v) => apply((d) => ops.mapSlide(d, slide.id, (s) => ({ ...s, background: v })), `slide-bg:${slide.id}`)}
              />
              <Switch label="Ocultar al exportar" checked={slide.hidden} onCheckedChange={(v) => apply((d) => ops.mapSlide(d, slide.id, (s) => ({ ...s, hidden: v })))} />
              <TextArea
                label="Notas del orador"
                rows={4}
                maxLength={ops.MAX_TEXT}
                hint="Se exportan como notas en el PPTX. También se analizan en busca de datos personales."
                value={slide.notes}
                onChange={(e) => {
                  const notes = ops.clip(e.target.value);
                  apply((d) => ops.mapSlide(d, slide.id, (s) => ({ ...s, notes })), `notes:${slide.id}`);
                }}
              />
              <fieldset className={c.group}>
                <legend>Orden de lectura</legend>
                <p className="muted">Es el orden para lectores de pantalla y para los objetos del PPTX. Lo último se pinta encima.</p>
                {!slide.elements.length ? <p className="muted">Lámina vacía.</p> : null}
                <ul className={c.list}>
                  {slide.elements.map((el, i) => {
                    const label = elementLabel(el, i);
                    return (
                      <li key={el.id} className={c.orderRow}>
                        <Button
                          size="sm"
                          variant="ghost"
                          className={c.orderLabel}
                          title={label}
                          onClick={() => {
                            setElementId(el.id);
                            setTab('componente');
                          }}
                        >
                          <span className={c.orderText}>{label}</span>
                        </Button>
                        <IconButton icon="chevronUp" label={`Leer antes: ${label}`} disabled={i === 0} onClick={() => apply((d) => ops.moveElement(d, slide.id, el.id, -1))} />
                        <IconButton
                          icon="chevronDown"
                          label={`Leer después: ${label}`}
                          disabled={i === slide.elements.length - 1}
                          onClick={() => apply((d) => ops.moveElement(d, slide.id, el.id, 1))}
                        />
                        <IconButton
                          icon="trash"
                          label={`Eliminar: ${label}`}
                          onClick={() => {
                            apply((d) => ops.deleteElement(d, slide.id, el.id));
                            if (elementId === el.id) setElementId(null);
                          }}
                        />
                      </li>
                    );
                  })}
                </ul>
              </fieldset>
            </div>
          ) : null}
          {tab === 'avisos' ? report ? <PreflightView report={report} privacy={PRIVACY_NOT_RUN} onGo={goTo} /> : <Loading label="Revisando…" /> : null}
          {tab === 'tema' ? (
            <ThemePanel deck={deck} presets={presets} images={r.images} profile={r.brand} apply={apply} reloadImages={r.reloadImages} />
          ) : null}
        </div>
      </aside>

      <ExportDialog
        open={dialog === 'export'}
        onClose={() => setDialog(null)}
        deck={deck}
        flush={() => ed.flush()}
        fonts={fonts}
        res={r.res}
        bitmaps={r.bitmaps}
        images={r.images}
        onGo={goTo}
      />
      <Dialog open={dialog === 'new-slide'} onClose={() => setDialog(null)} title="Nueva lámina">
        <ul className={c.list} aria-label="Composiciones">
          {SLIDE_COMPOSITIONS.map((comp) => (
            <li key={comp.id}>
              <Button variant="ghost" onClick={() => addSlide(comp.id)}>{`${comp.label} · ${comp.hint}`}</Button>
            </li>
          ))}
        </ul>
      </Dialog>
      <ConfirmDialog
        open={dialog === 'delete-slide' && Boolean(slide)}
        title="Eliminar lámina"
        confirmLabel="Eliminar lámina"
        onClose={() => setDialog(null)}
        onConfirm={() => {
          if (!slide) return;
          const next = deck.slides[slideIndex + 1] ?? deck.slides[slideIndex - 1] ?? null;
          apply((d) => ops.deleteSlide(d, slide.id));
          selectSlide(next?.id ?? null);
          setDialog(null);
        }}
      >
        {slide ? `Se eliminará «${slide.name}» con sus ${slide.elements.length} componentes. Puedes recuperarla con Deshacer.` : null}
      </ConfirmDialog>
      <Dialog
        open={dialog === 'template'}
        onClose={() => setDialog(null)}
        title="Guardar como plantilla"
        footer={
          <>
            <Button onClick={() => setDialog(null)}>Cancelar</Button>
            <Button variant="primary" disabled={!templateName.trim()} onClick={() => void saveTemplate()}>
              Guardar plantilla
            </Button>
          </>
        }
      >
        <p>La plantilla conserva el tema, las composiciones y el contenido actual como punto de partida reutilizable.</p>
        <TextField label="Nombre de la plantilla" maxLength={200} value={templateName} onChange={(e) => setTemplateName(e.target.value)} />
        <TextField label="Descripción (opcional)" maxLength={2000} value={templateDesc} onChange={(e) => setTemplateDesc(e.target.value)} />
      </Dialog>
      <VersionsDialog
        open={dialog === 'versions'}
        deck={deck}
        onClose={() => setDialog(null)}
        flush={ed.flush}
        onRestored={(restored, version) => {
          ed.replace(restored);
          selectSlide(restored.slides[0]?.id ?? null);
          toast.ok(`Versión ${version} restaurada`, 'El estado anterior queda guardado como otra versión.');
          setDialog(null);
        }}
      />
      <ImageDialog
        open={dialog === 'image'}
        deck={deck}
        images={r.images}
        onClose={() => setDialog(null)}
        reloadImages={r.reloadImages}
        onChosen={(image) => {
          if (slide && element && element.content.type === 'FIGURE') {
            const content = { ...element.content, image_id: image.id, image_path: image.path };
            apply((d) => ops.setContent(d, slide.id, element.id, content));
          }
          setDialog(null);
        }}
      />
      <LibraryDialog
        open={picking !== null}
        library={r.library}
        exclude={picking?.exclude ?? []}
        reloadSources={r.reloadSources}
        onClose={() => setPicking(null)}
        onPick={(id) => {
          picking?.pick(id);
          setPicking(null);
        }}
      />
    </div>
  );
}
