// The two side tabs of the ideas page: the feeds with the built-in health days, and what the local
// ranking has learned.
import { Link } from 'react-router';
import { Button, Loading, Notice, Switch } from '../../events/kit';
import { toast } from '../../events/toast';
import { formatDate } from '../../events/format';
import type { LibData } from '../../library';
import { libraryApi, useLibData, type FeedsStatus, type RankingState } from '../../library';
import { SafeLink } from './IdeaItem';
import { feedKindName, healthDayDate, localNoon, signalText, weightText } from './logic';
import { styles as s } from './styles';

export function FeedsPanel({ status }: { status: LibData<FeedsStatus> }) {
  const days = useLibData('ideas-health-days', () => libraryApi.healthDays(), []);
  const st = status.data;
  const setAuto = async (enabled: boolean) => {
    try {
      await libraryApi.feedsSetAuto(enabled);
      status.reload();
    } catch (e) {
      toast.error(e);
    }
  };
  return (
    <div className="lv-stack">
      {!st ? (
        status.error ? (
          <Notice tone="warn" title={status.error.message} />
        ) : (
          <Loading label="Cargando fuentes…" />
        )
      ) : (
        <>
          <Notice tone="info" title="Cómo se buscan ideas">
            Lumivale consulta PubMed, OpenAlex y Crossref con las ecuaciones y palabras clave de tus líneas editoriales, solo con la
            aplicación abierta y a través de la lista de destinos permitidos. {st.note}
          </Notice>
          <Switch
            label="Actualizar al abrir la aplicación y cada 12 horas mientras esté abierta"
            checked={st.auto_refresh}
            onCheckedChange={(v) => void setAuto(v)}
            description={
              st.offline_mode ? 'El modo sin conexión está activado en Ajustes: no se consulta ninguna fuente externa.' : undefined
            }
          />
          <p>
            Proveedores bibliográficos disponibles:{' '}
            {st.providers.length ? st.providers.map(feedKindName).join(', ') : 'ninguno en esta instalación'}.
            {st.last_refresh_at ? ` Última actualización: ${formatDate(st.last_refresh_at, true)}.` : ' Aún no se ha actualizado.'}
          </p>
          {!st.feeds.length ? (
            <p className="muted">
              Todavía no hay fuentes consultadas. Define ecuaciones PubMed y palabras clave en tus líneas editoriales (
              <Link to="/perfil?seccion=lineas">Perfil</Link>) y pulsa «Actualizar».
            </p>
          ) : (
            <table className="lv-table">
              <thead>
                <tr>
                  <th>Fuente</th>
                  <th>Consulta</th>
                  <th>Último control</th>
                  <th>Último resultado válido</th>
                  <th>Ideas nuevas</th>
                  <th>Estado</th>
                </tr>
              </thead>
              <tbody>
                {st.feeds.map((f) => (
                  <tr key={f.key}>
                    <td>{feedKindName(f.kind)}</td>
                    <td className="mono">{f.target}</td>
                    <td>{formatDate(f.last_checked_at, true)}</td>
                    <td>{formatDate(f.last_success_at, true)}</td>
                    <td>{f.last_count}</td>
                    <td>
                      {f.last_error
                        ? `${f.last_error}${f.next_attempt_at ? ` Reintento a partir del ${formatDate(f.next_attempt_at, true)}.` : ''}`
                        : 'Correcto'}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </>
      )}
      <h3>Efemérides sanitarias incluidas</h3>
      <p className="muted">
        Lista cerrada tomada de la página oficial de campañas de la OMS. Cada una entra en el tablón 45 días antes, con su enlace de
        origen y la fecha en que se comprobó.
      </p>
      {days.data ? (
        <table className="lv-table" aria-label="Efemérides sanitarias incluidas">
          <thead>
            <tr>
              <th>Fecha</th>
              <th>Efeméride</th>
              <th>Origen</th>
              <th>Comprobada</th>
            </tr>
          </thead>
          <tbody>
            {days.data.map((d) => (
              <tr key={d.slug}>
                <td className="mono">{healthDayDate(d.day, d.month, d.end_day)}</td>
                <td>{d.name}</td>
                <td className={s.ref}>
                  <SafeLink text={d.source_url} />
                </td>
                <td>{formatDate(localNoon(d.verified_on))}</td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : days.error ? (
        <Notice tone="warn" title={days.error.message} />
      ) : null}
    </div>
  );
}

export function RankingPanel({ lineId, ranking }: { lineId: string; ranking: LibData<RankingState> }) {
  const st = ranking.data;
  const run = async (call: () => Promise<unknown>, notice: string) => {
    try {
      await call();
      toast.ok(notice);
      ranking.reload();
    } catch (e) {
      toast.error(e);
    }
  };
  if (!st) {
    return ranking.error ? <Notice tone="warn" title={ranking.error.message} /> : <Loading label="Cargando…" />;
  }
  const line = lineId || undefined;
  return (
    <div className="lv-stack">
      <Notice tone="info" title="Un ranking que puedes leer">
        La relevancia es una suma de aportaciones con nombre. «Aprender» significa que los rasgos de las ideas que aceptas suman y
        los de las que descartas o pospones restan. {st.note}
      </Notice>
      <Switch
        label="Usar mis decisiones para ordenar las ideas"
        checked={st.enabled}
        description="Desactivado, las ideas se ordenan solo con reglas fijas (actualidad, palabras clave de la línea, tu prioridad y avisos de la fuente)."
        onCheckedChange={(v) =>
          void run(() => libraryApi.rankingSetEnabled(v), v ? 'Aprendizaje activado' : 'Aprendizaje desactivado')
        }
      />
      <div className="lv-row">
        <Button
          icon="refresh"
          disabled={!st.enabled}
          onClick={() => void run(() => libraryApi.rankingReset(line), 'Aprendizaje reiniciado')}
        >
          Reiniciar aprendizaje{lineId ? ' de esta línea' : ''}
        </Button>
        {st.reset_at ? (
          <Button icon="undo" onClick={() => void run(() => libraryApi.rankingRestore(line), 'Señales anteriores recuperadas')}>
            Deshacer el reinicio del {formatDate(st.reset_at, true)}
          </Button>
        ) : null}
      </div>
      <p>
        Señales en uso: {st.events_used}. Vida media de cada señal: {st.half_life_days} días.
      </p>
      {!st.weights.length ? (
        <p className="muted">
          {st.enabled
            ? 'Aún no hay nada aprendido. Acepta, pospón o descarta ideas y aquí verás qué rasgos pesan y cuánto.'
            : 'El aprendizaje está desactivado.'}
        </p>
      ) : (
        <table className="lv-table">
          <thead>
            <tr>
              <th>Rasgo</th>
              <th>Peso</th>
              <th>A favor</th>
              <th>En contra</th>
              <th>Efecto</th>
            </tr>
          </thead>
          <tbody>
            {st.weights.map((w) => (
              <tr key={w.feature}>
                <td>{w.label}</td>
                <td className={`mono ${w.weight >= 0 ? s.positive : s.negative}`}>{weightText(w.weight)}</td>
                <td className="mono">{signalText(w.positive)}</td>
                <td className="mono">{signalText(w.negative)}</td>
                <td>{Math.abs(w.weight) < 0.05 ? 'Neutro' : w.weight > 0 ? 'Sube estas ideas' : 'Baja estas ideas'}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
