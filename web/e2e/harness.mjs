// What every browser test shares: Debian's chromium in a throwaway profile with the page freeze
// script, a watch on page and console errors, named steps and the closing tally.
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const FREEZE = join(here, '..', 'shell', 'freeze.js');
const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';

// A refused command answers its error envelope with a 4xx status, which the page reads and shows;
// the browser still logs the status.
function isRefusedCommand(m) {
  return /\/rpc\//.test(m.location().url ?? '') && /Failed to load resource: the server responded with a status of 4\d\d/.test(m.text());
}

// Starts chromium; `label` prefixes the messages. `allowForbidden` also lets 403 answers pass as
// console lines (a test that opens the page with a wrong token on purpose).
export async function startBrowser(label, { allowForbidden = false } = {}) {
  if (!existsSync(CHROMIUM)) {
    console.error(`${label}: no se encuentra chromium en ${CHROMIUM}`);
    process.exit(1);
  }
  const userDataDir = mkdtempSync(join(tmpdir(), `lumivale-${label.replace(/\W+/g, '-')}-`));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--font-render-hinting=none',
    ],
    locale: 'es-ES',
    timezoneId: 'Europe/Madrid',
    viewport: { width: 1440, height: 900 },
    deviceScaleFactor: 1,
  });
  await context.addInitScript({ path: FREEZE });

  const results = [];
  const problems = [];

  const watch = (page) => {
    page.on('pageerror', (e) => problems.push(`error de página: ${e.message}`));
    page.on('console', (m) => {
      if (m.type() !== 'error' || isRefusedCommand(m)) return;
      if (allowForbidden && /Failed to load resource: the server responded with a status of 403/.test(m.text())) return;
      problems.push(`consola: ${m.text()}`);
    });
  };

  const step = async (name, fn) => {
    try {
      await fn();
      results.push([name, true]);
      console.log(`  ok    ${name}`);
    } catch (e) {
      results.push([name, false]);
      console.log(`  FALLO ${name}\n        ${String(e?.message ?? e).split('\n').join('\n        ')}`);
    }
  };

  // Closes the browser (then runs `afterClose`), adds the page and console errors as the last
  // result, prints the tally and ends the process with its status.
  const finish = async (afterClose = async () => {}) => {
    await context.close();
    rmSync(userDataDir, { recursive: true, force: true });
    await afterClose();
    if (problems.length) {
      results.push(['sin errores de página ni de consola', false]);
      for (const p of problems) console.log(`  FALLO ${p}`);
    } else {
      results.push(['sin errores de página ni de consola', true]);
    }
    const passed = results.filter(([, ok]) => ok).length;
    const failed = results.length - passed;
    console.log(`${passed} passed, ${failed} failed`);
    process.exit(failed ? 1 : 0);
  };

  return { context, watch, step, finish };
}

// One command to the development host outside the page, as another window of the program would
// send it: the answer's data, or an error naming the command and the host's error record.
export function hostRpc(url, token) {
  return async (cmd, args) => {
    const response = await fetch(`${url.origin}/rpc/${encodeURIComponent(token)}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ cmd, args }),
    });
    const body = await response.json();
    if (!body.ok) throw new Error(`${cmd}: ${JSON.stringify(body.error)}`);
    return body.data;
  };
}
