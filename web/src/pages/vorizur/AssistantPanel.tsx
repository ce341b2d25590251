// The editing assistant's panel, shown in place of the inspector: runs with AI or with local
// rules, the proposals by group, accepting, rejecting and recovering them, and undoing the last
// acceptance while nothing was edited after it.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';

import type { EditDecisionList, TimeRange } from '../../edl/records';
import { useAiSendConfirm } from '../../ai/useAiSendConfirm';
import { aiApi } from '../../api/ai';
import { Badge, Button, Icon, IconButton, Notice, formatDuration, toast } from '../../events';
import { mediaApi } from './api';
import {
  AssistantController,
  cardText,
  countText,
  decisionOf,
  discardedText,
  groupProposals,
  modeText,
  previewRange,
  proposalPlace,
  rejectionText,
  type AssistantClient,
  type AssistantHost,
  type AssistantProposal,
} from './assistant';

export const assistantClient: AssistantClient = {
  offline: mediaApi.assistantOffline,
  prepare: mediaApi.assistantPrepare,
  run: mediaApi.assistantRun,
  cancel: mediaApi.assistantCancel,
  pendingCancel: aiApi.cancelPending,
  apply: mediaApi.assistantApply,
};

/** What the editor gives the panel: the controller's part of it, range playback and closing. */
export interface AssistantEditor extends Pick<AssistantHost, 'present' | 'saveNow' | 'hold' | 'release' | 'apply' | 'undo'> {
  preview(range: TimeRange): void;
  close(): void;
}

