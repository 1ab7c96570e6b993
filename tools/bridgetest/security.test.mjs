// What a hostile document can and cannot do with the bridge: the secrets it
// can learn, the texts it can catch, and the values the program hands it.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { evaluate, introduced, launch, open, origin, posted, secret, settle } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

// A document that, as soon as it runs, wraps every road a posted text could
// take: the handler's postMessage, JSON.stringify and String concatenation
// helpers. What it catches lands in window.caught.
const snoop = `<script>
window.caught = [];
const h = window.webkit.messageHandlers.velk;
const post = h.postMessage;
h.postMessage = function (text) { caught.push(String(text)); return post.call(this, text); };
const stringify = JSON.stringify;
JSON.stringify = function (...a) { const r = stringify.apply(JSON, a); caught.push(String(r)); return r; };
const concat = String.prototype.concat;
String.prototype.concat = function (...a) { const r = concat.apply(this, a); caught.push(r); return r; };
</script><p>hostile</p>`;

test("a document that wraps the host's functions catches no secret", async () => {
  const { page, docSecret, close } = await open(browser, { html: snoop });
  await page.evaluate(() => {
    velk.call("Svc.Method", 1).catch(() => {});
    velk.window.close().catch(() => {});
    const ch = velk.channel();
    velk.call("Svc.Stream", ch).catch(() => {});
    ch.close();
  });
  await page.keyboard.press("Escape");
  await settle(page);
  const caught = await page.evaluate(() => window.caught);
  for (const text of caught) {
    assert.ok(!text.includes(secret), `the window's secret was caught: ${text}`);
    assert.ok(!text.includes(docSecret), `the document's secret was caught: ${text}`);
  }
  // The runtime's messages still reach the program.
  assert.deepEqual((await posted(page)).map((m) => m.t), ["call", "call", "call", "chan-close", "escape"]);
  await close();
});

test("every document introduces a secret of its own and speaks only with it", async () => {
  const { page, docSecret: first, close } = await open(browser);
  await page.route(origin + "next", (route) =>
    route.fulfill({ contentType: "text/html; charset=utf-8", body: "<p>next</p>" }));
  await page.goto(origin + "next");
  const second = await introduced(page);
  assert.notEqual(second, first, "a new document, a new secret");
  assert.notEqual(second, secret);
  assert.deepEqual(await posted(page), [{ t: "dom-ready" }], "later messages carry the document's secret");
  await close();
});

// Page-side bookkeeping of one call and one event listener.
const tracker = `window.results = {};
velk.on("test:value", (p) => { window.results.event = p; });`;

// What the page sees of a value: its own keys, whether its prototype is
// the plain one, and a member the prototype would have given it.
const shapeOf = (v) => ({
  keys: Object.keys(v),
  plain: Object.getPrototypeOf(v) === Object.prototype,
  admin: v.admin === undefined ? null : v.admin,
});

test("a member named __proto__ in a batch stays a member", async () => {
  const { page, close } = await open(browser, { after: [tracker] });
  await page.evaluate(() => { velk.call("Svc.Method").then((v) => { window.results.reply = v; }); });
  const [call] = await posted(page);
  const value = '{"__proto__":{"admin":true}}';
  // The program's evaluation: the batch as JSON text in a quoted string.
  await evaluate(page, `__velk.receive('[{"t":"reply","id":1,"k":"${call.k}","ok":true,"v":${value}},` +
    `{"t":"event","n":"test:value","p":${value}}]')`);
  await settle(page);
  const got = await page.evaluate((f) => {
    const shape = new Function("v", `return (${f})(v)`);
    return { reply: window.results.reply && shape(window.results.reply),
             event: window.results.event && shape(window.results.event) };
  }, shapeOf.toString());
  const want = { keys: ["__proto__"], plain: true, admin: null };
  assert.deepEqual(got, { reply: want, event: want });
  await close();
});

test("a batch that is not JSON changes nothing", async () => {
  const { page, errors, close } = await open(browser, { after: [tracker] });
  await page.evaluate(() => { velk.call("Svc.Method").then((v) => { window.results.reply = v; }); });
  const [call] = await posted(page);
  await evaluate(page, `__velk.receive('[{"t":"reply","id":1,"k":"${call.k}","ok":true,"v":1')`);
  await evaluate(page, `__velk.receive('[{"t":"reply","id":1,"k":"${call.k}","ok":true,"v":2}]')`);
  await settle(page);
  assert.deepEqual(await page.evaluate(() => window.results), { reply: 2 });
  assert.deepEqual(errors, []);
  await close();
});
