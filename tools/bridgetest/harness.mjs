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
    script = execFileSync(exe, [`secret=${secret}`, "windowId=7", "locale=en", "dir=ltr"], { encoding: "utf8" });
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

// The stand-in for WebKit's script-message handler "velk".
const stub = `window.__posted = [];
window.webkit = { messageHandlers: { velk: { postMessage(text) { window.__posted.push(text); } } } };`;

// A fresh page showing `html` at http://bridge.test/, with the bridge script at document start.
// `before` scripts run before it (to take a web API away), `after` scripts
// after it (as the program's own document-start scripts do). The dom-ready
// message is taken. Returns the page, the errors it threw and a close.
export async function open(browser, { html = "<p>page</p>", before = [], after = [] } = {}) {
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
  return { page, errors, docSecret, close: () => context.close() };
}

// The document's own secret, by page, as its first message handed it over.
const docSecrets = new WeakMap();

// Takes the document's first message: the window's secret, then the
// secret the document made for itself, which its later messages carry.
// Returns that secret.
export async function introduced(page) {
  const texts = await page.evaluate(() => window.__posted.splice(0, 1));
  assert.equal(texts.length, 1, "a document introduces itself first");
  assert.ok(texts[0].startsWith(secret), `the introduction lacks the window's secret: ${texts[0]}`);
  const hello = JSON.parse(texts[0].slice(secret.length));
  assert.equal(hello.t, "hello");
  assert.match(hello.s, /^[A-Z2-7]{26}$/);
  docSecrets.set(page, hello.s);
  return hello.s;
}

// The messages the page posted since the last look, each checked for the
// document's secret and parsed.
export async function posted(page) {
  const texts = await page.evaluate(() => window.__posted.splice(0));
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

// Hands the page a batch of program messages, as the program's evaluation does.
// (The program hands JSON text; an object stands for what it parses to.)
export function receive(page, batch) {
  return page.evaluate((b) => window.__velk.receive(b), batch);
}

// Lets the page run the tasks already queued (timers of delay 0).
export function settle(page) {
  return page.evaluate(() => new Promise((resolve) => setTimeout(() => setTimeout(resolve))));
}
