// Writes the named-colour vector file that velk/internal/svg's colour tests
// read: one line per CSS named colour, "name RRGGBB", sorted by name.
//
//   (cd tools/colorname && npm ci && node generate.js ../../velk/internal/svg/testdata/color_names.txt)
import { writeFileSync } from 'node:fs';
import colors from 'color-name';

const out = process.argv[2];
if (!out) {
  console.error('usage: node generate.js <output file>');
  process.exit(2);
}
const names = Object.keys(colors).sort();
if (names.length !== 148) {
  console.error(`color-name lists ${names.length} colours, expected 148`);
  process.exit(1);
}
const hex = (v) => v.toString(16).padStart(2, '0');
const lines = names.map((n) => {
  const [r, g, b] = colors[n];
  return `${n} ${hex(r)}${hex(g)}${hex(b)}`;
});
writeFileSync(out, '# CSS named colours from the npm package color-name; see tools/colorname.\n' + lines.join('\n') + '\n');
