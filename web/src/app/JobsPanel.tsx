import { useEffect, useRef, type RefObject } from 'react';
import type { JobStatus } from '../api/types';
import { coreApi } from '../api/core';
import { Button, ProgressBar } from '../events/kit';
import { formatDate } from '../events/format';
import { isActiveJob, jobStateLabels, recentJobs, useAppStore } from '../events/store';
import { toast } from '../events/toast';

function JobRow({ job }: { job: JobStatus }) {
  const active = isActiveJob(job);
  const parts = [jobStateLabels[job.state] ?? job.state];
  if (job.step) parts.push(job.step);
  if (job.error?.message) parts.push(job.error.message);
  if (!active && job.finished_at) parts.push(formatDate(job.finished_at, true));
  const retryable = job.state === 'FAILED' || job.state === 'CANCELLED' || job.state === 'INTERRUPTED';
  return (
    <li className="lv-jobs__row" data-job={job.id}>
      <div className="lv-jobs__main">
        <div className="lv-jobs__title">{job.title}</div>
        <div className="lv-jobs__meta muted">{parts.join(' · ')}</div>
        {active ? (
          <ProgressBar value={job.state === 'RUNNING' ? job.progress : null} label={`Progreso de ${job.title}`} />
        ) : null}
      </div>
      {active && job.cancellable ? (
        <Button size="sm" onClick={() => coreApi.cancelJob(job.id).catch((e) => toast.error(e))}>
          Cancelar
        </Button>
      ) : retryable ? (
        <Button size="sm" onClick={() => coreApi.retryJob(job.id).catch((e) => toast.error(e))}>
          Reintentar
        </Button>
      ) : null}
    </li>
  );
}

export function JobsPanel({ onClose, anchor }: { onClose: () => void; anchor: RefObject<HTMLElement | null> }) {
  const jobs = useAppStore((s) => s.jobs);
  const ref = useRef<HTMLDivElement>(null);
  const rows = recentJobs(jobs, 12);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    const onDown = (e: PointerEvent | MouseEvent) => {
      const t = e.target as Node | null;
      if (!t) return;
      if (ref.current?.contains(t) || anchor.current?.contains(t)) return;
      onClose();
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('mousedown', onDown);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('mousedown', onDown);
    };
  }, [onClose, anchor]);

  return (
    <div className="lv-jobs" role="dialog" aria-label="Tareas" ref={ref} id="panel-tareas">
      <ul className="lv-jobs__list">
        {rows.length === 0 ? (
          <li className="lv-jobs__row muted">
            No hay tareas recientes. Aquí verás transcripciones, renders y descargas con su progreso real.
          </li>
        ) : (
          rows.map((j) => <JobRow key={j.id} job={j} />)
        )}
      </ul>
    </div>
  );
}
