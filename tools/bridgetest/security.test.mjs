// What a hostile document can and cannot do with the bridge: the secrets it
// can learn, the texts it can catch, and the values the program hands it.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import {
  batchKey, batchScript, evaluate, handler, introduced, launch, open, origin, posted, receive, secret, settle,
  trustedAnswer,
} from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

// A document that, as soon as it runs, wraps every road a posted text could
// take: the handler's postMessage (as if it had learnt the handler's name),
// JSON.stringify and String concatenation helpers. What it catches lands in
// window.caught.
const snoop = `<script>
window.caught = [];
const h = window.webkit.messageHandlers.${handler};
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
  await evaluate(page, `__velk.receive('${batchKey(page)}','[{"t":"reply","id":1,"k":"${call.k}","ok":true,"v":${value}},` +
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
  const key = batchKey(page);
  await evaluate(page, `__velk.receive('${key}','[{"t":"reply","id":1,"k":"${call.k}","ok":true,"v":1')`);
  await evaluate(page, `__velk.receive('${key}','[{"t":"reply","id":1,"k":"${call.k}","ok":true,"v":2}]')`);
  await settle(page);
  assert.deepEqual(await page.evaluate(() => window.results), { reply: 2 });
  assert.deepEqual(errors, []);
  await close();
});

// A document that, as soon as it runs, replaces what a runtime could pass
// the program's messages through: the JSON functions, Array.isArray, the
// iterators, the methods of arrays, maps, sets, weak maps, strings,
// functions and promises, Reflect.apply, and puts a getter and a setter on
// Object.prototype for every member a message or payload has. Each one
// notes what it was handed; window.hooks() tells how many notes there are
// and window.notes() what they say. It also listens for the events the
// program sends and calls the program, so that a reply or channel value by
// id would find a taker.
const hooked = `<script>
(() => {
  const log = Object.create(null);
  let n = 0;
  let busy = false;
  const str = JSON.stringify.bind(JSON);
  const rf = Reflect.apply;
  const define = Object.defineProperty;
  const describe = Object.getOwnPropertyDescriptor;
  const text = (v) => { try { return String(str(v)); } catch (_) { return "?"; } };
  const note = (what, v) => {
    if (busy) return;
    busy = true;
    try { log[n++] = what + " " + text(v); } finally { busy = false; }
  };
  window.hooks = () => n;
  window.notes = () => { let all = ""; for (let i = 0; i < n; i++) all += log[i] + "\\n"; return all; };
  const wrap = (obj, name) => {
    const d = describe(obj, name);
    if (!d || typeof d.value !== "function") return;
    const f = d.value;
    const label = String(name.description || name);
    define(obj, name, { configurable: true, writable: true, enumerable: d.enumerable,
      value: function (...args) { note(label, [this, args]); return rf(f, this, args); } });
  };
  const targets = [
    [JSON, "parse"], [JSON, "stringify"], [Array, "isArray"], [Array, "from"], [Object, "setPrototypeOf"],
    [Object, "freeze"], [Object, "keys"], [Object, "getPrototypeOf"], [Reflect, "apply"], [Reflect, "ownKeys"],
    [Function.prototype, "call"], [Function.prototype, "apply"], [Function.prototype, "bind"],
    [Array.prototype, Symbol.iterator], [Array.prototype, "values"], [Array.prototype, "push"],
    [Array.prototype, "shift"], [Array.prototype, "splice"], [Array.prototype, "slice"], [Array.prototype, "forEach"],
    [Array.prototype, "map"], [Array.prototype, "includes"], [Object.getPrototypeOf([][Symbol.iterator]()), "next"],
    [Map.prototype, "get"], [Map.prototype, "set"], [Map.prototype, "has"], [Map.prototype, "delete"],
    [Map.prototype, Symbol.iterator], [Set.prototype, "add"], [Set.prototype, "has"], [Set.prototype, "delete"],
    [Set.prototype, Symbol.iterator], [WeakMap.prototype, "get"], [WeakMap.prototype, "set"],
    [String.prototype, "slice"], [String.prototype, "startsWith"], [String.prototype, "concat"],
    [String.prototype, "indexOf"], [String.prototype, Symbol.iterator], [Promise, "resolve"],
    [Promise.prototype, "then"], [window, "setTimeout"],
  ];
  const members = ["t", "n", "p", "k", "c", "a", "end", "id", "ok", "v", "e", "s", "r", "m", "then", "toJSON",
    "value", "done", "locale", "dir", "height", "left", "right", "accent", "textScale", "paths", "x", "y"];
  window.heard = [];
  const heard = window.heard;
  let heardCount = 0;
  velk.on("test:value", (p) => { heard[heardCount++] = "event " + text(p); });
  velk.on("velk:file-drop", (p) => { heard[heardCount++] = "drop " + text(p); });
  const ch = velk.channel((v) => { heard[heardCount++] = "value " + text(v); });
  velk.call("Svc.Stream", ch).then((v) => { heard[heardCount++] = "reply " + text(v); }, () => {});
  for (let i = 0; i < members.length; i++) {
    const name = members[i];
    define(Object.prototype, name, { configurable: true,
      get() { note("get " + name, this); return undefined; },
      set(v) { note("set " + name, [this, v]); } });
  }
  for (let i = 0; i < targets.length; i++) wrap(targets[i][0], targets[i][1]);
})();
</script><p>next</p>`;

