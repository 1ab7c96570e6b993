// Gestures the bridge runtime turns into messages: presses in draggable
// regions and Escape.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { launch, open, posted, settle } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

// An engine that does not know "-webkit-app-region" (as WebKit on Linux).
const noWebkitRegions = `{
  const supports = CSS.supports;
  CSS.supports = function (...args) {
    return args[0] === "-webkit-app-region" ? false : supports.apply(CSS, args);
  };
}`;

const regions = `<style>div { height: 30px; margin: 4px; }</style>
<div id="bar" style="--app-region: drag">Title <span id="inBar">text</span> <button id="button">OK</button>
  <a id="link" href="#x">link</a> <span id="noDrag" style="--app-region: no-drag">no</span></div>
<div id="webkit" style="-webkit-app-region: drag"><span id="inWebkit">text</span>
  <span id="webkitNoDrag" style="-webkit-app-region: no-drag">no</span></div>
<div id="plain">plain</div>`;

test("a press in a draggable region moves the window", async (t) => {
  const rows = [
    { target: "#bar", press: "click", want: ["drag"] },
    { target: "#inBar", press: "click", want: ["drag"] },
    { target: "#bar", press: "dblclick", want: ["drag", "dblclick"] },
    { target: "#bar", press: "right", want: [] },
    { target: "#button", press: "click", want: [] },
    { target: "#link", press: "click", want: [] },
    { target: "#noDrag", press: "click", want: [] },
    { target: "#plain", press: "click", want: [] },
    { target: "#inWebkit", press: "click", want: ["drag"], webkitOnly: true },
    { target: "#webkit", press: "dblclick", want: ["drag", "dblclick"], webkitOnly: true },
    { target: "#webkitNoDrag", press: "click", want: [] },
  ];
  for (const supported of [true, false]) {
    await t.test(supported ? "with -webkit-app-region" : "without -webkit-app-region", async () => {
      const { page, close } = await open(browser, { html: regions, before: supported ? [] : [noWebkitRegions] });
      assert.equal(await page.evaluate(() => CSS.supports("-webkit-app-region", "drag")), supported);
      for (const row of rows) {
        if (row.press === "dblclick") await page.dblclick(row.target);
        else await page.click(row.target, { button: row.press === "right" ? "right" : "left" });
        const want = row.webkitOnly && !supported ? [] : row.want;
        assert.deepEqual((await posted(page)).map((m) => m.t), want, `${row.press} on ${row.target}`);
      }
      await close();
    });
  }
});

test("an Escape nothing handled closes", async (t) => {
  const rows = [
    { label: "unhandled", setup: () => {}, key: "Escape", want: ["escape"] },
    {
      label: "prevented by the page after the runtime saw it",
      setup: () => { window.addEventListener("keydown", (e) => e.preventDefault()); },
      key: "Escape", want: [],
    },
    {
      label: "prevented on the focused element",
      setup: () => {
        const input = document.getElementById("field");
        input.addEventListener("keydown", (e) => { if (e.key === "Escape") e.preventDefault(); });
        input.focus();
      },
      key: "Escape", want: [],
    },
    { label: "another key", setup: () => {}, key: "Enter", want: [] },
    { label: "during a composition", setup: () => document.getElementById("field").focus(), composing: true,
      key: "Escape", want: [] },
  ];
  for (const row of rows) {
    await t.test(row.label, async () => {
      const { page, close } = await open(browser, { html: `<input id="field"><p>text</p>` });
      await page.evaluate(row.setup);
      if (row.composing) {
        // An input method's composition under way: the user's Escape ends it.
        const cdp = await page.context().newCDPSession(page);
        await cdp.send("Input.imeSetComposition", { selectionStart: 1, selectionEnd: 1, text: "a" });
      }
      await page.keyboard.press(row.key);
      await settle(page);
      assert.deepEqual((await posted(page)).map((m) => m.t), row.want);
      await close();
    });
  }
});

// What a page makes itself is no gesture of the user's: a double press on
// the title bar, an Escape and a drop of files it dispatches post nothing.
test("events the page makes itself move, resize and close nothing", async (t) => {
  const rows = [
    {
      label: "a double press on a draggable region",
      dispatch: () => {
        const bar = document.getElementById("bar");
        for (const detail of [1, 2]) {
          bar.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0, detail }));
        }
      },
    },
    {
      label: "an Escape",
      dispatch: () => {
        document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
      },
    },
    {
      label: "a drop of files",
      dispatch: () => {
        const data = new DataTransfer();
        data.items.add(new File(["x"], "x.txt"));
        document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true,
                                                            clientX: 5, clientY: 6 }));
      },
    },
  ];
  for (const row of rows) {
    await t.test(row.label, async () => {
      const { page, close } = await open(browser, { html: regions });
      await page.evaluate(row.dispatch);
      await settle(page);
      assert.deepEqual(await posted(page), []);
      await close();
    });
  }
});
