// The set-up of a recording: project, title, script, sources and their options, the preparation's
// checks and the buttons that prepare, start or discard the session.
import { Button, Checkbox, Icon, Panel, SelectField, TextField, type Option } from '../../events/kit';
import { isDesktopShell } from '../../events/rpc';
import type { CaptureDevice, PreflightResult } from '../../capture/api';
import {
  cameraModes,
  checkTone,
  devicesFor,
  MIN_FREE_MIB_FLOOR,
  slotInfo,
  sourceSlots,
  type SetupForm,
  type SourceSlot,
} from './state';

export interface SetupPanelProps {
  form: SetupForm;
  onForm: (patch: Partial<SetupForm>) => void;
  projects: Option[];
  scripts: Option[];
  scriptId: string;
  onScript: (id: string) => void;
  devices: CaptureDevice[];
  devicesLoading: boolean;
  preflight: PreflightResult | null;
  stale: boolean;
  checking: boolean;
  locked: boolean;
  onCheck: () => void;
  onPickFolder: () => void;
  canRecord: boolean;
  prepared: boolean;
  starting: boolean;
  onStart: () => void;
  onCancel: () => void;
}

const toneIcon = { ok: 'check', warn: 'triangle', block: 'octagon', info: 'info' } as const;
const outcomeLabels: Record<string, string> = {
  OK: 'Correcto',
  WARNING: 'Aviso',
  ERROR: 'Bloquea la grabación',
  NOT_APPLICABLE: 'No aplica',
};

function modeLabel(m: { width: number; height: number; fps: number; pixel_format?: string | null }): string {
  const fps = Math.round(m.fps * 100) / 100;
  return `${m.width} × ${m.height} · ${fps.toLocaleString('es-ES')} fps${m.pixel_format ? ` · ${m.pixel_format}` : ''}`;
}

export function Checks({ result, stale }: { result: PreflightResult; stale: boolean }) {
  return (
    <div className="lv-plato__checks">
      <h3 className="lv-plato__subtitle">Comprobación</h3>
      {stale ? (
        <p className="muted" role="status">
          Has cambiado la configuración: vuelve a comprobar antes de grabar.
        </p>
      ) : null}
      <ul aria-label="Resultado de la comprobación">
        {result.checks.map((c, i) => {
          const tone = checkTone(String(c.outcome));
          return (
            <li key={`${c.id}-${i}`} className={`lv-plato__check lv-plato__check--${tone}`} data-outcome={c.outcome}>
              <Icon name={toneIcon[tone]} label={outcomeLabels[String(c.outcome)] ?? String(c.outcome)} />
              <div>
                <div className="lv-plato__checklabel">{c.label}</div>
                <div>{c.message}</div>
                {c.recovery ? <div className="muted">{c.recovery}</div> : null}
              </div>
            </li>
          );
        })}
      </ul>
      {result.ready ? null : (
        <p className="lv-plato__blocked" role="alert">
          Corrige lo que bloquea la grabación y vuelve a comprobar.
        </p>
      )}
    </div>
  );
}

