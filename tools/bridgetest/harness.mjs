// What the browser tests of the page bridge share: headless Chromium driven
// by playwright-core, and pages that load the very script a window installs
// (printed by the bridge-script program) under a stand-in for WebKit's
// message handler that records what the page posts.
//
// CTest runs `node --test` here with VELK_BRIDGE_SCRIPT (the built
// bridge-script program) and VELK_CHROMIUM (Debian's chromium); ./dev test
// installs both and runs `npm ci` in this folder.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";

export const secret = "bridge-test-secret";
// The name of the window's message handler, which only the bridge script is told.
export const handler = "velkBridgeTestHandler";
export const origin = "http://bridge.test/";

const howToFix = "./dev test installs chromium and runs npm ci in tools/bridgetest";

function program(name, what) {
  const path = process.env[name];
  if (!path) throw new Error(`bridgetest: ${name} is not set: it names ${what} (CTest sets it; ${howToFix})`);
  if (!existsSync(path)) throw new Error(`bridgetest: ${name}=${path} does not exist (${howToFix})`);
  return path;
}

// The bridge script of a window with id 7 in English, left to right.
let script = null;
function bridgeScript() {
  if (script === null) {
    const exe = program("VELK_BRIDGE_SCRIPT", "the built bridge-script program");
    script = execFileSync(exe, [`secret=${secret}`, `handler=${handler}`, "windowId=7", "locale=en", "dir=ltr"], { encoding: "utf8" });
  }
  return script;
}

// Starts headless Chromium; fails with what to do when it or playwright-core
// is missing.
export async function launch() {
  const chromiumPath = program("VELK_CHROMIUM", "the chromium executable");
  let playwright;
  try {
    playwright = await import("playwright-core");
  } catch (err) {
    throw new Error(`bridgetest: playwright-core is not installed (${howToFix}): ${err.message}`);
  }
  return playwright.chromium.launch({ executablePath: chromiumPath, headless: true });
}

// The stand-in for WebKit's script-message handler of the window: it keeps the
// texts where the page cannot reach them, as WebKit does, and hands them to
// the test as hex (window.__take), so that the texts pass through none of
// the page's code on their way, whatever the page replaced.
const stub = `(() => {
  const texts = [];
  let n = 0;
  let taken = 0;
  const charCode = String.prototype.charCodeAt;
  const apply = Reflect.apply;
  const digits = "0123456789abcdef";
  const hex = (s) => {
    let out = "";
    for (let i = 0; i < s.length; i++) {
      const c = apply(charCode, s, [i]);
      out += digits[(c >> 12) & 15] + digits[(c >> 8) & 15] + digits[(c >> 4) & 15] + digits[c & 15];
    }
    return out;
  };
  window.webkit = { messageHandlers: { ${handler}: { postMessage(text) { texts[n++] = String(text); } } } };
  Object.defineProperty(window, "__take", { value: (count) => {
    let out = "";
    const end = count === undefined ? n : Math.min(n, taken + count);
    for (; taken < end; taken++) out += hex(texts[taken]) + ",";
    return out;
  } });
})();`;

// The texts the page posted and the test has not taken yet (at most `count`).
async function take(page, count) {
  const hex = await page.evaluate((c) => window.__take(c), count);
  return hex.split(",").slice(0, -1).map((h) => {
    let s = "";
    for (let i = 0; i < h.length; i += 4) s += String.fromCharCode(parseInt(h.slice(i, i + 4), 16));
    return s;
  });
}

// The longest call the program takes, and its answers to an introduction
// (as velk::trustMessage writes them): the document's calls run, or not.
export const maxCall = 64 << 20;
export const tooLong = `velk: the call is longer than ${maxCall} bytes`;
export const untrusted =
  "velk: this page may not call the program's methods: add its origin to PageOptions.TrustedOrigins";
export const trustedAnswer = { t: "trust", ok: true, max: maxCall, e: tooLong };
export const untrustedAnswer = { t: "trust", ok: false, e: untrusted };

// A fresh page showing `html` at http://bridge.test/, with the bridge script at document start.
// `before` scripts run before it (to take a web API away), `after` scripts
// after it (as the program's own document-start scripts do). The dom-ready
// message is taken, and the program's answer to the introduction, `trust`
// (the trusted one unless given; null for none), handed over. Returns the
// page, the errors it threw and a close.
export async function open(browser, { html = "<p>page</p>", before = [], after = [], trust = trustedAnswer } = {}) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (err) => errors.push(err.message));
  await page.addInitScript(stub);
  for (const s of before) await page.addInitScript(s);
  await page.addInitScript(bridgeScript());
  for (const s of after) await page.addInitScript(s);
  await page.route(origin, (route) => route.fulfill({ contentType: "text/html; charset=utf-8", body: html }));
  await page.goto(origin);
  const docSecret = await introduced(page);
  assert.deepEqual(await posted(page), [{ t: "dom-ready" }], "a page posts dom-ready once on loading");
  if (trust !== null) await receive(page, [trust]);
  return { page, errors, docSecret, close: () => context.close() };
}

// The document's own secret and the key of its batches, by page, as its
// first message handed them over.
const docSecrets = new WeakMap();
const batchKeys = new WeakMap();

// Takes the document's first message: the window's secret, then the
// secret the document made for itself, which its later messages carry, and
// the key the program's batches for it must carry. Returns that secret.
export async function introduced(page) {
  const texts = await take(page, 1);
  assert.equal(texts.length, 1, "a document introduces itself first");
  assert.ok(texts[0].startsWith(secret), `the introduction lacks the window's secret: ${texts[0]}`);
  const hello = JSON.parse(texts[0].slice(secret.length));
  assert.deepEqual(Object.keys(hello), ["t", "s", "r"]);
  assert.equal(hello.t, "hello");
  assert.match(hello.s, /^[A-Z2-7]{26}$/);
  assert.match(hello.r, /^[A-Z2-7]{26}$/);
  assert.notEqual(hello.r, hello.s);
  docSecrets.set(page, hello.s);
  batchKeys.set(page, hello.r);
  return hello.s;
}

// The key the program's batches for the page's current document carry.
export function batchKey(page) {
  return batchKeys.get(page);
}

// The program's evaluation of a batch for the document of `key`: the key,
// then the messages as JSON text in a quoted script string.
export function batchScript(key, messages) {
  const text = JSON.stringify(messages).replace(/[\\'\n\r\u2028\u2029]/g,
    (c) => ({ "\\": "\\\\", "'": "\\'", "\n": "\\n", "\r": "\\r", "\u2028": "\\u2028", "\u2029": "\\u2029" })[c]);
  return `__velk.receive('${key}','${text}')`;
}

// The messages the page posted since the last look, each checked for the
// document's secret and parsed.
export async function posted(page) {
  const texts = await take(page);
  const own = docSecrets.get(page);
  return texts.map((text) => {
    assert.ok(own && text.startsWith(own), `a message without the document's secret: ${text}`);
    return JSON.parse(text.slice(own.length));
  });
}

// Runs `text` in the page as the program's evaluation of a batch is run.
export function evaluate(page, text) {
  return page.evaluate(text);
}

// Hands the page's current document a batch of program messages (one or a
// list) as the program's evaluation does.
export function receive(page, batch) {
  return page.evaluate(batchScript(batchKey(page), Array.isArray(batch) ? batch : [batch]));
}

// Lets the page run the tasks already queued (timers of delay 0).
export function settle(page) {
  return page.evaluate(() => new Promise((resolve) => setTimeout(() => setTimeout(resolve))));
}
