// Settings › Capacidades y hardware, Almacenamiento and Diagnóstico: the state of this computer
// and of the data folder.
import { useState } from 'react';
import { coreApi } from '../../api/core';
import { privacyApi, type DiagnosticsReport, type StorageReport } from '../../api/privacy';
import type { Capability, PlatformReport } from '../../api/types';
import { formatBytes, formatDate } from '../../events/format';
import type { IconName } from '../../events/icons';
import { Button, ConfirmDialog, Icon, Notice, cx } from '../../events/kit';
import { toast } from '../../events/toast';
import { Facts, LoadState, SettingsBlock, SettingsHeading, TableFrame, has, useSectionLoader } from './kit';

export const hardwareProfileLabels: Record<string, string> = {
  BASICO: 'Básico',
  ACELERADO: 'Acelerado',
  PROFESIONAL: 'Profesional',
};

type AvailabilityStyle = 'ready' | 'warning' | 'muted';

export const availabilityLabels: Record<string, { label: string; icon: IconName; style: AvailabilityStyle }> = {
  AVAILABLE: { label: 'Disponible', icon: 'check', style: 'ready' },
  DEGRADED: { label: 'Con limitaciones', icon: 'triangle', style: 'warning' },
  UNTESTED: { label: 'Sin probar en este sistema', icon: 'help', style: 'warning' },
  MISSING_REQUIREMENT: { label: 'Falta un requisito', icon: 'triangle', style: 'warning' },
  UNSUPPORTED: { label: 'No disponible', icon: 'x', style: 'muted' },
  EXPERIMENTAL: { label: 'Experimental', icon: 'info', style: 'muted' },
};

export function systemLine(p: Pick<PlatformReport, 'os' | 'os_version' | 'arch' | 'display_server'>): string {
  const head = `${p.os_version || p.os} · ${p.arch}`;
  return p.display_server === 'n/a' ? head : `${head} · servidor gráfico: ${p.display_server}`;
}

export function freeSpaceText(freeBytes: number): string {
  return freeBytes >= 0 ? formatBytes(freeBytes) : 'No se ha podido medir en este sistema';
}

export function redactionsText(n: number): string {
  return n > 0
    ? `El depurador ha sustituido ${n} dato(s) (rutas o posibles datos personales).`
    : 'El depurador no ha tenido que sustituir nada.';
}

function AvailabilityCell({ availability }: { availability: string }) {
  const info = has(availabilityLabels, availability)
    ? availabilityLabels[availability]!
    : { label: availability, icon: 'help' as IconName, style: 'muted' as AvailabilityStyle };
  return (
    <span className={cx('lv-avail', `lv-avail--${info.style}`)}>
      <Icon name={info.icon} size={14} />
      {info.label}
    </span>
  );
}