export function SetupPanel(p: SetupPanelProps) {
  const { form, onForm, devices } = p;
  const setSource = (slot: SourceSlot, id: string) => onForm({ sources: { ...form.sources, [slot]: id }, ...(slot === 'camera' ? { camera_mode: 0 } : {}) });
  const modes = cameraModes(form, devices);
  const hasScreen = form.sources.screen !== '';
  const disabled = p.locked;
  const regionField = (key: 'x' | 'y' | 'width' | 'height', label: string) => (
    <TextField
      label={label}
      type="number"
      inputMode="numeric"
      value={String(form.region[key])}
      disabled={disabled}
      onChange={(e) => onForm({ region: { ...form.region, [key]: Math.trunc(Number(e.target.value) || 0) } })}
    />
  );
  return (
    <Panel title="Preparación" className="lv-plato__setup">
      <div className="lv-plato__grid">
        <SelectField
          label="Proyecto"
          options={p.projects}
          value={form.project_id}
          placeholder={p.projects.length ? undefined : 'Cargando proyectos…'}
          disabled={disabled}
          onValueChange={(v) => onForm({ project_id: v })}
        />
        <TextField
          label="Título de la sesión"
          value={form.title}
          placeholder="Sesión sin título"
          disabled={disabled}
          onChange={(e) => onForm({ title: e.target.value })}
        />
        <SelectField
          label="Guion del teleprompter"
          options={[{ value: '', label: 'Sin guion' }, ...p.scripts]}
          value={p.scriptId}
          disabled={disabled}
          onValueChange={p.onScript}
        />
      </div>

      <h3 className="lv-plato__subtitle">Fuentes</h3>
      <div className="lv-plato__grid">
        {sourceSlots.map((slot) => {
          const offered = devicesFor(slot, devices);
          const options: Option[] = [
            { value: '', label: offered.length ? 'No grabar' : p.devicesLoading ? 'Buscando dispositivos…' : 'No hay ninguno disponible' },
            ...offered.map((d) => ({ value: d.id, label: d.label })),
          ];
          return (
            <SelectField
              key={slot}
              label={slotInfo[slot].label}
              options={options}
              value={form.sources[slot]}
              disabled={disabled}
              onValueChange={(v) => setSource(slot, v)}
            />
          );
        })}
        {modes.length ? (
          <SelectField
            label="Modo de vídeo de la cámara"
            options={modes.map((m, i) => ({ value: String(i), label: modeLabel(m) }))}
            value={String(Math.min(form.camera_mode, modes.length - 1))}
            disabled={disabled}
            onValueChange={(v) => onForm({ camera_mode: Number(v) })}
          />
        ) : null}
      </div>

      {hasScreen ? (
        <div className="lv-plato__options">
          <Checkbox
            label="Mostrar el puntero del ratón"
            checked={form.capture_cursor}
            disabled={disabled}
            onCheckedChange={(v) => onForm({ capture_cursor: v })}
          />
          <Checkbox
            label="Registrar los clics"
            description="Sirven para el zoom automático en Vorizur cuando la plataforma permite registrarlos."
            checked={form.record_clicks}
            disabled={disabled}
            onCheckedChange={(v) => onForm({ record_clicks: v })}
          />
          <Checkbox
            label="Grabar solo una zona de la pantalla"
            checked={form.use_region}
            disabled={disabled}
            onCheckedChange={(v) => onForm({ use_region: v })}
          />
          {form.use_region ? (
            <div className="lv-plato__region">
              {regionField('x', 'Izquierda (px)')}
              {regionField('y', 'Arriba (px)')}
              {regionField('width', 'Ancho (px)')}
              {regionField('height', 'Alto (px)')}
            </div>
          ) : null}
        </div>
      ) : null}

      <div className="lv-plato__grid">
        <TextField
          label="Espacio libre que se reserva (MiB)"
          hint="Si el disco baja de esta reserva, la grabación se detiene de forma segura."
          type="number"
          inputMode="numeric"
          min={MIN_FREE_MIB_FLOOR}
          value={String(form.min_free_disk_mib)}
          disabled={disabled}
          onChange={(e) => onForm({ min_free_disk_mib: Math.trunc(Number(e.target.value) || 0) })}
          onBlur={() => onForm({ min_free_disk_mib: Math.max(MIN_FREE_MIB_FLOOR, form.min_free_disk_mib) })}
        />
        {isDesktopShell ? (
          <div className="lv-field">
            <span className="lv-field__label">Carpeta de destino</span>
            <div className="lv-row">
              <span className="mono lv-plato__path">{form.destination_dir || 'La carpeta «originales» del proyecto'}</span>
              <Button size="sm" icon="folder" disabled={disabled} onClick={p.onPickFolder}>
                Elegir carpeta…
              </Button>
              {form.destination_dir ? (
                <Button size="sm" variant="ghost" disabled={disabled} onClick={() => onForm({ destination_dir: '' })}>
                  Usar la del proyecto
                </Button>
              ) : null}
            </div>
          </div>
        ) : null}
      </div>

      <div className="lv-row lv-plato__actions">
        <Button variant={p.preflight?.ready && !p.stale ? 'secondary' : 'primary'} icon="check" busy={p.checking} disabled={disabled} onClick={p.onCheck}>
          Comprobar
        </Button>
        <Button variant="rec" size="lg" icon="circle" disabled={!p.canRecord || p.checking} busy={p.starting} onClick={p.onStart}>
          Grabar
        </Button>
        {p.prepared ? (
          <Button disabled={p.checking || p.starting} onClick={p.onCancel}>
            Cancelar
          </Button>
        ) : null}
        {p.starting ? (
          <span className="muted" role="status">
            Arrancando las fuentes: la grabación empieza cuando todas responden.
          </span>
        ) : null}
        {p.canRecord ? null : (
          <span className="muted">{p.prepared && p.stale ? 'Vuelve a comprobar para grabar.' : 'Comprueba las fuentes para poder grabar.'}</span>
        )}
      </div>
      {p.preflight ? <Checks result={p.preflight} stale={p.stale} /> : null}
    </Panel>
  );
}
