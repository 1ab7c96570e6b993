// The bridge runtime's messages: calls and replies, events and their
// listeners, the locale, and page channels.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import {
  launch, open, posted, receive, settle, trustedAnswer, untrusted, untrustedAnswer,
} from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

// Page-side bookkeeping of promises: window.results[name] once settled.
const tracker = `window.results = {};
window.track = (name, promise) => promise.then(
  (v) => { window.results[name] = { ok: true, v }; },
  (e) => { window.results[name] = { ok: false, name: e.name, message: e.message, method: e.method,
                                    callError: e instanceof velk.CallError }; });`;

const results = (page) => page.evaluate(() => window.results);

// Starts one call of Svc.Method and returns its load key.
async function startCall(page) {
  await page.evaluate(() => { window.track("first", velk.call("Svc.Method", 1, "two")); });
  const [call] = await posted(page);
  assert.match(call.k, /^[0-9a-z]+$/);
  assert.deepEqual(call, { t: "call", id: 1, k: call.k, m: "Svc.Method", a: [1, "two"] });
  return call.k;
}

test("the runtime's globals carry the window's configuration", async () => {
  const { page, close } = await open(browser);
  const seen = await page.evaluate(() => ({
    frozen: Object.isFrozen(velk) && Object.isFrozen(velk.window),
    globals: Object.keys(window).filter((k) => k.includes("velk")),
    identity: [velk.platform, velk.windowId, velk.version, velk.locale, velk.dir],
    preferences: velk.preferences,
  }));
  assert.deepEqual(seen, {
    frozen: true,
    globals: ["velk"],  // __velk is there but hidden
    identity: ["linux", 7, "0.5.5", "en", "ltr"],
    preferences: { accent: null, reduceMotion: false, reduceTransparency: false, highContrast: false, textScale: 1 },
  });
  await close();
});

test("a reply that is not the call's own changes nothing", async (t) => {
  const rows = [
    { label: "another load key", reply: (k) => ({ t: "reply", id: 1, k: k + "0", ok: true, v: "wrong" }) },
    { label: "no load key", reply: () => ({ t: "reply", id: 1, ok: true, v: "wrong" }) },
    { label: "an unknown id", reply: (k) => ({ t: "reply", id: 2, k, ok: true, v: "wrong" }) },
    { label: "an unknown kind", reply: (k) => ({ t: "answer", id: 1, k, ok: true, v: "wrong" }) },
  ];
  for (const row of rows) {
    await t.test(row.label, async () => {
      const { page, errors, close } = await open(browser, { after: [tracker] });
      const k = await startCall(page);
      await receive(page, [row.reply(k)]);
      await settle(page);
      assert.deepEqual(await results(page), {}, "the call is still pending");
      await receive(page, { t: "reply", id: 1, k, ok: true, v: { answer: 42 } });
      await settle(page);
      assert.deepEqual(await results(page), { first: { ok: true, v: { answer: 42 } } });
      // Answered, the id is unknown again.
      await receive(page, { t: "reply", id: 1, k, ok: false, e: "late" });
      await settle(page);
      assert.deepEqual(await results(page), { first: { ok: true, v: { answer: 42 } } });
      assert.deepEqual(errors, []);
      await close();
    });
  }
});

test("a failed reply rejects with a CallError", async (t) => {
  const rows = [
    { label: "with its text", e: "velk: no method Svc.Method", want: "velk: no method Svc.Method" },
    { label: "without a text", e: undefined, want: "unknown error" },
    { label: "with an empty text", e: "", want: "unknown error" },
  ];
  for (const row of rows) {
    await t.test(row.label, async () => {
      const { page, close } = await open(browser, { after: [tracker] });
      const k = await startCall(page);
      await receive(page, { t: "reply", id: 1, k, ok: false, e: row.e });
      await settle(page);
      assert.deepEqual(await results(page), {
        first: { ok: false, name: "CallError", message: row.want, method: "Svc.Method", callError: true },
      });
      await close();
    });
  }
});

