// Writes the key encoder's reference bytes from ghostty-web's ghostty-vt.wasm
// (an older libghostty-vt with the same key event, key encoder and key
// numbers) for the stand-in's key test (run by hand; the output is committed,
// and CI checks it is current when the package is installed):
//
//   (cd tools/vtref && npm ci)
//   node tools/vtref/keys.mjs [velk/plugins/terminal/internal/standin/testdata/keys-ghostty-web.json]
//
// Every key of the terminal's key table, under every modifier combination, is
// encoded with each encoder setting below, as the terminal view builds its
// events: a key with a character sends it as text unless Ctrl is held (the
// shifted character under Shift), with the unshifted character and the
// modifiers consumed by the text. Kitty settings that report event types also
// get the repeat and release of each unmodified key.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const pkg = path.join(path.dirname(fileURLToPath(import.meta.url)), 'node_modules', 'ghostty-web');
const wasmPath = path.join(pkg, 'ghostty-vt.wasm');
const version = JSON.parse(fs.readFileSync(path.join(pkg, 'package.json'), 'utf8')).version;
const out = process.argv[2] ?? 'velk/plugins/terminal/internal/standin/testdata/keys-ghostty-web.json';

const { instance } = await WebAssembly.instantiate(fs.readFileSync(wasmPath), { env: { log: () => {} } });
const w = instance.exports;
const mem = () => new DataView(w.memory.buffer);

// The key table: library key code and the key's character (0 for none).
const keys = [
  [58, 13], [120, 0], [53, 0], [64, 9], [63, 32], [68, 0], [72, 0], [71, 0], [69, 0], [74, 0], [73, 0],
  [76, 0], [77, 0], [78, 0], [75, 0],
  [46, 0x2d], [16, 0x3d], [5, 0x2c], [47, 0x2e], [50, 0x2f], [49, 0x3b], [48, 0x27], [3, 0x5b], [4, 0x5d],
  [2, 0x5c], [1, 0x60], [55, 0],
];
for (let f = 0; f < 12; f++) keys.push([121 + f, 0]);
for (let d = 0; d < 10; d++) keys.push([6 + d, 0x30 + d]);
for (let l = 0; l < 26; l++) keys.push([20 + l, 0x61 + l]);

// Shifted characters of a US layout.
const shifted = new Map([
  [0x31, 0x21], [0x32, 0x40], [0x33, 0x23], [0x34, 0x24], [0x35, 0x25], [0x36, 0x5e], [0x37, 0x26], [0x38, 0x2a],
  [0x39, 0x28], [0x30, 0x29], [0x2d, 0x5f], [0x3d, 0x2b], [0x2c, 0x3c], [0x2e, 0x3e], [0x2f, 0x3f], [0x3b, 0x3a],
  [0x27, 0x22], [0x5b, 0x7b], [0x5d, 0x7d], [0x5c, 0x7c], [0x60, 0x7e],
]);
const SHIFT = 1, CTRL = 2, ALT = 4, SUPER = 8;
const modSets = [0, SHIFT, CTRL, ALT, SHIFT | CTRL, SHIFT | ALT, CTRL | ALT, SHIFT | CTRL | ALT, SUPER];

// Encoder settings: cursor-key application mode, Alt sends ESC, modifyOtherKeys 2, kitty flags.
const settings = [
  { cursor_keys: false, alt_esc_prefix: true, modify_other_keys: false, kitty_flags: 0 },
  { cursor_keys: true, alt_esc_prefix: true, modify_other_keys: false, kitty_flags: 0 },
  { cursor_keys: false, alt_esc_prefix: false, modify_other_keys: false, kitty_flags: 0 },
  { cursor_keys: false, alt_esc_prefix: true, modify_other_keys: true, kitty_flags: 0 },
  { cursor_keys: false, alt_esc_prefix: true, modify_other_keys: false, kitty_flags: 1 },
  { cursor_keys: false, alt_esc_prefix: true, modify_other_keys: false, kitty_flags: 3 },
  { cursor_keys: false, alt_esc_prefix: true, modify_other_keys: false, kitty_flags: 31 },
];

