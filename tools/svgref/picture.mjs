// Writes the conformance corpus's large picture: 1024 × 1024 with about
// 5,000 paths (fills, strokes, curves, groups with opacity, a few
// gradients), from a fixed seed so that the file never changes.
//
//   node tools/svgref/picture.mjs > velk/internal/svg/svgtest/testdata/corpus/picture-5000.svg
let seed = 20261213;
const rnd = () => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
};
const n = (v) => Math.round(v * 10) / 10;
const color = () => '#' + Math.floor(rnd() * 0xffffff).toString(16).padStart(6, '0');
const out = [];
out.push('<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024" viewBox="0 0 1024 1024">');
out.push('<defs>');
for (let i = 0; i < 8; i++) {
  out.push(`<linearGradient id="l${i}" x1="0" y1="0" x2="${n(rnd())}" y2="1"><stop offset="0" stop-color="${color()}"/><stop offset="1" stop-color="${color()}"/></linearGradient>`);
  out.push(`<radialGradient id="r${i}" fx="${n(0.3 + rnd() * 0.4)}" fy="${n(0.3 + rnd() * 0.4)}"><stop offset="0" stop-color="${color()}"/><stop offset="1" stop-color="${color()}" stop-opacity="0.6"/></radialGradient>`);
}
out.push('</defs>');
out.push('<rect width="1024" height="1024" fill="#f4f1ea"/>');
let paths = 0;
for (let g = 0; g < 100; g++) {
  const gx = (g % 10) * 102.4, gy = Math.floor(g / 10) * 102.4;
  const op = g % 7 === 0 ? ` opacity="${n(0.5 + rnd() * 0.4)}"` : '';
  out.push(`<g transform="translate(${n(gx)} ${n(gy)}) rotate(${n(rnd() * 20 - 10)} 51 51)"${op}>`);
  for (let i = 0; i < 50; i++) {
    const x = n(rnd() * 96), y = n(rnd() * 96);
    const kind = Math.floor(rnd() * 4);
    let d;
    if (kind === 0) {
      d = `M${x} ${y}l${n(rnd() * 20 - 10)} ${n(rnd() * 20 - 10)}l${n(rnd() * 20 - 10)} ${n(rnd() * 20 - 10)}z`;
    } else if (kind === 1) {
      d = `M${x} ${y}c${n(rnd() * 30 - 15)} ${n(rnd() * 30 - 15)} ${n(rnd() * 30 - 15)} ${n(rnd() * 30 - 15)} ${n(rnd() * 30 - 15)} ${n(rnd() * 30 - 15)}`;
    } else if (kind === 2) {
      d = `M${x} ${y}q${n(rnd() * 20)} ${n(rnd() * -20)} ${n(rnd() * 24)} 0t${n(rnd() * 16)} 0`;
    } else {
      const r = n(2 + rnd() * 6);
      d = `M${x} ${y}a${r} ${r} 0 1 0 ${n(r * 2)} 0a${r} ${r} 0 1 0 ${n(-r * 2)} 0z`;
    }
    const fill = rnd() < 0.1 ? `url(#${rnd() < 0.5 ? 'l' : 'r'}${Math.floor(rnd() * 8)})` : kind === 1 || kind === 2 ? 'none' : color();
    const stroke = fill === 'none' || rnd() < 0.3 ? ` stroke="${color()}" stroke-width="${n(0.5 + rnd() * 3)}"${rnd() < 0.5 ? ' stroke-linecap="round" stroke-linejoin="round"' : ''}` : '';
    out.push(`<path d="${d}" fill="${fill}"${stroke}/>`);
    paths++;
  }
  out.push('</g>');
}
out.push('</svg>');
process.stdout.write(out.join('\n') + '\n');
process.stderr.write(`picture: ${paths} paths\n`);