test("a locale event reaches the listeners only when the locale changes", async () => {
  const { page, close } = await open(browser);
  await page.evaluate(() => {
    window.heard = [];
    velk.on("velk:locale", (p) => window.heard.push([p.locale, velk.locale, velk.dir]));
  });
  const steps = [
    { label: "the current locale", p: { locale: "en", dir: "rtl" }, want: [], state: ["en", "ltr"] },
    { label: "a locale that is not text", p: { locale: 5, dir: "rtl" }, want: [], state: ["en", "ltr"] },
    { label: "no payload", p: null, want: [], state: ["en", "ltr"] },
    { label: "a new locale", p: { locale: "ar", dir: "rtl" }, want: [["ar", "ar", "rtl"]], state: ["ar", "rtl"] },
    { label: "the same locale again", p: { locale: "ar", dir: "ltr" }, want: [], state: ["ar", "rtl"] },
    { label: "an unknown direction", p: { locale: "fr", dir: "up" }, want: [["fr", "fr", "ltr"]], state: ["fr", "ltr"] },
  ];
  for (const step of steps) {
    await receive(page, [{ t: "event", n: "velk:locale", p: step.p }]);
    const seen = await page.evaluate(() => ({ heard: window.heard.splice(0), state: [velk.locale, velk.dir] }));
    assert.deepEqual(seen, { heard: step.want, state: step.state }, step.label);
  }
  await close();
});

test("listeners are called over the set as it was when the event came", async () => {
  const { page, errors, close } = await open(browser);
  await page.evaluate(() => {
    window.calls = [];
    const offs = {};
    offs.a = velk.on("e", (p) => { window.calls.push("a" + p.n); offs.b(); offs.a(); });
    offs.b = velk.on("e", (p) => window.calls.push("b" + p.n));
    velk.on("e", (p) => { window.calls.push("c" + p.n); throw new Error("c failed"); });
    velk.once("e", (p) => window.calls.push("once" + p.n));
    const twice = (p) => window.calls.push("twice" + p.n);
    velk.on("e", twice);
    velk.on("e", twice);
    velk.on("other", () => window.calls.push("other"));
  });
  await receive(page, [{ t: "event", n: "e", p: { n: 1 } }, { t: "event", n: "e", p: { n: 2 } }]);
  await settle(page);
  assert.deepEqual(await page.evaluate(() => window.calls), [
    "a1", "b1", "c1", "once1", "twice1", "twice1",  // b removed by a during the event is still called
    "c2", "twice2", "twice2",
  ]);
  assert.deepEqual(errors, ["c failed", "c failed"], "a listener's error is rethrown from a task of its own");
  const thrown = await page.evaluate(() => {
    try { velk.on("e", 5); } catch (e) { return [e.name, e.message]; }
    return null;
  });
  assert.deepEqual(thrown, ["TypeError", "listener must be a function"]);
  await close();
});

test("values that arrive before they are read are delivered in order with their acknowledgements", async (t) => {
  const rows = [
    {
      label: "onmessage set later",
      read: () => { window.ch.onmessage = (v) => window.got.push(v); },
      ended: false,
      want: ["one", "two", "three", "four", "closed"],
    },
    {
      label: "an iterator started later",
      read: () => { (async () => { for await (const v of window.ch) window.got.push(v); window.got.push("done"); })(); },
      ended: false,
      want: ["one", "two", "three", "four", "closed", "done"],
    },
    {
      label: "an iterator started after the end",
      read: () => { (async () => { for await (const v of window.ch) window.got.push(v); window.got.push("done"); })(); },
      ended: true,
      want: ["closed", "one", "two", "three", "done"],
    },
  ];
  for (const row of rows) {
    await t.test(row.label, async () => {
      const { page, close } = await open(browser, { after: [tracker] });
      await page.evaluate(() => {
        window.got = [];
        window.ch = velk.channel();
        window.ch.onclose = () => window.got.push("closed");
        window.track("stream", velk.call("Svc.Stream", window.ch, 3));
      });
      const [call] = await posted(page);
      assert.deepEqual(call.a, [1, 3], "a channel among the arguments is written as its id");
      const k = call.k;
      const value = (p, ask) => ({ t: "chan", c: 1, k, p, ...(ask ? { a: 1 } : {}) });
      await receive(page, [value("one", true), value("two", false), value("three", true)]);
      if (row.ended) await receive(page, { t: "chan", c: 1, k, end: true });
      await settle(page);
      assert.deepEqual(await posted(page), [], "nothing is acknowledged before it is read");

      await page.evaluate(row.read);
      await settle(page);
      const acks = (...ns) => ns.map((n) => ({ t: "chan-ack", c: 1, k, n }));
      assert.deepEqual(await posted(page), acks(1, 3));
      if (!row.ended) {
        await receive(page, value("four", true));
        await settle(page);
        assert.deepEqual(await posted(page), acks(4), "a value read at once is acknowledged at once");
        await receive(page, { t: "reply", id: 1, k, ok: true, v: null });
      }
      await settle(page);
      // The channel is gone: a late value reaches no one.
      await receive(page, value("late", true));
      await settle(page);
      assert.deepEqual(await posted(page), []);
      assert.deepEqual(await page.evaluate(() => [window.got, window.ch.closed]), [row.want, true]);
      await close();
    });
  }
});

