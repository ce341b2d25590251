// The licence inventory (docs/LICENSES.md) against what the build really takes in: the CMake
// files' packages, the native sources' library headers, the front end's lock files and the font
// packages. A dependency added without its row fails here; so does a library of web/package.json
// that the settings page does not name.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

import { licenceRows } from '../src/pages/ajustes/GeneralSections';

const root = resolve(__dirname, '..', '..');
const read = (...p: string[]) => readFileSync(join(root, ...p), 'utf8');
const inventory = read('docs', 'LICENSES.md');

// Folders that hold no shipped native code of ours.
const SKIP = new Set(['web', 'node_modules', 'third_party', 'tests', 'bench', 'fuzz', 'docs', 'fonts', 'scripts', '.git']);

function walk(dir: string, pick: (name: string) => boolean, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    if (SKIP.has(name) || name.startsWith('build') || name.startsWith('.')) continue;
    const p = join(dir, name);
    if (statSync(p).isDirectory()) walk(p, pick, out);
    else if (pick(name)) out.push(p);
  }
  return out;
}

// Every cell of the "build names" column, and the lock section's package rows.
function buildNames(): Set<string> {
  const names = new Set<string>();
  for (const line of inventory.split('\n')) {
    if (!line.startsWith('|') || /^\|\s*-/.test(line)) continue;
    const cells = line.split('|').slice(1, -1).map((c) => c.trim());
    const last = cells[cells.length - 1] ?? '';
    for (const n of last.split(',')) if (n.trim()) names.add(n.trim());
  }
  return names;
}

function lockRows(): Set<string> {
  const rows = new Set<string>();
  for (const line of inventory.split('\n')) {
    const cells = line.split('|').slice(1, -1).map((c) => c.trim());
    if (cells.length === 3) rows.add(cells.join(' | '));
  }
  return rows;
}

// C and POSIX headers of the system, and folders of the system's own headers.
const SYSTEM_HEADERS = new Set([
  'unistd.h', 'fcntl.h', 'signal.h', 'poll.h', 'dirent.h', 'stdio.h', 'strings.h', 'stdlib.h', 'emmintrin.h', 'errno.h',
  'string.h', 'spawn.h', 'termios.h', 'pwd.h', 'grp.h', 'time.h', 'netdb.h', 'ifaddrs.h', 'dlfcn.h', 'pthread.h',
  'sched.h', 'limits.h', 'stdint.h', 'glob.h', 'fnmatch.h', 'locale.h', 'wchar.h', 'malloc.h', 'execinfo.h', 'cxxabi.h',
  'immintrin.h', 'x86intrin.h', 'semaphore.h', 'utime.h', 'libgen.h', 'ftw.h',
]);
const SYSTEM_FOLDERS = new Set(['sys/', 'linux/', 'arpa/', 'netinet/', 'net/', 'asm/', 'bits/']);

describe('licence inventory', () => {
  const names = buildNames();

  it('has a row for every package the CMake files look for', () => {
    const files = [join(root, 'CMakeLists.txt'), ...walk(root, (n) => n === 'CMakeLists.txt' || n.endsWith('.cmake'))];
    const wanted = new Set<string>();
    for (const f of new Set(files)) {
      const text = readFileSync(f, 'utf8').replace(/#.*$/gm, '');
      for (const m of text.matchAll(/find_package\(\s*([\w-]+)/g)) wanted.add(m[1]!);
      for (const m of text.matchAll(/pkg_check_modules\(\s*\w+([^)]*)\)/g)) {
        for (const mod of m[1]!.split(/\s+/)) if (mod && !/^[A-Z_]+$/.test(mod)) wanted.add(mod);
      }
    }
    expect(wanted.size).toBeGreaterThan(15);
    expect([...wanted].filter((w) => !names.has(w)).sort()).toEqual([]);
  });

  it('has a row for every library header the native sources include', () => {
    const sources = walk(root, (n) => n.endsWith('.cpp') || n.endsWith('.hpp'));
    const wanted = new Set<string>();
    for (const f of sources) {
      for (const m of readFileSync(f, 'utf8').matchAll(/^#include <([^>]+)>/gm)) {
        const path = m[1]!;
        const slash = path.indexOf('/');
        if (slash > 0) {
          const folder = path.slice(0, slash + 1);
          if (!SYSTEM_FOLDERS.has(folder)) wanted.add(folder);
        } else if (path.includes('.') && !SYSTEM_HEADERS.has(path)) {
          wanted.add(path);
        }
      }
    }
    expect(wanted.has('pcre2.h')).toBe(true);
    expect([...wanted].filter((w) => !names.has(w)).sort()).toEqual([]);
  });

  it('lists every package the front end ships, with the lock file\'s version and licence', () => {
    const lock = JSON.parse(read('web', 'package-lock.json')) as {
      packages: Record<string, { version?: string; license?: string; dev?: boolean; devOptional?: boolean }>;
    };
    const rows = lockRows();
    const missing: string[] = [];
    for (const [key, p] of Object.entries(lock.packages)) {
      if (!key || p.dev || p.devOptional) continue;
      const row = `${key.replace(/^node_modules\//, '').replaceAll('/node_modules/', '/')} | ${p.version} | ${p.license}`;
      if (!rows.has(row)) missing.push(row);
    }
    expect(missing).toEqual([]);
  });

  it('has a row for every direct dependency of the page and of the font packages', () => {
    const web = JSON.parse(read('web', 'package.json')) as { dependencies: Record<string, string> };
    const fonts = JSON.parse(read('fonts', 'package.json')) as { dependencies: Record<string, string> };
    const all = [...Object.keys(web.dependencies), ...Object.keys(fonts.dependencies)];
    expect(all.filter((d) => !names.has(d))).toEqual([]);
  });

  it('names every library of the page on the settings page', () => {
    const web = JSON.parse(read('web', 'package.json')) as { dependencies: Record<string, string> };
    const page = licenceRows.map((r) => r[0]).join(' · ').toLowerCase();
    const unnamed: string[] = [];
    for (const line of inventory.split('\n')) {
      const cells = line.split('|').slice(1, -1).map((c) => c.trim());
      if (cells.length !== 5) continue;
      const covers = cells[4]!.split(',').map((n) => n.trim());
      if (!covers.some((n) => n in web.dependencies)) continue;
      for (const part of cells[0]!.split(' (')[0]!.split(', ')) if (!page.includes(part.toLowerCase())) unnamed.push(part);
    }
    expect(unnamed).toEqual([]);
  });
});