// What the program sends a trusted document that streams: a reply, channel
// values (one asking for an acknowledgement), the channel's end, an event
// and a file drop, each carrying `mark`.
function streamed(k, mark) {
  return [
    { t: "chan", c: 1, k, a: 1, p: { secret: mark } },
    { t: "chan", c: 1, k, p: mark },
    { t: "event", n: "test:value", p: { secret: mark } },
    { t: "event", n: "velk:file-drop", p: { paths: ["/" + mark], x: 1, y: 2 } },
    { t: "chan", c: 1, k, end: true },
    { t: "reply", id: 1, k, ok: true, v: { secret: mark } },
  ];
}

// Evaluates the program's script in the page and returns how many notes the
// page's replacements took while it ran.
async function hooksDuring(page, script) {
  return page.evaluate(`(() => { const before = window.hooks(); ${script}; return window.hooks() - before; })()`);
}

test("a batch meant for the document before is dropped unread by the next, over many rounds", async () => {
  for (let round = 1; round <= 10; round++) {
    const { page, close } = await open(browser);
    const mark = `SECRET-${round}`;
    await page.evaluate(() => { velk.call("Svc.Stream", velk.channel()).catch(() => {}); });
    const [call] = await posted(page);
    const before = { key: batchKey(page), script: null };
    before.script = `__velk.receive('${before.key}',${JSON.stringify(JSON.stringify(streamed(call.k, mark)))})`;
    // The page moves on; the program's batches for the first document still
    // arrive, evaluated in the next one.
    await page.route(origin + "next", (route) =>
      route.fulfill({ contentType: "text/html; charset=utf-8", body: hooked }));
    await page.goto(origin + "next");
    await introduced(page);
    assert.notEqual(batchKey(page), before.key);
    for (let i = 0; i < 5; i++) {
      assert.equal(await hooksDuring(page, before.script), 0, `round ${round}: the page's code ran for a batch not its own`);
    }
    // The same messages with the first document's load key, in a batch for
    // this document: its runtime reads them, and drops them by that key.
    await receive(page, streamed(call.k, mark).filter((m) => m.t !== "event"));
    await settle(page);
    const seen = await page.evaluate(() => window.notes() + window.heard.join("\n"));
    assert.ok(!seen.includes(mark), `round ${round}: the next document saw ${mark}:\n${seen}`);
    await close();
  }
});

