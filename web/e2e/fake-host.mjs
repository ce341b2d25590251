// A stand-in for the development host, for the browser tests: it serves the built front end from
// dist/ the way the desktop shell does (entry-document fallback, content security policy with the
// script hashes on HTML answers) and speaks the loopback server's wire format on 127.0.0.1:
//   POST /rpc/{token}   body {"cmd", "args"} -> {"data", "ok": true} | {"error": AppError, "ok": false}
//   GET  /events/{token} server-sent events, one "data: <AppEvent JSON>" per event, keep-alive ":"
//   GET  /health         "ok"
// The commands are an in-memory fake of the few the frame uses.
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync, readdirSync, statSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, relative, sep, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const DIST = join(here, '..', 'dist');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.ttf': 'font/ttf',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.json': 'application/json',
};

const MAX_BODY = 32 * 1024 * 1024;
const UNAUTHORISED = { code: 'PERMISSION_DENIED', message: 'Acceso no autorizado al servidor local.', retryable: false };

function walk(dir, out = []) {
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) walk(p, out);
    else out.push(p);
  }
  return out;
}

function loadDist(dist) {
  if (!existsSync(join(dist, 'index.html'))) throw new Error(`no hay ${join(dist, 'index.html')}: ejecuta «npm run build»`);
  const files = new Map();
  const hashes = new Set();
  for (const p of walk(dist)) {
    const key = '/' + relative(dist, p).split(sep).join('/');
    const bytes = readFileSync(p);
    files.set(key, bytes);
    if (key.endsWith('.js')) hashes.add(`'sha256-${createHash('sha256').update(bytes).digest('base64')}'`);
  }
  const scriptSrc = ["'self'", "'wasm-unsafe-eval'", ...[...hashes].sort()].join(' ');
  const csp = [
    "default-src 'self'",
    "base-uri 'self'",
    `script-src ${scriptSrc}`,
    "style-src 'self' 'unsafe-inline'",
    "font-src 'self' data:",
    "img-src 'self' data: blob: http://127.0.0.1:*",
    "media-src 'self' blob: http://127.0.0.1:*",
    "connect-src 'self' ipc: http://127.0.0.1:*",
    "worker-src 'self' blob:",
    "object-src 'none'",
    "form-action 'none'",
    "frame-ancestors 'none'",
  ].join('; ');
  return { files, csp };
}

/** Compact JSON with the keys of every object in alphabetical order, as the back end writes it. */
function sortedJson(value) {
  const sort = (v) => {
    if (Array.isArray(v)) return v.map(sort);
    if (v && typeof v === 'object') {
      return Object.fromEntries(
        Object.keys(v)
          .sort()
          .filter((k) => v[k] !== undefined)
          .map((k) => [k, sort(v[k])]),
      );
    }
    return v;
  };
  return JSON.stringify(sort(value));
}

function nowTs(offsetMs = 0) {
  return new Date(Date.now() + offsetMs).toISOString().replace(/\.\d+Z$/, 'Z');
}

function fakeState() {
  const jobs = new Map();
  const add = (j) => jobs.set(j.id, { kind: 'fake', step: null, error: null, finished_at: null, payload: null, attempt: 1, ...j });
  add({ id: 'job-1', title: 'Transcripción de la entrevista', state: 'RUNNING', progress: 0.42, step: 'Transcribiendo audio', cancellable: true, created_at: nowTs(-120000) });
  add({ id: 'job-2', title: 'Render del clip vertical', state: 'FAILED', progress: 0.8, cancellable: false, created_at: nowTs(-3600000), finished_at: nowTs(-3000000), error: { code: 'EXTERNAL_TOOL', message: 'FFmpeg ha terminado con un error.', retryable: true } });
  add({ id: 'job-3', title: 'Descarga del modelo de voz', state: 'QUEUED', progress: 0, cancellable: true, created_at: nowTs(-60000) });
  // job-3 is listed but no longer exists on the "back end": cancelling it fails as a real race would.
  const vanished = new Set(['job-3']);
  return { jobs, vanished };
}

