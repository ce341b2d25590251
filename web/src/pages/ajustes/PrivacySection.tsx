// Settings › Privacidad y red: offline mode, allowed destinations, standing consents, the log of
// outgoing requests and the detector demo.
import { useState } from 'react';
import { aiApi, aiTaskLabel, type ConsentDecision } from '../../api/ai';
import { coreApi } from '../../api/core';
import type { EgressLogEntry, EgressStatus } from '../../api/types';
import { useAppEvent } from '../../events/bridge';
import { formatBytes, formatDate } from '../../events/format';
import type { IconName } from '../../events/icons';
import { Button, Icon, Notice, Switch, cx } from '../../events/kit';
import { useAppStore } from '../../events/store';
import { toast } from '../../events/toast';
import { DetectorDemo } from './DetectorDemo';
import { LoadState, SettingsBlock, SettingsHeading, TableFrame, has, useSectionLoader } from './kit';

export const egressCategoryLabels: Record<string, string> = {
  BIBLIOGRAPHY: 'Consultas bibliográficas',
  AI_TEXT: 'Texto a servicios de IA en la nube',
  MODEL_DOWNLOAD: 'Descarga de modelos locales',
  AUDIO_TRANSCRIPTION: 'Audio al servicio de transcripción de Lumivale',
};

type VerdictStyle = 'ready' | 'block' | 'off';

export const egressVerdictLabels: Record<string, { label: string; icon: IconName; style: VerdictStyle }> = {
  ALLOWED: { label: 'Permitida', icon: 'check', style: 'ready' },
  BLOCKED_HOST: { label: 'Bloqueada: destino no permitido', icon: 'octagon', style: 'block' },
  BLOCKED_CONTENT_TYPE: { label: 'Bloqueada: no era texto', icon: 'octagon', style: 'block' },
  BLOCKED_PRIVACY: { label: 'Detenida: posibles datos de pacientes', icon: 'octagon', style: 'block' },
  BLOCKED_NO_CONSENT: { label: 'Bloqueada: sin autorización', icon: 'octagon', style: 'block' },
  BLOCKED_OFFLINE_MODE: { label: 'Bloqueada: modo sin conexión', icon: 'wifiOff', style: 'off' },
  BLOCKED_SCHEME: { label: 'Bloqueada: no era HTTPS', icon: 'octagon', style: 'block' },
};

/** A rule for a whole domain (a host beginning with a dot) is shown with an asterisk in front. */
export function hostShown(host: string): string {
  return host.startsWith('.') ? `*${host}` : host;
}

export function sentText(bytes: number): string {
  return bytes > 0 ? `${formatBytes(bytes)} de texto` : 'Sin cuerpo';
}

export function verdictText(entry: Pick<EgressLogEntry, 'verdict' | 'status'>): string {
  const label = has(egressVerdictLabels, entry.verdict) ? egressVerdictLabels[entry.verdict]!.label : entry.verdict;
  return typeof entry.status === 'number' ? `${label} (${entry.status})` : label;
}

export function consentTaskLabel(task: string): string {
  return task === '*' ? 'Todas las tareas' : aiTaskLabel(task);
}

function Verdict({ entry }: { entry: EgressLogEntry }) {
  const info = has(egressVerdictLabels, entry.verdict)
    ? egressVerdictLabels[entry.verdict]!
    : { label: entry.verdict, icon: 'info' as IconName, style: 'off' as VerdictStyle };
  return (
    <span className={cx('lv-verdict', `lv-verdict--${info.style}`)}>
      <Icon name={info.icon} size={14} />
      {verdictText(entry)}
    </span>
  );
}

