// @xterm/headless on the terminal benchmark's bytes, for bench/vt_bench.cpp
// (which runs it when Node and the package are there):
//
//   node --expose-gc tools/vtref/bench.mjs stream <file> <cols> <rows> <runs>
//   node --expose-gc tools/vtref/bench.mjs scrollback <plain|styled> <lines>
//
// stream feeds the file in 65,536-byte writes and prints {"nsPerRun":...},
// the best of <runs>; scrollback writes the benchmark's log lines into an
// 80x24 terminal keeping them all and prints {"bytesPerLine":...}, the
// growth of the JavaScript heap (and array buffers) per line.
import fs from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
let Terminal;
try {
  ({ Terminal } = require('@xterm/headless'));
} catch {
  console.error('bench.mjs: @xterm/headless is not installed (npm ci in tools/vtref)');
  process.exit(2);
}

function write(term, data) {
  return new Promise((resolve) => term.write(data, resolve));
}

async function stream(file, cols, rows, runs) {
  const bytes = new Uint8Array(fs.readFileSync(file));
  let best = Infinity;
  for (let r = 0; r < runs; r++) {
    const term = new Terminal({ cols, rows, allowProposedApi: true });
    const t0 = process.hrtime.bigint();
    for (let off = 0; off < bytes.length; off += 65536) {
      term.write(bytes.subarray(off, Math.min(off + 65536, bytes.length)));
    }
    await write(term, '');
    const ns = Number(process.hrtime.bigint() - t0);
    best = Math.min(best, ns);
    term.dispose();
  }
  console.log(JSON.stringify({ nsPerRun: best }));
}

function used() {
  global.gc?.();
  const m = process.memoryUsage();
  return m.heapUsed + m.arrayBuffers;
}

async function scrollback(kind, lines) {
  const before = used();
  const term = new Terminal({ cols: 80, rows: 24, scrollback: lines + 24, allowProposedApi: true });
  const enc = new TextEncoder();
  let batch = '';
  for (let i = 0; i < lines; i++) {
    batch += kind === 'styled'
      ? `\x1b[32m${i}\x1b[0m \x1b[1mINFO\x1b[0m some log text of moderate length here\r\n`
      : `${i} INFO some log text of a moderate length, seventy or so columns wide\r\n`;
    if (batch.length > 60000) {
      await write(term, enc.encode(batch));
      batch = '';
    }
  }
  await write(term, enc.encode(batch));
  const after = used();
  console.log(JSON.stringify({ bytesPerLine: (after - before) / lines }));
  term.dispose();
}

const [mode, ...args] = process.argv.slice(2);
if (mode === 'stream') await stream(args[0], Number(args[1]), Number(args[2]), Number(args[3] ?? 3));
else if (mode === 'scrollback') await scrollback(args[0], Number(args[1]));
else {
  console.error('usage: bench.mjs stream <file> <cols> <rows> <runs> | scrollback <plain|styled> <lines>');
  process.exit(1);
}
