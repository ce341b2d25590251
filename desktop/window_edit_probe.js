// Body of an async function the window test has the program run in the loaded page, in a script
// world of its own, with one argument: `page`, an address of the application's own origin (the
// editor of one edit list). On a load of any other page it opens that address; on the editor it
// makes one edit as the user does (the cursor three seconds on with Shift+Right, then a click on
// "Dividir") and answers once the click has been handled. It reads nothing the user stored and
// reports only which step it reached.
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
const deadline = Date.now() + 120000;
const answer = (step) => JSON.stringify({ edicion: step });

const target = new URL(page, location.origin);
if (target.origin !== location.origin || !page.startsWith('/')) return answer('direccion-ajena');
if (location.pathname !== target.pathname) {
  location.assign(target.pathname + target.search);
  return answer('abriendo');
}

const tool = (label) => {
  const bar = document.querySelector('[role="toolbar"][aria-label="Herramientas de edición"]');
  if (!bar) return null;
  return [...bar.querySelectorAll('button')].find((b) => b.textContent.trim() === label && !b.disabled) ?? null;
};
const editor = () => document.querySelector('.vz-editor');
const clock = () => document.querySelector('.vz-editor .vz-time')?.textContent ?? '';
// The editor has loaded its list and nothing is pending when it reads "Guardado".
const settled = () => document.querySelector('.vz-save-state')?.getAttribute('data-state') === 'saved';
while (!(tool('Dividir') && editor() && settled()) && Date.now() < deadline) await pause(100);
if (!tool('Dividir') || !editor()) return answer('sin-editor');

// Three seconds on, one key press at a time (each one moves from where the last one left it).
const start = clock();
for (let k = 0; k < 3; k++) {
  const before = clock();
  editor().dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', shiftKey: true, bubbles: true, cancelable: true }));
  while (clock() === before && Date.now() < deadline) await frame();
}
if (clock() === start) return answer('cursor-quieto');

tool('Dividir').click();
await frame();
return answer(settled() ? 'sin-cambios' : 'hecha');
