import { useCallback, useRef, useState } from 'react';
import { Link } from 'react-router';
import { Icon, ProgressBar } from '../events/kit';
import { isDesktopShell } from '../events/rpc';
import { activeJobs, useAppStore } from '../events/store';
import { JobsPanel } from './JobsPanel';

export function jobsCountLabel(n: number): string {
  if (n === 0) return 'Sin tareas en curso';
  if (n === 1) return '1 tarea en curso';
  return `${n} tareas en curso`;
}

export function StatusBar() {
  const recording = useAppStore((s) => s.recording);
  const jobs = useAppStore((s) => s.jobs);
  const offline = useAppStore((s) => s.offlineMode);
  const boot = useAppStore((s) => s.boot);
  const [open, setOpen] = useState(false);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const close = useCallback(() => setOpen(false), []);
  const active = activeJobs(jobs);
  const first = active[0];
  const rec = recording && (recording.state === 'RECORDING' || recording.state === 'PAUSED') ? recording : null;

  return (
    <footer className="lv-statusbar">
      <div className="lv-statusbar__group">
        {rec ? (
          <Link
            to="/plato"
            className="lv-rec-badge"
            aria-label={rec.state === 'RECORDING' ? 'Grabando. Ir al Plató' : 'Grabación en pausa. Ir al Plató'}
          >
            <span className="lv-rec-badge__dot" aria-hidden="true" />
            {rec.state === 'RECORDING' ? 'REC' : 'PAUSA'}
          </Link>
        ) : null}
        <button
          ref={buttonRef}
          type="button"
          className="lv-statusbar__button"
          aria-expanded={open}
          aria-haspopup="dialog"
          aria-controls={open ? 'panel-tareas' : undefined}
          onClick={() => setOpen((o) => !o)}
        >
          <Icon name="layers" size={14} />
          {jobsCountLabel(active.length)}
        </button>
        {first ? (
          <span className="lv-row lv-statusbar__job">
            <span className="lv-statusbar__step">{first.step || first.title}</span>
            <span className="lv-statusbar__progress">
              <ProgressBar value={first.state === 'RUNNING' ? first.progress : null} label={first.title} />
            </span>
          </span>
        ) : null}
        {open ? <JobsPanel onClose={close} anchor={buttonRef} /> : null}
      </div>
      <div className="lv-statusbar__group">
        <Link to="/ajustes" className="lv-statusbar__link">
          <Icon name={offline ? 'wifiOff' : 'wifi'} size={14} />
          {offline ? 'Sin conexión' : 'Servicios en la nube activos'}
        </Link>
        {!isDesktopShell ? <span>Navegador de desarrollo · captura limitada</span> : null}
        {boot ? (
          <span className="mono">
            v{boot.platform?.app_version} · {boot.platform?.os}
          </span>
        ) : null}
      </div>
    </footer>
  );
}