function check(r, what) {
  if (r !== 0) throw new Error(`${what}: result ${r}`);
}

function newHandle(fn) {
  const slot = w.ghostty_wasm_alloc_opaque();
  check(fn(0, slot), fn.name);
  const h = mem().getUint32(slot, true);
  w.ghostty_wasm_free_opaque(slot);
  return h;
}

function setopt(enc, option, value) {
  const p = w.ghostty_wasm_alloc_u8();
  mem().setUint8(p, value);
  w.ghostty_key_encoder_setopt(enc, option, p);  // returns nothing in this version
  w.ghostty_wasm_free_u8(p);
}

const cap = 128;
const buf = w.ghostty_wasm_alloc_u8_array(cap);
const lenp = w.ghostty_wasm_alloc_usize();

function encode(enc, ev) {
  const e = newHandle(w.ghostty_key_event_new);
  w.ghostty_key_event_set_action(e, ev.action);
  w.ghostty_key_event_set_key(e, ev.key);
  w.ghostty_key_event_set_mods(e, ev.mods);
  w.ghostty_key_event_set_consumed_mods(e, ev.consumed);
  w.ghostty_key_event_set_composing(e, false);
  w.ghostty_key_event_set_unshifted_codepoint(e, ev.unshifted);
  let text = 0;
  const bytes = new TextEncoder().encode(ev.text);
  if (bytes.length > 0) {
    text = w.ghostty_wasm_alloc_u8_array(bytes.length);
    new Uint8Array(w.memory.buffer).set(bytes, text);
  }
  w.ghostty_key_event_set_utf8(e, text, bytes.length);
  check(w.ghostty_key_encoder_encode(enc, e, buf, cap, lenp), 'encode');
  const n = mem().getUint32(lenp, true);
  const hex = Buffer.from(new Uint8Array(w.memory.buffer, buf, n)).toString('hex');
  w.ghostty_key_event_set_utf8(e, 0, 0);
  if (text) w.ghostty_wasm_free_u8_array(text, bytes.length);
  w.ghostty_key_event_free(e);
  return hex;
}

function event(key, ch, mods, action) {
  let text = '';
  let consumed = 0;
  if (ch !== 0 && !(mods & CTRL) && !(mods & SUPER)) {
    let c = ch;
    if (mods & SHIFT) c = shifted.get(ch) ?? (ch >= 0x61 && ch <= 0x7a ? ch - 0x20 : ch);
    text = String.fromCodePoint(c);
    if (c !== ch) consumed = mods & (SHIFT | ALT);
  }
  return { action, key, mods, consumed, unshifted: ch, text };
}

const vectors = [];
settings.forEach((s, si) => {
  const enc = newHandle(w.ghostty_key_encoder_new);
  setopt(enc, 0, s.cursor_keys ? 1 : 0);
  setopt(enc, 3, s.alt_esc_prefix ? 1 : 0);
  setopt(enc, 4, s.modify_other_keys ? 1 : 0);
  setopt(enc, 5, s.kitty_flags);
  const events = [];
  for (const [key, ch] of keys) for (const mods of modSets) events.push(event(key, ch, mods, 1));
  if (s.kitty_flags & 2) for (const [key, ch] of keys) for (const action of [0, 2]) events.push(event(key, ch, 0, action));
  for (const ev of events)
    vectors.push([si, ev.action, ev.key, ev.mods, ev.consumed, ev.unshifted, ev.text, encode(enc, ev)]);
  w.ghostty_key_encoder_free(enc);
});

// One vector a line: [setting, action, key, mods, consumed mods, unshifted, text, bytes in hex].
const lines = vectors.map((v) => '    ' + JSON.stringify(v));
const json = `{\n  "source": "ghostty-web ${version}",\n  "settings": ${JSON.stringify(settings)},\n` +
             `  "vectors": [\n${lines.join(',\n')}\n  ]\n}\n`;
fs.writeFileSync(out, json);
console.log(`${vectors.length} key vectors from ghostty-web ${version} written to ${out}`);
