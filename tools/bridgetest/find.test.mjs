// Find in page on text whose lower case is not the same length as the text
// or depends on its neighbours: Turkish dotted capital I, German sharp s,
// combining marks, Greek final sigma and characters outside the BMP. Every
// match must cover exactly the characters it matched.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { launch, open } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const noHighlights = "delete window.Highlight;";

// What find answers, the text of every match shown, in page order, and
// the text of the active match (the selection's without highlights).
async function findAll(page, text, options) {
  return page.evaluate(([t, o]) => {
    let got;
    try {
      got = window.__velk.find(t, o);
    } catch (err) {
      return { error: `${err.name}: ${err.message}` };
    }
    if (typeof Highlight !== "function") {
      const sel = String(getSelection());
      return { ...got, texts: sel ? [sel] : [], current: sel || null };
    }
    const all = CSS.highlights.get("velk-find");
    const active = CSS.highlights.get("velk-find-active");
    return {
      ...got,
      texts: all ? [...all].map((r) => r.toString()) : [],
      current: active ? [...active][0].toString() : null,
    };
  }, [text, options ?? {}]);
}

const rows = [
  // Turkish: "İ" lower-cases to "i" and a combining dot in one string.
  { label: "Turkish: text after dotted capitals", html: "<p>cat İİ cat</p>", find: "cat",
    want: ["cat", "cat"] },
  { label: "Turkish: a match right after a dotted capital", html: "<p>İ dogs</p>", find: "dog", want: ["dog"] },
  { label: "Turkish: dotted capital I matches i", html: "<p>İSTANBUL, İstanbul, istanbul</p>", find: "istanbul",
    want: ["İSTANBUL", "İstanbul", "istanbul"] },
  { label: "Turkish: a needle with a dotted capital", html: "<p>İSTANBUL, İstanbul, istanbul</p>",
    find: "İstanbul", want: ["İSTANBUL", "İstanbul", "istanbul"] },
  { label: "Turkish: dotless i stays itself", html: "<p>ılık ILIK</p>", find: "ılık", want: ["ılık"] },
  { label: "Turkish: case kept", html: "<p>İzmir izmir</p>", find: "İzmir", options: { matchCase: true },
    want: ["İzmir"] },
  // German: capital sharp s lower-cases to "ß".
  { label: "German: sharp s in either case", html: "<p>STRAẞE, Straße, strasse</p>", find: "straße",
    want: ["STRAẞE", "Straße"] },
  { label: "German: after dotted capitals", html: "<p>İİ Fuß FUẞ</p>", find: "fuß", want: ["Fuß", "FUẞ"] },
  // Combining marks: decomposed letters keep their marks inside the match.
  { label: "combining marks", html: "<p>İ Cafe\u0301 CAFE\u0301s cafe</p>", find: "cafe\u0301",
    want: ["Cafe\u0301", "CAFE\u0301"] },
  { label: "a combining mark ends the needle", html: "<p>İ e\u0301E\u0301</p>", find: "E\u0301",
    want: ["e\u0301", "E\u0301"] },
  // Greek: a capital sigma matches both small sigmas.
  { label: "Greek: final sigma", html: "<p>ΟΔΟΣ οδος οδοσ</p>", find: "οδος", want: ["ΟΔΟΣ", "οδος", "οδοσ"] },
  // Outside the BMP: Deseret letters have cases too.
  { label: "Deseret", html: "<p>\u{10400}x İ \u{10428}x</p>", find: "\u{10400}X", want: ["\u{10400}x", "\u{10428}x"] },
];

test("find matches exactly the characters it found, whatever their lower case", async (t) => {
  for (const highlights of [true, false]) {
    await t.test(highlights ? "shown as highlights" : "shown as the selection", async (t) => {
      const { page, errors, close } = await open(browser, { before: highlights ? [] : [noHighlights] });
      for (const row of rows) {
        await t.test(row.label, async () => {
          await page.evaluate((html) => {
            window.__velk.stopFind();
            document.body.innerHTML = html;
          }, row.html);
          const want = {
            matches: row.want.length,
            active: 1,
            texts: highlights ? row.want : row.want.slice(0, 1),
            current: row.want[0],
          };
          assert.deepEqual(await findAll(page, row.find, row.options), want);
          assert.deepEqual(errors, []);
        });
      }
      await close();
    });
  }
});

test("find moves through matches after dotted capitals", async () => {
  const { page, errors, close } = await open(browser, { html: "<p>İİ cat İ CAT</p><p>İcat</p>" });
  const steps = [
    [{}, 1, "cat"],
    [{ next: true }, 2, "CAT"],
    [{ next: true }, 3, "cat"],
    [{ next: true }, 1, "cat"],
    [{ next: true, backward: true }, 3, "cat"],
  ];
  for (const [options, active, current] of steps) {
    const got = await findAll(page, "cat", options);
    assert.deepEqual({ matches: got.matches, active: got.active, current: got.current },
      { matches: 3, active, current }, JSON.stringify(options));
  }
  assert.deepEqual(errors, []);
  await close();
});