test("a document that replaces the built-ins gets its own messages and catches no secret", async () => {
  const { page, docSecret: first, close } = await open(browser);
  const firstKey = batchKey(page);
  await page.route(origin + "next", (route) =>
    route.fulfill({ contentType: "text/html; charset=utf-8", body: hooked }));
  await page.goto(origin + "next");
  const own = await introduced(page);
  // Its call waits for the program's answer to the introduction.
  assert.equal((await posted(page)).filter((m) => m.t === "call").length, 0);
  await receive(page, [trustedAnswer]);
  const [call] = await posted(page);
  assert.equal(call.m, "Svc.Stream");
  await receive(page, streamed(call.k, "MINE"));
  await settle(page);
  const got = await page.evaluate(() => window.heard);
  assert.deepEqual(got, [
    'value {"secret":"MINE"}', 'value "MINE"', 'event {"secret":"MINE"}',
    'drop {"paths":["/MINE"],"x":1,"y":2}', 'reply {"secret":"MINE"}',
  ]);
  assert.deepEqual(await posted(page), [{ t: "chan-ack", c: 1, k: call.k, n: 1 }]);
  // A call, a channel closed, a gesture: the runtime posts through nothing
  // the page replaced.
  await page.evaluate(() => {
    const ch = velk.channel();
    velk.call("Svc.Method", 1, ch).catch(() => {});
    ch.close();
  });
  await page.keyboard.press("Escape");
  await settle(page);
  assert.deepEqual((await posted(page)).map((m) => m.t), ["call", "chan-close", "escape"]);
  const notes = await page.evaluate(() => window.notes());
  for (const [what, value] of [["the window's secret", secret], ["the first document's secret", first],
    ["the first document's key", firstKey], ["this document's secret", own], ["this document's key", batchKey(page)]]) {
    assert.ok(!notes.includes(value), `the page caught ${what}`);
  }
  await close();
});

// A document that breaks the built-ins a runtime could reach while it reads
// a batch or finds text: window.breakAll() makes them throw (and count how
// often they were reached), window.restoreAll() puts them back.
const breaker = `<p>Cat and dog, cat</p><script>
(() => {
  const define = Object.defineProperty;
  const describe = Object.getOwnPropertyDescriptor;
  const saved = [];
  window.reached = 0;
  const boom = function () { window.reached++; throw new Error("replaced by the page"); };
  const replace = (obj, name, how) => {
    if (!obj) return;
    const d = describe(obj, name);
    saved[saved.length] = [obj, name, d];
    define(obj, name, how === "accessor" ? { configurable: true, get: boom, set: boom }
      : { configurable: true, writable: true, value: boom });
  };
  const proto = Object.getPrototypeOf;
  const targets = [
    [Object, "keys"], [Object, "entries"], [Array, "from"], [Array, "isArray"], [window, "String"],
    [window, "getComputedStyle"], [window, "Highlight"], [window, "CSSStyleSheet"],
    [Array.prototype, "includes"], [Array.prototype, "push"], [Array.prototype, "map"],
    [Array.prototype, Symbol.iterator], [proto([][Symbol.iterator]()), "next"],
    [Map.prototype, "get"], [Map.prototype, "set"], [Map.prototype, "has"], [Map.prototype, Symbol.iterator],
    [proto(new Map()[Symbol.iterator]()), "next"], [Set.prototype, "has"], [Set.prototype, "add"],
    [Set.prototype, Symbol.iterator], [String.prototype, "toLowerCase"], [String.prototype, "indexOf"],
    [String.prototype, "trim"], [String.prototype, "slice"], [String.prototype, Symbol.iterator],
    [proto(""[Symbol.iterator]()), "next"], [RegExp.prototype, "exec"], [RegExp.prototype, "test"],
    [CSSStyleSheet.prototype, "replaceSync"], [Document.prototype, "createElement"],
    [Document.prototype, "createTreeWalker"], [Document.prototype, "createRange"], [Node.prototype, "appendChild"],
    [TreeWalker.prototype, "nextNode"], [Range.prototype, "setStart"], [Range.prototype, "setEnd"],
    [Element.prototype, "getClientRects"], [Element.prototype, "scrollIntoView"],
    [Function.prototype, "call"], [Function.prototype, "apply"], [Function.prototype, "bind"],
    [Reflect, "apply"], [Reflect, "ownKeys"], [Reflect, "construct"], [JSON, "parse"],
    [Object, "defineProperty"], [Object, "freeze"], [Object, "setPrototypeOf"],
  ];
  if (window.CSS && CSS.highlights) {
    targets.push([proto(CSS.highlights), "set"], [proto(CSS.highlights), "delete"]);
  }
  const accessors = [
    [Error.prototype, "name"], [Error.prototype, "method"], [Object.prototype, "method"], [Array.prototype, "0"],
    [Object.prototype, "once"], [Object.prototype, "block"], [Document.prototype, "adoptedStyleSheets"],
    [Node.prototype, "parentElement"], [CharacterData.prototype, "data"], [Element.prototype, "tagName"],
  ];
  const restore = Reflect.defineProperty;
  const remove = Reflect.deleteProperty;
  const nTargets = targets.length;
  const nAccessors = accessors.length;
  // Index loops only: what they walk breaks under them.
  window.breakAll = () => {
    for (let i = 0; i < nTargets; i++) replace(targets[i][0], targets[i][1], "value");
    for (let i = 0; i < nAccessors; i++) replace(accessors[i][0], accessors[i][1], "accessor");
  };
  window.restoreAll = () => {
    for (let i = saved.length - 1; i >= 0; i--) {
      const e = saved[i];
      if (e[2]) restore(e[0], e[1], e[2]);
      else remove(e[0], e[1]);
    }
    saved.length = 0;
  };
  window.results = {};
  window.makeCalls = () => {
    velk.call("Svc.A").then((v) => { results.a = "resolved"; },
                            (e) => { results.a = e.name + "|" + e.message + "|" + e.method; });
    velk.call("Svc.B").then((v) => { results.b = "resolved " + v; }, (e) => { results.b = "rejected"; });
  };
})();
</script>`;