export function startFakeHost({ port = 0, token = randomBytes(16).toString('hex'), dist = DIST, log = false } = {}) {
  const { files, csp } = loadDist(dist);
  const state = fakeState();
  const streams = new Set();

  const publish = (event) => {
    const line = `data: ${sortedJson(event)}\n\n`;
    for (const res of streams) res.write(line);
  };

  const fail = (code, message, extra = {}) => ({ error: { code, message, retryable: false, ...extra } });
  const notFoundJob = () => fail('NOT_FOUND', 'No se ha encontrado: trabajo');

  const commands = {
    'app.bootstrap': () => ({
      data: {
        schema_version: 1,
        platform: {
          host: 'BROWSER_DEV', os: 'linux', os_version: 'Debian 12', arch: 'x86_64', display_server: 'n/a',
          cpu_cores: 8, ram_bytes: 24 * 1024 ** 3, profile: 'BASICO', profile_note: '', ffmpeg_version: '5.1',
          app_version: '1.0.0', capabilities: [],
        },
        identity: { id: 'ident-1', display_name: 'Dra. Prueba' },
        default_project: { id: 'proj-1', name: 'Proyecto por defecto' },
        local_base_url: `http://127.0.0.1:${server.address().port}`,
        local_token: token,
        data_dir: '/tmp/lumivale-fake',
        offline_mode: false,
        interrupted_jobs: 0,
      },
    }),
    'jobs.list': (a) => {
      let list = [...state.jobs.values()].sort((x, y) => (x.created_at < y.created_at ? 1 : x.created_at > y.created_at ? -1 : x.id < y.id ? 1 : -1));
      if (a.only_active) list = list.filter((j) => j.state === 'QUEUED' || j.state === 'RUNNING');
      const limit = Math.min(500, Math.max(1, Number.isInteger(a.limit) ? a.limit : 100));
      return { data: list.slice(0, limit) };
    },
    'jobs.get': (a) => (state.jobs.has(a.id) && !state.vanished.has(a.id) ? { data: state.jobs.get(a.id) } : notFoundJob()),
    'jobs.cancel': (a) => {
      const j = state.jobs.get(a.id);
      if (!j || state.vanished.has(a.id)) return notFoundJob();
      if (['QUEUED', 'RUNNING', 'INTERRUPTED'].includes(j.state)) {
        Object.assign(j, { state: 'CANCELLED', finished_at: nowTs() });
        setTimeout(() => publish({ type: 'JOB_UPDATED', payload: j }), 10);
      }
      return { data: j };
    },
    'jobs.retry': (a) => {
      const j = state.jobs.get(a.id);
      if (!j || state.vanished.has(a.id)) return notFoundJob();
      if (!['FAILED', 'CANCELLED', 'INTERRUPTED'].includes(j.state)) {
        return fail('CONFLICT', 'Solo se pueden reintentar trabajos fallidos, cancelados o interrumpidos.');
      }
      Object.assign(j, { state: 'QUEUED', attempt: j.attempt + 1, error: null, progress: 0, step: null, finished_at: null });
      setTimeout(() => publish({ type: 'JOB_UPDATED', payload: j }), 10);
      return { data: j };
    },
    'store.brand_profile': () => ({ data: { onboarding_completed_at: nowTs(-86400000) } }),
    // What the home page reads: an empty library, no focus areas, no saved brand.
    'library.home': () => ({
      data: {
        default_project: { id: 'proj-1', name: 'Proyecto por defecto' },
        scripts: [],
        sessions: [],
        recoverable: [],
        in_progress: [],
        upcoming: [],
        counts: { projects: 1, scripts: 0, sessions: 0, pieces: 0, sources: 0, ideas_new: 0 },
      },
    }),
    'library.novelties': () => ({
      data: { offline_mode: false, auto_refresh: false, note: '', last_success_at: null, areas: [], articles: [], guidelines: [], strategies: [], alerts: [] },
    }),
    'editorial.publications': () => ({ data: [] }),
    'brand.get': () => ({ data: { saved: false } }),
    'capture.recoverable': () => ({ data: [] }),
    'media.pipeline_status': (a) => ({ data: { session_id: String(a.session_id ?? ''), steps: [], running: false, job_id: null, updated_at: nowTs() } }),
    'search.query': (a) => {
      const q = String(a.query ?? '').trim().toLowerCase();
      if (!q) return { data: [] };
      return {
        data: [
          { entity_type: 'script', entity_id: 'scr-1', project_id: 'proj-1', title: 'Vacunas y mitos', snippet: 'los ‹mitos› más comunes' },
          { entity_type: 'deck', entity_id: 'deck-1', project_id: 'proj-1', title: '', snippet: 'diapositivas de ‹prueba›' },
        ],
      };
    },
    'settings.get': (a) => (String(a.key ?? '').startsWith('ui.') ? { data: null } : fail('INVALID_INPUT', 'Solo se pueden leer o escribir preferencias de interfaz (prefijo «ui.»).')),
  };

  const send = (res, status, body, headers = {}) => {
    res.writeHead(status, { 'content-length': Buffer.byteLength(body), ...headers });
    res.end(body);
  };
  const envelope = (res, status, obj) =>
    send(res, status, sortedJson({ ok: !obj.error, ...obj }), { 'content-type': 'application/json' });

  const server = createServer((req, res) => {
    const bound = server.address().port;
    const host = req.headers.host ?? '';
    if (host !== `127.0.0.1:${bound}` && host !== `localhost:${bound}`) {
      send(res, 403, 'host no permitido', { 'content-type': 'text/plain; charset=utf-8' });
      return;
    }
    const url = new URL(req.url ?? '/', `http://${host}`);
    const parts = url.pathname.split('/');
    if (log) console.log(req.method, url.pathname);

    if (parts[1] === 'rpc' && parts.length === 3) {
      if (req.method !== 'POST') return send(res, 405, '');
      if (!String(req.headers['content-type'] ?? '').startsWith('application/json')) return send(res, 415, 'Content-Type must be application/json');
      const chunks = [];
      let size = 0;
      req.on('data', (c) => {
        size += c.length;
        if (size <= MAX_BODY) chunks.push(c);
      });
      req.on('end', () => {
        if (size > MAX_BODY) return send(res, 413, 'payload too large');
        let body;
        try {
          body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
        } catch {
          return send(res, 400, 'invalid JSON');
        }
        if (!body || typeof body !== 'object' || typeof body.cmd !== 'string') return send(res, 422, 'missing field `cmd`');
        if (decodeURIComponent(parts[2]) !== token) return envelope(res, 403, { error: UNAUTHORISED });
        const handler = commands[body.cmd];
        const args = body.args === null || body.args === undefined ? {} : body.args;
        const answer = handler ? handler(args) : fail('INVALID_INPUT', 'Comando desconocido.', { detail: body.cmd });
        envelope(res, 200, answer);
      });
      return;
    }
    if (parts[1] === 'events' && parts.length === 3 && req.method === 'GET') {
      if (decodeURIComponent(parts[2]) !== token) return envelope(res, 403, { error: UNAUTHORISED });
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', connection: 'keep-alive' });
      res.write(':\n\n');
      streams.add(res);
      const keepAlive = setInterval(() => res.write(':\n\n'), 15000);
      req.on('close', () => {
        clearInterval(keepAlive);
        streams.delete(res);
      });
      return;
    }
    if (url.pathname === '/health') return send(res, 200, 'ok', { 'content-type': 'text/plain; charset=utf-8' });
    if (req.method !== 'GET' && req.method !== 'HEAD') return send(res, 405, '');

    // The front end's files, with the shell's lookup rules.
    const path = normalize(decodeURIComponent(url.pathname));
    const key = [path, `${path}.html`, `${path.replace(/\/$/, '')}/index.html`].find((k) => k !== '/' && files.has(k)) ?? '/index.html';
    const bytes = files.get(key);
    const type = TYPES[extname(key)] ?? 'application/octet-stream';
    const headers = { 'content-type': type };
    if (key.endsWith('.html')) headers['content-security-policy'] = csp;
    send(res, 200, req.method === 'HEAD' ? '' : bytes, headers);
  });

  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      const p = server.address().port;
      resolve({
        server,
        token,
        url: `http://127.0.0.1:${p}/?token=${token}`,
        publish,
        close: () =>
          new Promise((r) => {
            for (const s of streams) s.end();
            server.closeAllConnections?.();
            server.close(() => r());
          }),
      });
    });
  });
}

// Run on its own: `node e2e/fake-host.mjs [port]` prints the address to open.
if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const port = Number(process.argv[2] ?? process.env.PORT ?? 0);
  const host = await startFakeHost({ port, log: true });
  console.log(`Lumivale (anfitrión de prueba): ${host.url}`);
}
