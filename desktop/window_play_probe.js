// Body of an async function the window test has the program run in the loaded page, in a script
// world of its own, with one argument: `page`, an address of the application's own origin (the
// editor of one edit list whose session has its proxies). On a load of any other page it opens
// that address; on the editor it presses "Reproducir" as the user does and answers once the
// preview's video has played on by more than half a second with a decoded picture, or with the
// step where it stopped and the video element's state. It reads nothing the user stored.
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const deadline = Date.now() + 120000;
const answer = (step, extra = {}) => JSON.stringify({ reproduccion: step, ...extra });

const target = new URL(page, location.origin);
if (target.origin !== location.origin || !page.startsWith('/')) return answer('direccion-ajena');
if (location.pathname !== target.pathname) {
  location.assign(target.pathname + target.search);
  return answer('abriendo');
}

const playButton = () =>
  [...document.querySelectorAll('.vz-transport button')].find((b) => b.textContent.trim() === 'Reproducir' && !b.disabled) ??
  null;
const video = () => [...document.querySelectorAll('video.vz-layer__video')].find((v) => v.currentSrc || v.src) ?? null;
const state = (v) => ({
  listo: v ? v.readyState : -1,
  red: v ? v.networkState : -1,
  error: v?.error ? v.error.code : null,
  t: v ? v.currentTime : null,
});

// The proxy is loaded far enough to show its first picture.
while (!(playButton() && video() && video().readyState >= 2) && Date.now() < deadline) await pause(100);
if (!playButton()) return answer('sin-editor');
if (!video() || video().readyState < 2) return answer('sin-imagen', state(video()));

const v = video();
const from = v.currentTime;
playButton().click();
while (!(v.currentTime > from + 0.5 && !v.paused) && !v.error && Date.now() < deadline) await pause(100);
if (v.error || v.currentTime <= from + 0.5) return answer('quieto', state(v));
return answer('avanza', { desde: from, hasta: v.currentTime, ancho: v.videoWidth, alto: v.videoHeight });