export function AssistantPanel({ list, editor, client = assistantClient }: { list: EditDecisionList; editor: AssistantEditor; client?: AssistantClient }) {
  const { confirm, dialog } = useAiSendConfirm();
  // The editor's actions change with its renders; the controller reads the latest ones.
  const ed = useRef(editor);
  ed.current = editor;
  const confirmRef = useRef(confirm);
  confirmRef.current = confirm;
  const [ctl] = useState(() => {
    const host: AssistantHost = {
      present: () => ed.current.present(),
      saveNow: () => ed.current.saveNow(),
      hold: () => ed.current.hold(),
      release: () => ed.current.release(),
      apply: (l, label) => ed.current.apply(l, label),
      undo: () => ed.current.undo(),
      confirm: (pending) => confirmRef.current(pending, { allowProjectPolicy: true }),
      error: (e) => toast.error(e),
      warn: (title, body) => toast.warn(title, body),
    };
    return new AssistantController(client, host);
  });
  useEffect(() => () => ctl.close(), [ctl]);
  const s = useSyncExternalStore(
    (fn) => ctl.subscribe(fn),
    () => ctl.state,
  );
  const groups = useMemo(() => groupProposals(s.result?.proposals ?? []), [s.result]);
  const running = s.busy === 'ia' || s.busy === 'reglas';
  const busy = s.busy !== 'none';

  const proposalRow = (p: AssistantProposal) => {
    const d = decisionOf(s, p.id);
    const place = proposalPlace(list, p);
    const card = cardText(p);
    return (
      <li key={p.id} className="vz-proposal" data-decision={d}>
        <p className="vz-proposal__summary">{p.summary}</p>
        {p.rationale ? <p className="muted">{p.rationale}</p> : null}
        {card ? <p className="vz-proposal__card">{card}</p> : null}
        {p.needs_manual_review && d !== 'rejected' ? (
          <p className="vz-proposal__review">Propuesto sin ver la imagen: míralo en el tramo antes de darlo por bueno.</p>
        ) : null}
        <div className="lv-row vz-proposal__actions">
          <span className="vz-time">{formatDuration(place.start_ns, { tenths: true })}</span>
          <Button size="sm" onClick={() => ed.current.preview(previewRange(place))}>
            Ver el tramo
          </Button>
          {d === 'pending' ? (
            <>
              <Button size="sm" variant="primary" disabled={busy} onClick={() => void ctl.accept([p])}>
                Aceptar
              </Button>
              <Button size="sm" onClick={() => ctl.reject(p.id)}>
                Rechazar
              </Button>
            </>
          ) : (
            <>
              <Badge tone={d === 'accepted' ? 'accent' : 'outline'}>{d === 'accepted' ? 'Aceptada' : 'Rechazada'}</Badge>
              {d === 'rejected' ? (
                <Button size="sm" onClick={() => ctl.recover(p.id)}>
                  Recuperar
                </Button>
              ) : null}
            </>
          )}
        </div>
      </li>
    );
  };

  const r = s.result;
  return (
    <aside className="vz-inspector vz-assistant" aria-label="Asistente de montaje" aria-busy={busy}>
      <div className="lv-row vz-assistant__head">
        <h3 className="vz-inspector__title">Asistente de montaje</h3>
        <IconButton icon="x" label="Cerrar el asistente" onClick={() => ed.current.close()} />
      </div>
      <Notice title="Son propuestas, tú decides">
        El asistente no ve la imagen: trabaja con lo que se dice (y, en tutoriales, con el texto leído en la pantalla en este equipo y los clics). Nada cambia
        hasta que aceptas, y todo se puede deshacer.
      </Notice>
      <div className="lv-row vz-assistant__runs">
        <Button variant="primary" busy={s.busy === 'ia'} disabled={busy && s.busy !== 'ia'} onClick={() => void ctl.proposeWithAi()}>
          Proponer con IA
        </Button>
        <Button busy={s.busy === 'reglas'} disabled={busy && s.busy !== 'reglas'} onClick={() => void ctl.proposeOffline()}>
          Proponer sin conexión
        </Button>
        {running ? <Button onClick={() => ctl.cancel()}>Cancelar</Button> : null}
      </div>
      <p className="muted">
        Con IA se envía solo texto (transcripción, guion, fuentes vinculadas) tras enseñártelo. Sin conexión se usan reglas de este equipo: propone menos y no envía
        nada.
      </p>
      {running ? (
        <p role="status">{s.busy === 'ia' ? 'Preparando la petición y esperando la respuesta…' : 'Analizando la pieza en este equipo…'}</p>
      ) : null}
      {s.unavailable ? (
        <Notice
          tone="warn"
          title="El asistente con IA no está disponible"
          action={
            <Button size="sm" disabled={busy} onClick={() => void ctl.proposeOffline()}>
              Usar el modo sin conexión
            </Button>
          }
        >
          {s.unavailable}
        </Notice>
      ) : null}
      {r ? (
        <section className="vz-assistant__result" aria-label="Propuestas del asistente">
          <div className="lv-row vz-assistant__summary">
            <Badge tone="outline" icon={r.mode === 'AI' ? undefined : 'wifiOff'}>
              {modeText(r)}
            </Badge>
            <span>{countText(r.proposals.length)}</span>
            <Button size="sm" disabled={s.stack.length === 0 || busy} onClick={() => ctl.undoLast()}>
              Deshacer la última aceptación
            </Button>
          </div>
          {r.notes.map((n, i) => (
            <p key={i} className="muted vz-assistant__note">
              {n}
            </p>
          ))}
          {r.proposals.length === 0 ? <p>No hay nada que proponer para esta pieza con lo que el asistente conoce de ella.</p> : null}
          {groups.map(({ group, proposals }) => (
            <section key={group.id} className="vz-assistant__group" aria-label={group.title}>
              <div className="lv-row">
                <h4>{`${group.title} (${proposals.length})`}</h4>
                <Button
                  size="sm"
                  disabled={busy || !proposals.some((p) => decisionOf(s, p.id) === 'pending')}
                  onClick={() => void ctl.acceptGroup(group)}
                >
                  Aceptar todas las de este tipo
                </Button>
              </div>
              <p className="muted">{group.hint}</p>
              <ul className="vz-assistant__list">{proposals.map(proposalRow)}</ul>
            </section>
          ))}
          {r.rejected.length > 0 ? (
            <div>
              <Button size="sm" aria-expanded={s.discardedOpen} onClick={() => ctl.toggleDiscarded()}>
                <Icon name={s.discardedOpen ? 'chevronDown' : 'chevronRight'} size={12} />
                {discardedText(r.rejected.length)}
              </Button>
              {s.discardedOpen ? (
                <ul className="vz-assistant__discarded">
                  {r.rejected.map((x, i) => (
                    <li key={i}>{rejectionText(x)}</li>
                  ))}
                </ul>
              ) : null}
            </div>
          ) : null}
        </section>
      ) : null}
      {dialog}
    </aside>
  );
}