test("a document that breaks the built-ins loses no message of a batch, no CSS variable and no match", async () => {
  const { page, errors, close } = await open(browser, { html: breaker });
  await page.evaluate(() => window.makeCalls());
  const calls = await posted(page);
  assert.deepEqual(calls.map((m) => m.m), ["Svc.A", "Svc.B"]);
  const k = calls[0].k;
  const batch = batchScript(batchKey(page), [
    { t: "event", n: "velk:title-bar", p: { height: 28, left: 78, right: 10 } },
    { t: "event", n: "velk:preferences", p: { accent: "#0a84ff", reduceMotion: false, reduceTransparency: false,
      highContrast: false, textScale: 1.25 } },
    { t: "reply", id: 1, k, ok: false, e: "nope" },
    { t: "reply", id: 2, k, ok: true, v: 2 },
  ]);
  const got = await page.evaluate(`(() => {
    window.breakAll();
    let found = null;
    let thrown = null;
    try {
      ${batch};
      const f = __velk.find("CAT", { next: false });
      found = f.matches + "/" + f.active;
    } catch (err) {
      thrown = err;
    } finally {
      window.restoreAll();
    }
    return { found, thrown: thrown && String(thrown), reached: window.reached };
  })()`);
  await settle(page);
  assert.deepEqual(got, { found: "2/1", thrown: null, reached: 0 });
  assert.deepEqual(await page.evaluate(() => window.results),
    { a: "CallError|nope|Svc.A", b: "resolved 2" });
  const css = await page.evaluate(() => [...document.adoptedStyleSheets].map((s) => s.cssRules[0]?.cssText ?? "").join(""));
  for (const v of ["--velk-titlebar-height: 28px", "--velk-titlebar-inset-left: 78px", "--velk-titlebar-inset-right: 10px",
    "--velk-accent: #0a84ff", "--velk-text-scale: 1.25"]) {
    assert.ok(css.includes(v), `${v} in ${css}`);
  }
  assert.deepEqual(errors, []);
  await close();
});