test("a channel passes to one call, before it is closed", async (t) => {
  const refusal = "velk: a channel can be passed to one call, before it is closed";
  const rows = [
    {
      label: "a second call with the same channel",
      run: () => { window.track("second", velk.call("Svc.Second", window.ch)); },
      second: null,
    },
    {
      label: "a second call with a fresh channel and the same one",
      run: () => {
        window.fresh = velk.channel();
        window.track("second", velk.call("Svc.Second", window.fresh, window.ch));
        // The fresh channel was given back: it can still go to a call.
        window.track("third", velk.call("Svc.Third", window.fresh));
      },
      second: { t: "call", id: 3, m: "Svc.Third", a: [3] },
    },
  ];
  for (const row of rows) {
    await t.test(row.label, async () => {
      const { page, close } = await open(browser, { after: [tracker] });
      await page.evaluate(() => {
        window.ch = velk.channel();
        window.track("first", velk.call("Svc.First", window.ch));
      });
      const [first] = await posted(page);
      await page.evaluate(row.run);
      await settle(page);
      const later = await posted(page);
      assert.deepEqual(later.map(({ k, ...rest }) => rest), row.second ? [row.second] : []);
      assert.deepEqual((await results(page)).second,
        { ok: false, name: "Error", message: refusal, method: undefined, callError: false });
      // The first call is unaffected: its values and its reply still arrive.
      await receive(page, [{ t: "chan", c: 1, k: first.k, p: "v" },
        { t: "reply", id: 1, k: first.k, ok: true, v: "done" }]);
      await page.evaluate(() => { window.ch.onmessage = (v) => { window.value = v; }; });
      await settle(page);
      assert.deepEqual([(await results(page)).first, await page.evaluate(() => window.value)],
        [{ ok: true, v: "done" }, "v"]);
      await close();
    });
  }

  await t.test("a closed channel", async () => {
    const { page, close } = await open(browser, { after: [tracker] });
    await page.evaluate(() => {
      const ch = velk.channel();
      ch.close();
      window.track("closed", velk.call("Svc.Method", ch));
    });
    await settle(page);
    assert.deepEqual(await posted(page), [], "neither the close of a channel without id nor the call is posted");
    assert.equal((await results(page)).closed.message, refusal);
    await close();
  });
});

test("closing a passed channel tells the program once and calls onclose once", async () => {
  const { page, close } = await open(browser, { after: [tracker] });
  await page.evaluate(() => {
    window.closes = 0;
    window.ch = velk.channel();
    window.ch.onclose = () => { window.closes++; };
    window.track("first", velk.call("Svc.Method", window.ch));
  });
  const [call] = await posted(page);
  await receive(page, { t: "chan", c: 1, k: call.k, p: "dropped" });
  await page.evaluate(() => { window.ch.close(); window.ch.close(); });
  assert.deepEqual(await posted(page), [{ t: "chan-close", c: 1, k: call.k }]);
  await page.evaluate(() => { window.ch.onmessage = (v) => { window.value = v; }; });
  assert.deepEqual(await page.evaluate(() => [window.closes, window.ch.closed, window.value ?? null]), [1, true, null]);
  await close();
});

test("a document the program refused fails its calls with a clear error", async () => {
  const { page, close } = await open(browser, { after: [tracker] });
  await page.evaluate(() => {
    window.ends = 0;
    const ch = velk.channel();
    ch.onclose = () => { window.ends++; };
    window.track("waiting", velk.call("Svc.Stream", ch));
  });
  assert.equal((await posted(page)).length, 1);
  await receive(page, [{ t: "refused" }]);
  await page.evaluate(() => { window.track("later", velk.window.close()); });
  await settle(page);
  const refused = "velk: the program does not serve this document: it replaced the page without loading it";
  assert.deepEqual(await results(page), {
    waiting: { ok: false, name: "CallError", message: refused, method: "Svc.Stream", callError: true },
    later: { ok: false, name: "CallError", message: refused, method: "velk:window.Close", callError: true },
  });
  assert.equal(await page.evaluate(() => window.ends), 1, "the channel passed to the waiting call ended");
  assert.deepEqual(await posted(page), [], "a refused document's calls are not posted");
  await close();
});

