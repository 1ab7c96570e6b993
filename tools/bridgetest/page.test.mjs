// What the bridge runtime does to the page itself: find in page and the
// CSS variables of the title bar and the system appearance.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { launch, open, receive } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

// An engine without the CSS Custom Highlight API: find selects the match.
const noHighlights = "delete window.Highlight;";
// An engine without constructable style sheets: the variables go in a style element.
const noAdoptedSheets = "delete Document.prototype.adoptedStyleSheets;";

const findPage = `<p id="one">Cat and dog</p><p id="two">cat, cat</p>
<textarea>cat</textarea><div hidden>cat</div><script>/* cat */</script>`;

// The active match as "<parent id>:<offset>", and how many matches are shown.
function shown() {
  const withHighlights = typeof Highlight === "function";
  let range = null;
  let all = 0;
  if (withHighlights) {
    const active = CSS.highlights.get("velk-find-active");
    if (active) [range] = active;
    all = CSS.highlights.get("velk-find")?.size ?? 0;
  } else {
    const sel = getSelection();
    if (sel.rangeCount) range = sel.getRangeAt(0);
    all = sel.rangeCount;
  }
  return { active: range ? `${range.startContainer.parentElement.id}:${range.startOffset}` : null, all };
}

test("find walks the matches and starts again for another text", async (t) => {
  const steps = [
    { find: ["cat"], want: { matches: 3, active: 1 }, at: "one:0" },
    { find: ["cat", { next: true }], want: { matches: 3, active: 2 }, at: "two:0" },
    { find: ["cat", { next: true }], want: { matches: 3, active: 3 }, at: "two:5" },
    { find: ["cat", { next: true }], want: { matches: 3, active: 1 }, at: "one:0" },
    { find: ["cat", { next: true, backward: true }], want: { matches: 3, active: 3 }, at: "two:5" },
    { find: ["dog", { next: true }], want: { matches: 1, active: 1 }, at: "one:8" },
    { find: ["cat", { next: true }], want: { matches: 3, active: 1 }, at: "one:0" },
    { find: ["cat", { next: true, matchCase: true }], want: { matches: 2, active: 1 }, at: "two:0" },
    { find: ["CAT", { next: true, backward: true }], want: { matches: 3, active: 3 }, at: "two:5" },
    { find: ["cat", { backward: true }], want: { matches: 3, active: 3 }, at: "two:5" },
    { find: ["zebra"], want: { matches: 0, active: 0 }, at: null },
    { find: [""], want: { matches: 0, active: 0 }, at: null },
  ];
  for (const highlights of [true, false]) {
    await t.test(highlights ? "shown as highlights" : "shown as the selection", async () => {
      const { page, close } = await open(browser, { html: findPage, before: highlights ? [] : [noHighlights] });
      for (const step of steps) {
        const label = JSON.stringify(step.find);
        const got = await page.evaluate((args) => window.__velk.find(...args), step.find);
        assert.deepEqual(got, step.want, label);
        const want = { active: step.at, all: step.at === null ? 0 : highlights ? step.want.matches : 1 };
        assert.deepEqual(await page.evaluate(shown), want, label);
      }
      await page.evaluate(() => window.__velk.find("cat"));
      await page.evaluate(() => window.__velk.stopFind());
      assert.deepEqual(await page.evaluate(shown), { active: null, all: 0 }, "stopFind clears what find showed");
      await close();
    });
  }
});

test("find skips text that is not shown as such", async (t) => {
  const rows = [
    { label: "a TEXTAREA", html: "<textarea>needle</textarea><p>hay</p>", want: { matches: 0, active: 0 } },
    { label: "a SCRIPT", html: "<p>hay</p><script>// needle</script>", want: { matches: 0, active: 0 } },
    { label: "a STYLE", html: "<style>/* needle */</style><p>hay</p>", want: { matches: 0, active: 0 } },
    { label: "a TEMPLATE", html: "<template><p>needle</p></template><p>hay</p>", want: { matches: 0, active: 0 } },
    { label: "a hidden element", html: "<p style='display:none'>needle</p><p>hay</p>", want: { matches: 0, active: 0 } },
    { label: "a paragraph", html: "<p>needle, needleneedle</p>", want: { matches: 3, active: 1 } },
  ];
  for (const row of rows) {
    await t.test(row.label, async () => {
      const { page, close } = await open(browser, { html: row.html });
      assert.deepEqual(await page.evaluate(() => window.__velk.find("needle")), row.want);
      await close();
    });
  }
});

// The program's preferences and title-bar events, in the order its
// document-start scripts send them.
const appearance = [
  { t: "event", n: "velk:preferences",
    p: { accent: "#ff0000", reduceMotion: false, reduceTransparency: false, highContrast: false, textScale: 1.25 } },
  { t: "event", n: "velk:title-bar", p: { height: 28, left: 72, right: 0 } },
];
const plainAppearance = [
  { t: "event", n: "velk:preferences",
    p: { accent: null, reduceMotion: false, reduceTransparency: false, highContrast: false, textScale: 1 } },
];

function variables() {
  const style = getComputedStyle(document.documentElement);
  const names = ["--velk-titlebar-height", "--velk-titlebar-inset-left", "--velk-titlebar-inset-right",
    "--velk-accent", "--velk-text-scale"];
  return {
    values: Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n).trim()])),
    adopted: "adoptedStyleSheets" in document ? document.adoptedStyleSheets.length : null,
    styles: Array.from(document.querySelectorAll("style"), (s) => `${s.parentElement.tagName}: ${s.textContent}`),
  };
}

test("the title bar and the appearance are CSS variables of the root", async (t) => {
  const titleBar = { "--velk-titlebar-height": "28px", "--velk-titlebar-inset-left": "72px",
    "--velk-titlebar-inset-right": "0px" };
  const first = { values: { ...titleBar, "--velk-accent": "#ff0000", "--velk-text-scale": "1.25" } };
  const second = { values: { ...titleBar, "--velk-accent": "", "--velk-text-scale": "1" } };
  const rule1 = ":root{--velk-accent:#ff0000;--velk-text-scale:1.25;--velk-titlebar-height:28px;" +
    "--velk-titlebar-inset-left:72px;--velk-titlebar-inset-right:0px;}";
  const rule2 = ":root{--velk-text-scale:1;--velk-titlebar-height:28px;" +
    "--velk-titlebar-inset-left:72px;--velk-titlebar-inset-right:0px;}";
  for (const adopted of [true, false]) {
    for (const early of [true, false]) {
      const label = `${adopted ? "an adopted style sheet" : "a style element"}, ` +
        `${early ? "sent at document start" : "sent after loading"}`;
      await t.test(label, async () => {
        const { page, close } = await open(browser, {
          html: "<html><head><title>t</title></head><body><p>text</p></body></html>",
          before: adopted ? [] : [noAdoptedSheets],
          // As the program's document-start scripts do: one event each.
          after: early ? appearance.map((e) => `window.__velk&&window.__velk.receive(${JSON.stringify(e)});`) : [],
        });
        if (!early) await receive(page, appearance);
        const where = adopted ? { adopted: 1, styles: [] } : { adopted: null, styles: [`HEAD: ${rule1}`] };
        assert.deepEqual(await page.evaluate(variables), { ...first, ...where });
        // A null accent is left out; the other variables stay.
        await receive(page, plainAppearance);
        const where2 = adopted ? { adopted: 1, styles: [] } : { adopted: null, styles: [`HEAD: ${rule2}`] };
        assert.deepEqual(await page.evaluate(variables), { ...second, ...where2 });
        await close();
      });
    }
  }
});
