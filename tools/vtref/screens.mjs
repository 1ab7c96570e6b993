// Writes @xterm/headless's screens of the emulator's corpus as JSON, for the
// stand-in's oracle test (run by hand; the output is committed):
//
//   npm install @xterm/headless@6.0.0   (in a scratch folder, NODE_PATH to it)
//   node tools/vtref/screens.mjs velk/plugins/terminal/internal/standin/testdata
//
// For each corpus/<name>.vt it writes xterm/<name>.json: the rows' text with
// trailing blanks trimmed, the rows' attribute runs ("from-to:token", where a
// token is b i u r s for bold, italic, underline, reverse and strike, then
// f<colour> and g<colour>; a colour is a palette index or #r,g,b; blank cells
// carry their background only) and the cursor.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { Terminal } = require('@xterm/headless');

const dir = process.argv[2] ?? 'velk/plugins/terminal/internal/standin/testdata';
const corpus = path.join(dir, 'corpus');
const out = path.join(dir, 'xterm');
fs.mkdirSync(out, { recursive: true });

function color(cell, fg) {
  const isDefault = fg ? cell.isFgDefault() : cell.isBgDefault();
  if (isDefault) return '';
  const v = fg ? cell.getFgColor() : cell.getBgColor();
  const rgb = fg ? cell.isFgRGB() : cell.isBgRGB();
  if (rgb) return `#${(v >> 16) & 255},${(v >> 8) & 255},${v & 255}`;
  return String(v);
}

function runs(tokens) {
  let s = '';
  let i = 0;
  while (i < tokens.length) {
    let j = i;
    while (j < tokens.length && tokens[j] === tokens[i]) j++;
    if (tokens[i] !== '') s += `${i}-${j - 1}:${tokens[i]} `;
    i = j;
  }
  return s;
}

async function screen(bytes) {
  const t = new Terminal({ cols: 80, rows: 24, allowProposedApi: true, scrollback: 1000 });
  await new Promise((resolve) => t.write(bytes, resolve));
  const b = t.buffer.active;
  const text = [];
  const attrs = [];
  const cell = b.getNullCell();
  for (let y = 0; y < 24; y++) {
    const line = b.getLine(b.baseY + y);
    let s = '';
    const tokens = [];
    for (let x = 0; x < 80; x++) {
      line.getCell(x, cell);
      if (cell.getWidth() === 0) continue; // the right half of a wide cell
      const chars = cell.getChars();
      s += chars === '' ? ' ' : chars;
      if (chars === '' || chars === ' ') {
        tokens.push(color(cell, false) === '' ? '' : 'g' + color(cell, false));
        continue;
      }
      let tk = '';
      if (cell.isBold()) tk += 'b';
      if (cell.isItalic()) tk += 'i';
      if (cell.isUnderline()) tk += 'u';
      if (cell.isInverse()) tk += 'r';
      if (cell.isStrikethrough()) tk += 's';
      const fg = color(cell, true);
      const bg = color(cell, false);
      if (fg !== '') tk += 'f' + fg;
      if (bg !== '') tk += 'g' + bg;
      tokens.push(tk);
    }
    text.push(s.replace(/ +$/, ''));
    attrs.push(runs(tokens));
  }
  const result = { text, attrs, cx: b.cursorX, cy: b.cursorY };
  t.dispose();
  return result;
}

for (const name of fs.readdirSync(corpus).filter((n) => n.endsWith('.vt')).sort()) {
  const bytes = new Uint8Array(fs.readFileSync(path.join(corpus, name)));
  const s = await screen(bytes);
  fs.writeFileSync(path.join(out, name.replace(/\.vt$/, '.json')), JSON.stringify(s, null, 1) + '\n');
}
