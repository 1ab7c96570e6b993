// Renders the SVG conformance corpus with both reference renderers, once,
// into PNGs that are committed beside it, so that the tests need neither:
//
//   (cd tools/svgref && npm ci) && node tools/svgref/render.mjs
//
// For every corpus/<name>.svg: oracle/<name>.rsvg.png by rsvg-convert
// (librsvg2-bin) and oracle/<name>.resvg.png by @resvg/resvg-js (pinned by
// package-lock.json), both at the document's own width and height and with
// black as the current colour (both renderers' default), and
// oracle/manifest.txt listing "<name> <width> <height>" for the tests.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Resvg } from '@resvg/resvg-js';

const here = dirname(fileURLToPath(import.meta.url));
const testdata = join(here, '..', '..', 'velk', 'internal', 'svg', 'svgtest', 'testdata');
const corpus = join(testdata, 'corpus');
const oracle = join(testdata, 'oracle');
mkdirSync(oracle, { recursive: true });

// The root's width and height in pixels (the corpus writes plain numbers).
function size(text) {
  const root = text.match(/<svg\b[^>]*>/)[0];
  const num = (name) => {
    const m = root.match(new RegExp(`\\s${name}="([0-9.]+)(px)?"`));
    return m ? Math.round(Number(m[1])) : 0;
  };
  const w = num('width'), h = num('height');
  if (!w || !h) throw new Error('corpus files give width and height in pixels');
  return [w, h];
}

const lines = [];
for (const file of readdirSync(corpus).filter((f) => f.endsWith('.svg')).sort()) {
  const name = file.slice(0, -4);
  const text = readFileSync(join(corpus, file), 'utf8');
  const [w, h] = size(text);
  execFileSync('rsvg-convert', ['-w', String(w), '-h', String(h), '-o', join(oracle, `${name}.rsvg.png`), join(corpus, file)]);
  const png = new Resvg(text, { fitTo: { mode: 'width', value: w }, font: { loadSystemFonts: false } }).render().asPng();
  writeFileSync(join(oracle, `${name}.resvg.png`), png);
  lines.push(`${name} ${w} ${h}`);
}
writeFileSync(join(oracle, 'manifest.txt'), lines.join('\n') + '\n');
console.log(`svgref: ${lines.length} documents rendered by rsvg-convert and resvg`);