export function PrivacySection() {
  const egress = useSectionLoader<EgressStatus>(() => coreApi.egressStatus());
  const consents = useSectionLoader<ConsentDecision[]>(() => aiApi.consents());
  const offlineMode = useAppStore((s) => s.offlineMode);
  const [applying, setApplying] = useState<boolean | null>(null);
  const [revoking, setRevoking] = useState<string | null>(null);

  useAppEvent((e) => {
    if (e.type === 'CONNECTIVITY_CHANGED') egress.reload();
  });

  const setOffline = async (offline: boolean) => {
    setApplying(offline);
    try {
      await coreApi.setOffline(offline);
      useAppStore.setState({ offlineMode: offline });
      egress.reload();
    } catch (e) {
      toast.error(e);
    } finally {
      setApplying(null);
    }
  };

  const revoke = async (id: string) => {
    setRevoking(id);
    try {
      await aiApi.revokeConsent(id);
      toast.ok('Autorización revocada', 'Lumivale volverá a pedirte permiso antes de esos envíos.');
      consents.reload();
    } catch (e) {
      toast.error(e);
    } finally {
      setRevoking(null);
    }
  };

  return (
    <>
      <SettingsHeading
        title="Privacidad y red"
        lead="Lumivale usa servicios en la nube para generar texto y consulta fuentes bibliográficas. Aquí ves a qué destinos se conecta, qué permisos has dado y qué ha salido, y puedes desconectarlo todo."
      />
      <SettingsBlock title="Conexión">
        <Switch
          label="Modo sin conexión"
          description="Con el modo activado Lumivale no se conecta a nada: ni Lumivale Cloud, ni bibliografía, ni descargas. Siguen funcionando la grabación, el montaje, las plantillas y las reglas. Ojo: sin conexión no verás retractaciones ni novedades posteriores a la última comprobación."
          checked={applying ?? offlineMode}
          disabled={applying !== null}
          onCheckedChange={(v) => void setOffline(v)}
        />
      </SettingsBlock>
      <SettingsBlock
        title="Destinos permitidos"
        description="Cualquier otra dirección se bloquea. Lumivale Cloud viene configurado; los demás destinos de IA aparecen al añadir un proveedor propio y desaparecen al eliminarlo."
      >
        <LoadState state={egress} label="Cargando destinos…">
          {(status) => (
            <TableFrame>
              <table className="lv-table">
                <thead>
                  <tr>
                    <th scope="col">Destino</th>
                    <th scope="col">Para qué se usa</th>
                  </tr>
                </thead>
                <tbody>
                  {(status.allowed_hosts ?? []).map((h, i) => (
                    <tr key={`${h.host}-${i}`}>
                      <td className="mono">{hostShown(h.host)}</td>
                      <td>{has(egressCategoryLabels, h.category) ? egressCategoryLabels[h.category] : h.category}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </TableFrame>
          )}
        </LoadState>
      </SettingsBlock>
      <SettingsBlock
        title="Permisos de envío a la nube"
        description="Las condiciones de Lumivale Cloud que aceptaste una vez y las tareas que has autorizado «siempre» en un proyecto. Aun así, si un texto parece contener datos de un paciente, Lumivale te avisa antes de enviarlo."
      >
        <LoadState state={consents} label="Cargando autorizaciones…">
          {(list) =>
            list.length === 0 ? (
              <Notice tone="info" title="No hay permisos permanentes">
                Lumivale te pedirá permiso antes de cada envío, mostrando el texto.
              </Notice>
            ) : (
              <TableFrame>
                <table className="lv-table">
                  <thead>
                    <tr>
                      <th scope="col">Tarea</th>
                      <th scope="col">Alcance</th>
                      <th scope="col">Destino</th>
                      <th scope="col">Desde</th>
                      <th scope="col">
                        <span className="sr-only">Acciones</span>
                      </th>
                    </tr>
                  </thead>
                  <tbody>
                    {list.map((c) => (
                      <tr key={c.id}>
                        <td>{consentTaskLabel(c.task)}</td>
                        <td>{c.project_id ? 'Un proyecto' : 'Todos los proyectos'}</td>
                        <td className="mono">{c.destination_host}</td>
                        <td>{formatDate(c.decided_at, true)}</td>
                        <td>
                          <Button size="sm" busy={revoking === c.id} onClick={() => void revoke(c.id)}>
                            Revocar
                          </Button>
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </TableFrame>
            )
          }
        </LoadState>
      </SettingsBlock>
      <SettingsBlock
        title="Registro de salida"
        description="Últimas conexiones y bloqueos. No guarda contenidos, parámetros ni claves: solo destino, ruta, tamaño y resultado."
        actions={
          <Button size="sm" icon="refresh" onClick={egress.reload}>
            Actualizar
          </Button>
        }
      >
        <LoadState state={egress} label="Cargando registro…">
          {(status) =>
            (status.recent ?? []).length === 0 ? (
              <Notice tone="info" title="Lumivale todavía no se ha conectado a nada desde este equipo" />
            ) : (
              <TableFrame tall>
                <table className="lv-table">
                  <thead>
                    <tr>
                      <th scope="col">Cuándo</th>
                      <th scope="col">Resultado</th>
                      <th scope="col">Destino</th>
                      <th scope="col">Ruta</th>
                      <th scope="col">Enviado</th>
                      <th scope="col">Origen</th>
                    </tr>
                  </thead>
                  <tbody>
                    {status.recent.map((r, i) => (
                      <tr key={`${r.id}-${i}`}>
                        <td>{formatDate(r.at, true)}</td>
                        <td>
                          <Verdict entry={r} />
                        </td>
                        <td className="mono">{r.host}</td>
                        <td className="mono">
                          {r.method} {r.path}
                        </td>
                        <td>{sentText(r.request_bytes)}</td>
                        <td className="mono">{r.origin}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </TableFrame>
            )
          }
        </LoadState>
      </SettingsBlock>
      <DetectorDemo />
    </>
  );
}