export function CapabilitiesSection() {
  const platform = useSectionLoader<PlatformReport>(() => coreApi.platform());
  return (
    <>
      <SettingsHeading
        title="Capacidades y hardware"
        lead="Lo que Lumivale puede hacer de verdad en este equipo, detectado al arrancar. Si algo no está disponible, aquí se explica por qué y cómo habilitarlo."
      />
      <LoadState state={platform} label="Detectando capacidades…">
        {(p) => (
          <>
            <SettingsBlock title="Este equipo">
              <Facts
                rows={[
                  ['Sistema', systemLine(p)],
                  ['Procesador y memoria', `${p.cpu_cores} núcleos · ${formatBytes(p.ram_bytes)} de RAM`],
                  [
                    'Perfil',
                    <>
                      <strong>{has(hardwareProfileLabels, p.profile) ? hardwareProfileLabels[p.profile] : p.profile}</strong>
                      {' — '}
                      {p.profile_note}
                    </>,
                  ],
                  ['FFmpeg', <span className="mono">{p.ffmpeg_version || 'No encontrado'}</span>],
                  [
                    'Aplicación',
                    `Lumivale ${p.app_version} · ${
                      p.host === 'DESKTOP'
                        ? 'aplicación de escritorio'
                        : 'navegador de desarrollo (captura y permisos limitados)'
                    }`,
                  ],
                ]}
              />
            </SettingsBlock>
            <SettingsBlock
              title="Capacidades"
              description="El estado describe este equipo, no una promesa general de compatibilidad."
            >
              <TableFrame>
                <table className="lv-table">
                  <thead>
                    <tr>
                      <th scope="col">Capacidad</th>
                      <th scope="col">Estado</th>
                      <th scope="col">Detalle</th>
                    </tr>
                  </thead>
                  <tbody>
                    {(p.capabilities ?? []).map((c: Capability, i) => (
                      <tr key={`${c.id}-${i}`}>
                        <th scope="row">
                          <div>{c.label}</div>
                          <div className="mono muted lv-small">{c.id}</div>
                        </th>
                        <td>
                          <AvailabilityCell availability={c.availability} />
                        </td>
                        <td className="wrap">
                          <div>{c.note}</div>
                          {c.implementation ? <div className="mono muted lv-small">{c.implementation}</div> : null}
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </TableFrame>
            </SettingsBlock>
          </>
        )}
      </LoadState>
    </>
  );
}

export function StorageSection() {
  const report = useSectionLoader<StorageReport>(() => privacyApi.storageReport());
  const [confirming, setConfirming] = useState(false);
  const [clearing, setClearing] = useState(false);

  const clear = async () => {
    setClearing(true);
    try {
      const r = await privacyApi.clearCache();
      toast.ok(
        'Caché vaciada',
        `Se han liberado ${formatBytes(r.freed_bytes)}. Tus originales y exportaciones no se han tocado.`,
      );
      setConfirming(false);
      report.reload();
    } catch (e) {
      toast.error(e);
    } finally {
      setClearing(false);
    }
  };

  return (
    <>
      <SettingsHeading
        title="Almacenamiento"
        lead="Tus archivos (grabaciones, proyectos, exportaciones y la base de datos) se guardan en esta carpeta de tu equipo y Lumivale no los sube a ningún servidor. A la nube solo viaja lo que envías a Lumivale Cloud: el texto con el que trabajas y, si transcribes en la nube, el audio de la grabación."
      />
      <LoadState state={report} label="Midiendo el espacio usado…">
        {(r) => {
          const cache = (r.entries ?? []).find((e) => e.id === 'cache');
          return (
            <>
              <SettingsBlock
                title="Carpeta de datos"
                actions={
                  <Button size="sm" icon="refresh" onClick={report.reload}>
                    Actualizar
                  </Button>
                }
              >
                <Facts
                  rows={[
                    ['Ubicación', <span className="mono">{r.data_dir}</span>],
                    ['Espacio libre en el disco', freeSpaceText(r.free_bytes)],
                  ]}
                />
                <TableFrame>
                  <table className="lv-table">
                    <thead>
                      <tr>
                        <th scope="col">Contenido</th>
                        <th scope="col">Tamaño</th>
                        <th scope="col">Archivos</th>
                        <th scope="col">Ruta</th>
                      </tr>
                    </thead>
                    <tbody>
                      {(r.entries ?? []).map((e, i) => (
                        <tr key={`${e.id}-${i}`} data-entry={e.id}>
                          <th scope="row">{e.label}</th>
                          <td className="mono">{formatBytes(e.size_bytes)}</td>
                          <td className="mono">{e.files}</td>
                          <td className="mono muted">{e.path}</td>
                        </tr>
                      ))}
                    </tbody>
                  </table>
                </TableFrame>
              </SettingsBlock>
              <SettingsBlock
                title="Caché"
                description="Archivos temporales que Lumivale puede volver a generar (fotogramas para OCR, cálculos intermedios). Vaciarla nunca toca originales, proxies ni exportaciones."
              >
                <div className="lv-row">
                  <Button icon="trash" disabled={!cache || cache.size_bytes === 0} onClick={() => setConfirming(true)}>
                    Vaciar caché
                  </Button>
                  <span className="muted">{formatBytes(cache?.size_bytes ?? 0)} en caché</span>
                </div>
              </SettingsBlock>
              <SettingsBlock title="Cifrado en reposo">
                <Notice tone="info" title="Depende de tu sistema operativo">
                  {r.encryption_note}
                </Notice>
              </SettingsBlock>
            </>
          );
        }}
      </LoadState>
      <ConfirmDialog
        open={confirming}
        title="¿Vaciar la caché?"
        confirmLabel="Vaciar caché"
        busy={clearing}
        onConfirm={() => void clear()}
        onClose={() => {
          if (!clearing) setConfirming(false);
        }}
      >
        <p>
          Se borrarán solo archivos temporales regenerables. Las grabaciones originales, los proxies y las exportaciones
          no se modifican.
        </p>
      </ConfirmDialog>
    </>
  );
}

export function DiagnosticsSection() {
  const [report, setReport] = useState<DiagnosticsReport | null>(null);
  const [savedPath, setSavedPath] = useState<string | null>(null);
  // One marker for both actions: only one of them shows as busy at a time.
  const [busy, setBusy] = useState<'build' | 'save' | null>(null);

  const build = async () => {
    setBusy('build');
    setSavedPath(null);
    try {
      setReport(await privacyApi.diagnostics());
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(null);
    }
  };

  const save = async () => {
    setBusy('save');
    try {
      setSavedPath(await privacyApi.saveDiagnostics());
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(null);
    }
  };

  return (
    <>
      <SettingsHeading
        title="Diagnóstico"
        lead="Lumivale no envía telemetría. Si necesitas ayuda, genera este informe, léelo y compártelo tú por el canal que prefieras."
      />
      <SettingsBlock
        title="Informe depurado"
        description="Contiene versiones, capacidades, recuentos y códigos de error. No incluye títulos, textos, medios, claves ni nombres de archivo de tus proyectos."
      >
        <div className="lv-row">
          <Button variant="primary" busy={busy === 'build'} disabled={busy !== null} onClick={() => void build()}>
            {report ? 'Volver a generar' : 'Generar informe'}
          </Button>
          {report ? (
            <Button icon="save" busy={busy === 'save'} disabled={busy !== null} onClick={() => void save()}>
              Guardar en un archivo
            </Button>
          ) : null}
        </div>
        {savedPath ? (
          <Notice tone="ok" title="Informe guardado en tu equipo">
            <span className="mono">{savedPath}</span>
          </Notice>
        ) : null}
        {report ? (
          <>
            <p className="muted">
              Generado el {formatDate(report.generated_at, true)}. {redactionsText(report.redactions)} Revísalo antes de
              compartirlo.
            </p>
            <pre className="mono lv-report" tabIndex={0} role="region" aria-label="Informe de diagnóstico">
              {report.text}
            </pre>
          </>
        ) : null}
      </SettingsBlock>
    </>
  );
}
