// The teleprompter column: the script's scenes, blocks and delivery notes with the current word
// marked, its mode (fixed speed or following the voice), speed, text size and mirror, and the
// notice of a fixed-speed fallback.
import { useEffect, useRef } from 'react';
import { Link } from 'react-router';
import { Button, Notice, Panel, RangeField, SegmentedControl, Switch } from '../../events/kit';
import { blockKindLabels } from '../../editorial/labels';
import {
  SIZE_RANGE,
  WPM_RANGE,
  type PrompterMode,
  type PrompterRun,
  type PrompterScript,
  type PrompterSettings,
} from './state';

export interface TeleprompterProps {
  script: PrompterScript;
  word: number;
  settings: PrompterSettings;
  run: PrompterRun;
  onSettings: (patch: Partial<PrompterSettings>) => void;
  onWord: (word: number) => void;
}

const modeOptions = [
  { value: 'fixed', label: 'Velocidad fija' },
  { value: 'voice', label: 'Seguir la voz' },
];

export function Teleprompter({ script, word, settings, run, onSettings, onWord }: TeleprompterProps) {
  const textRef = useRef<HTMLDivElement>(null);
  const current = Math.floor(word);

  // Keeps the current word at the reading line, a third from the top.
  useEffect(() => {
    const box = textRef.current;
    const el = box?.querySelector<HTMLElement>('[data-current="true"]');
    if (!box || !el) return;
    const target = el.offsetTop - box.clientHeight / 3;
    if (typeof box.scrollTo === 'function') box.scrollTo({ top: Math.max(0, target), behavior: 'smooth' });
  }, [current]);

  return (
    <Panel
      title="Teleprompter"
      className="lv-plato__prompter"
      actions={
        <Link className="lv-btn lv-btn--ghost lv-btn--sm" to={`/escritorio?guion=${encodeURIComponent(script.id)}`}>
          Abrir el guion
        </Link>
      }
    >
      <div className="lv-plato__prompterbar">
        <SegmentedControl
          label="Modo del teleprompter"
          options={modeOptions}
          value={settings.mode}
          onValueChange={(v) => onSettings({ mode: v as PrompterMode })}
        />
        <RangeField
          label="Velocidad"
          value={settings.wpm}
          min={WPM_RANGE.min}
          max={WPM_RANGE.max}
          step={5}
          format={(v) => `${v} palabras/min`}
          disabled={run.following}
          onValueChange={(v) => onSettings({ wpm: v })}
        />
        <RangeField
          label="Tamaño del texto"
          value={settings.size}
          min={SIZE_RANGE.min}
          max={SIZE_RANGE.max}
          step={0.25}
          format={(v) => `${v.toLocaleString('es-ES')} rem`}
          onValueChange={(v) => onSettings({ size: v })}
        />
        <Switch label="Espejo" checked={settings.mirror} onCheckedChange={(v) => onSettings({ mirror: v })} />
        <Button size="sm" icon="undo" onClick={() => onWord(0)}>
          Volver al principio
        </Button>
      </div>
      {run.following ? (
        <p className="muted" role="status">
          Sigue tu voz{run.model ? ` (${run.model})` : ''}.
        </p>
      ) : null}
      {settings.mode === 'voice' && run.fallback ? (
        <Notice tone="info" title="Velocidad fija">
          {run.fallback}
        </Notice>
      ) : null}
      <div
        ref={textRef}
        className={`lv-plato__prompttext${settings.mirror ? ' lv-plato__prompttext--mirror' : ''}`}
        style={{ fontSize: `${settings.size}rem` }}
        aria-label={`Texto de «${script.title}»`}
        role="document"
      >
        <h3 className="lv-plato__prompttitle">{script.title}</h3>
        {script.totalWords === 0 ? <p className="muted">El guion no tiene texto que leer.</p> : null}
        {script.scenes.map((scene) => (
          <section key={scene.id} className="lv-plato__scene" aria-label={`Escena ${scene.number}`}>
            {scene.title ? <h4>{scene.title}</h4> : null}
            {scene.notes.trim() ? <p className="lv-plato__delivery">{scene.notes}</p> : null}
            {scene.asides.map((a, i) => (
              <p key={i} className="lv-plato__delivery">
                {a}
              </p>
            ))}
            {scene.blocks.map((b) => (
              <p key={b.id} className="lv-plato__block" data-kind={b.kind} title={blockKindLabels[b.kind] ?? b.kind}>
                {b.words.map((w, i) => {
                  const n = b.first + i;
                  return (
                    <span
                      key={n}
                      data-word={n}
                      data-current={n === current ? 'true' : undefined}
                      className={n < current ? 'lv-plato__read' : undefined}
                      onClick={() => onWord(n)}
                    >
                      {w}{' '}
                    </span>
                  );
                })}
                {b.pause_ms ? <span className="lv-plato__pause">(pausa)</span> : null}
              </p>
            ))}
          </section>
        ))}
      </div>
    </Panel>
  );
}
