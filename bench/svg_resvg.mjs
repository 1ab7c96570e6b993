// Times resvg-js on the files the svg bench draws, for scale beside its
// figures (run by hand; resvg is not part of the build):
//
//   (cd tools/svgref && npm ci) && node bench/svg_resvg.mjs
//
// The twenty stroke icons and 50 Adwaita symbolic icons as 24 × 24 masks,
// and the 1024 × 1024 picture; each set drawn over and over for about a
// second, parsing once, as the C++ bench does.
import { readdirSync, readFileSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(join(root, 'tools', 'svgref', 'package.json'));
const { Resvg } = require('@resvg/resvg-js');
const corpus = join(root, 'velk', 'internal', 'svg', 'svgtest', 'testdata', 'corpus');

function walk(dir, out) {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) walk(p, out);
    else if (e.name.endsWith('-symbolic.svg')) out.push(p);
  }
  return out;
}

const icons = readdirSync(corpus).filter((f) => f.startsWith('icon-')).sort().map((f) => join(corpus, f));
const theme = '/usr/share/icons/Adwaita/scalable';
const all = existsSync(theme) ? walk(theme, []).sort() : [];
const adwaita = [];
for (let i = 0; i < all.length && adwaita.length < 50; i += 11) adwaita.push(all[i]);
const sets = [
  ['icons', icons, 24],
  ['adwaita', adwaita, 24],
  ['picture', [join(corpus, 'picture-5000.svg')], 1024],
];
for (const [name, files, size] of sets) {
  if (files.length === 0) {
    console.log(`${name}: no files`);
    continue;
  }
  const docs = files.map((f) => new Resvg(readFileSync(f), { fitTo: { mode: 'width', value: size } }));
  let draws = 0;
  const start = process.hrtime.bigint();
  let now = start;
  while (now - start < 1_000_000_000n) {
    for (const d of docs) d.render();
    draws += docs.length;
    now = process.hrtime.bigint();
  }
  console.log(`${name}: ${(Number(now - start) / 1000 / draws).toFixed(2)} µs per draw (${draws} draws)`);
}