// The program answers a document's introduction with whether it runs the
// document's calls. Until then calls wait in the page, unposted; a trusted
// document's go then, in order; an untrusted document's fail in the page
// with the program's own error and never reach it: the program would copy
// each whole before refusing it.
test("calls wait for the program's answer to the introduction, and an untrusted document's never leave", async (t) => {
  const rows = [
    { label: "trusted", answer: trustedAnswer, posted: ["first", "second"], results: { first: "pending", second: "pending", later: "pending" } },
    { label: "untrusted", answer: untrustedAnswer, posted: [], results: { first: untrusted, second: untrusted, later: untrusted } },
  ];
  for (const row of rows) {
    await t.test(row.label, async () => {
      const { page, close } = await open(browser, { after: [tracker], trust: null });
      await page.evaluate(() => {
        window.ends = 0;
        const ch = velk.channel();
        ch.onclose = () => { window.ends++; };
        window.track("first", velk.call("Svc.First", "x".repeat(1 << 20), ch));
        window.track("second", velk.call("Svc.Second"));
      });
      assert.deepEqual(await posted(page), [], "nothing is posted before the answer");
      await receive(page, [row.answer]);
      await page.evaluate(() => { window.track("later", velk.call("Svc.Later")); });
      await settle(page);
      const sent = (await posted(page)).map((m) => m.m);
      const wantPosted = row.posted.length ? ["Svc.First", "Svc.Second", "Svc.Later"] : [];
      assert.deepEqual(sent, wantPosted);
      const got = await results(page);
      const seen = {};
      for (const name of ["first", "second", "later"]) seen[name] = got[name] ? got[name].message : "pending";
      assert.deepEqual(seen, row.results);
      if (!row.posted.length) {
        assert.equal(got.first.name, "CallError");
        assert.equal(got.first.method, "Svc.First");
        assert.equal(await page.evaluate(() => window.ends), 1, "the channel passed to the refused call ended");
      }
      // A second answer changes nothing.
      await receive(page, [row.answer === trustedAnswer ? untrustedAnswer : trustedAnswer]);
      await page.evaluate(() => { window.track("last", velk.call("Svc.Last")); });
      await settle(page);
      assert.deepEqual((await posted(page)).map((m) => m.m), row.posted.length ? ["Svc.Last"] : []);
      await close();
    });
  }
});

// A call longer than the program takes (counted in UTF-8 bytes, as the
// program counts it) fails in the page with the program's error and is
// not posted; one exactly as long is.
test("a call longer than the program takes fails in the page", async (t) => {
  const max = 1000;
  const answer = { t: "trust", ok: true, max, e: "velk: the call is longer than 1000 bytes" };
  const { page, close } = await open(browser, { after: [tracker], trust: answer });
  await page.evaluate(() => { window.track("base", velk.call("Svc.M", "")); });
  const [first] = await posted(page);
  // Each later call has a one-digit id too: only the argument's length differs.
  const room = max - Buffer.byteLength(JSON.stringify(first));
  assert.ok(room > 900, `the empty call takes ${max - room} bytes`);
  const rows = [
    { label: "ASCII, as long as allowed", arg: "a".repeat(room) },
    { label: "ASCII, a byte more", arg: "a".repeat(room + 1) },
    { label: "two-byte characters, as long as allowed", arg: "é".repeat(room >> 1) + "a".repeat(room & 1) },
    { label: "two-byte characters, a byte more", arg: "é".repeat(room >> 1) + "a".repeat((room & 1) + 1) },
    { label: "three-byte characters, as long as allowed", arg: "€".repeat(Math.floor(room / 3)) + "a".repeat(room % 3) },
    { label: "surrogate pairs, a byte more", arg: "😀".repeat(room >> 2) + "a".repeat((room & 3) + 1) },
    { label: "surrogate pairs, as long as allowed", arg: "😀".repeat(room >> 2) + "a".repeat(room & 3) },
    { label: "longer in UTF-16 units than allowed in bytes", arg: "a".repeat(max + 1) },
  ];
  let id = 1;
  for (const row of rows) {
    await t.test(row.label, async () => {
      id++;
      const name = `call${id}`;
      await page.evaluate(([n, arg]) => { window.track(n, velk.call("Svc.M", arg)); }, [name, row.arg]);
      await settle(page);
      const fits = Buffer.byteLength(row.arg) <= room;
      const sent = await posted(page);
      assert.equal(sent.length, fits ? 1 : 0);
      const got = (await results(page))[name];
      if (fits) {
        assert.equal(got, undefined, "the posted call waits for its reply");
        assert.equal(Buffer.byteLength(JSON.stringify(sent[0])), max - room + Buffer.byteLength(row.arg));
      } else {
        assert.deepEqual(got, { ok: false, name: "CallError", message: answer.e, method: "Svc.M", callError: true });
      }
    });
  }
  assert.ok(id < 10, "one-digit ids");
  await close();
});

