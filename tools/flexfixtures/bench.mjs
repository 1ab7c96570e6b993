// Times Yoga on a tree description (the format of tree.mjs) laid out cold:
// the root's width changes before every layout. Prints one JSON line,
// {"nsPerLayout": n, "layouts": k}. Run: node bench.mjs tree.json [layouts]
import fs from 'node:fs';

import { Direction } from 'yoga-layout';

import { build, newConfig } from './tree.mjs';

const [file, count = '50'] = process.argv.slice(2);
const desc = JSON.parse(fs.readFileSync(file, 'utf8'));
const config = newConfig();
const root = build(config, desc.tree);
const w = desc.w, h = desc.h;
const layouts = Number(count);
// Warm the engine and the JIT.
for (let i = 0; i < 5; i++) {
  root.setWidth(w - (i % 2));
  root.calculateLayout(undefined, undefined, Direction.LTR);
}
const t0 = process.hrtime.bigint();
for (let i = 0; i < layouts; i++) {
  root.setWidth(w - (i % 2));
  root.calculateLayout(undefined, undefined, Direction.LTR);
}
const ns = Number(process.hrtime.bigint() - t0) / layouts;
root.freeRecursive();
console.log(JSON.stringify({ nsPerLayout: ns, layouts }));
