// "/escritorio?nuevo=1" creates a script at once: with "fuente={id}" it is titled after that
// library source and its first block links it, so the article the user came from stays at hand;
// "proyecto={id}" files it in that project.
import { scriptsApi } from '../../editorial';
import { evidenceApi } from '../../shared/evidenceApi';
import type { Script } from './types';

export interface ScriptQuery {
  sourceId: string | null;
  projectId: string | null;
}

/** The creation an address asks for, or null when it asks for none. */
export function scriptQuery(params: URLSearchParams): ScriptQuery | null {
  if (params.get('nuevo') === null || params.get('guion') !== null) return null;
  return { sourceId: params.get('fuente') || null, projectId: params.get('proyecto') || null };
}

/** The title a script made from a source takes: the source's title, cut to fit. */
export function titleFromSource(title: string | null | undefined, fallback: string): string {
  const t = (title ?? '').replace(/\s+/g, ' ').trim();
  if (!t) return fallback;
  return t.length > 200 ? `${t.slice(0, 199).trimEnd()}…` : t;
}

/** The script with the source linked to its first block (a script with no block is left as is). */
export function linkFirstBlock(script: Script, sourceId: string): Script {
  let done = false;
  const scenes = script.scenes.map((scene) => ({
    ...scene,
    blocks: scene.blocks.map((b) => {
      if (done || b.kind === 'NOTE') return b;
      done = true;
      return b.source_ids.includes(sourceId) ? b : { ...b, source_ids: [...b.source_ids, sourceId] };
    }),
  }));
  return done ? { ...script, scenes } : script;
}

export async function createScriptFromQuery(query: ScriptQuery): Promise<Script> {
  const source = query.sourceId ? await evidenceApi.source(query.sourceId) : null;
  const created = (await scriptsApi.scriptCreate({
    title: titleFromSource(source?.title, 'Guion sin título'),
    project_id: query.projectId ?? undefined,
  })) as Script;
  if (!source) return created;
  const linked = linkFirstBlock(created, source.id);
  return linked === created ? created : ((await scriptsApi.scriptSave(linked)) as Script);
}
