// Pieces that the transcription setup step and the models panel share.
import type { JobStatus } from '../api/types';
import { coreApi } from '../api/core';
import { toast } from '../events/toast';
import { Button, ProgressBar } from '../events/kit';
import { downloadProgressText, downloadProgressValue } from './api';

/** The bar, the text and the cancel button of a queued or running model download. */
export function DownloadProgress({ job, label }: { job: JobStatus; label: string }) {
  return (
    <div className="lv-an-progress">
      <ProgressBar value={downloadProgressValue(job)} label={`Descarga de ${label}`} />
      <div className="lv-row lv-an-progress__line">
        <span className="muted">{downloadProgressText(job)}</span>
        <CancelDownloadButton job={job} />
      </div>
    </div>
  );
}

export function CancelDownloadButton({ job }: { job: JobStatus }) {
  return (
    <Button
      size="sm"
      onClick={() => {
        coreApi.cancelJob(job.id).catch((e: unknown) => toast.error(e));
      }}
    >
      Cancelar descarga
    </Button>
  );
}

/** A value that one click selects as a whole (an address or a hash). */
export function WholeValue({ children }: { children: string }) {
  return <code className="mono lv-an-whole">{children}</code>;
}
