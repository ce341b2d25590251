// Body of an async function the window test has the program run in the loaded page, in a script
// world of its own (the page's scripts neither see nor reach it). It reports how the page is
// drawn: the style sheets' rules, the computed font of the body and of the navigation list, the
// fonts that loaded, and the media type each kind of embedded file is served with. Only facts
// about styles and files, never anything the user typed or stored.
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
const deadline = Date.now() + 20000;
// The front end renders after its first command has been answered; the placeholder page has no
// script and nothing to wait for.
if (document.querySelector('script[type="module"]')) {
  while (!document.querySelector('nav li') && Date.now() < deadline) await pause(100);
}
// A face starts loading when a drawn text first needs it, and under "font-display: swap" it reads
// as "error" until its file has arrived: wait until two frames in a row need no more fonts.
for (let quiet = 0; quiet < 2 && Date.now() < deadline; ) {
  await frame();
  await document.fonts.ready;
  quiet = document.fonts.status === 'loaded' ? quiet + 1 : 0;
}

let rules = 0;
let unreadableSheets = 0;
const fontFiles = [];
for (const sheet of document.styleSheets) {
  let list;
  try {
    list = sheet.cssRules;
  } catch (e) {
    unreadableSheets += 1;
    continue;
  }
  rules += list.length;
  for (const rule of list) {
    if (rule.type !== CSSRule.FONT_FACE_RULE) continue;
    for (const m of rule.style.getPropertyValue('src').matchAll(/url\("?([^")]+)"?\)/g)) fontFiles.push(m[1]);
  }
}

const style = (selector) => {
  const el = document.querySelector(selector);
  return el ? getComputedStyle(el) : null;
};
const body = style('body');
const navItem = style('nav li');
const loadedFaces = new Set();
const failedFaces = [];
for (const face of document.fonts) {
  const family = face.family.replace(/^["']|["']$/g, '');
  if (face.status === 'loaded') loadedFaces.add(family);
  if (face.status === 'error') failedFaces.push(`${family} ${face.weight} ${face.unicodeRange}`);
}

// The media type of one file of each kind, as the page's origin serves it.
const served = {};
const fetchType = async (kind, url) => {
  if (!url) return;
  try {
    const answer = await fetch(url);
    served[kind] = { status: answer.status, type: answer.headers.get('content-type') };
  } catch (e) {
    served[kind] = { error: String(e) };
  }
};
await fetchType('html', '/');
await fetchType('js', document.querySelector('script[type="module"]')?.src);
await fetchType('css', document.querySelector('link[rel="stylesheet"]')?.href);
await fetchType('svg', document.querySelector('link[rel="icon"]')?.href);
await fetchType('woff2', fontFiles.find((f) => f.endsWith('.woff2')));
await fetchType('woff', fontFiles.find((f) => f.endsWith('.woff')));

// The page icon decodes as an image only when it is served as SVG.
let icon = null;
const iconHref = document.querySelector('link[rel="icon"]')?.href;
if (iconHref) {
  const img = new Image();
  img.src = iconHref;
  try {
    await img.decode();
    icon = { width: img.naturalWidth, height: img.naturalHeight };
  } catch (e) {
    icon = { error: String(e) };
  }
}

return JSON.stringify({
  url: location.href,
  styleSheets: document.styleSheets.length,
  cssRules: rules,
  unreadableSheets,
  bodyFontFamily: body ? body.fontFamily : null,
  bodyBackground: body ? body.backgroundColor : null,
  navItem: navItem ? { listStyleType: navItem.listStyleType, display: navItem.display } : null,
  brandFontReady: document.fonts.check('16px "IBM Plex Sans"'),
  loadedFaces: [...loadedFaces].sort(),
  failedFaces,
  rootChildren: document.getElementById('root')?.childElementCount ?? 0,
  served,
  icon,
});
