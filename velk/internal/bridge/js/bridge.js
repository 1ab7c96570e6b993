"use strict";
// The page side of the velk bridge: the frozen "velk" API, the hidden
// "__velk" entry the program speaks to, gestures turned into messages, the
// CSS variables of the title bar and the system appearance, and find in
// page. Runs once per document, at its start, in the main frame; the program
// wraps it in a function of the window's configuration (__VELK_CONFIG__).
if (window.__velk) return;
const cfg = __VELK_CONFIG__;

// The host's functions are taken now, before any of the page's own code
// runs: a page that later wraps postMessage or JSON sees none of the texts
// the runtime posts.
const bind = (f, self) => Function.prototype.bind.call(f, self);
let host = null;
if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velk) {
  const h = window.webkit.messageHandlers.velk;
  host = { post: bind(h.postMessage, h), postWith: null };
} else if (window.chrome && window.chrome.webview) {
  const h = window.chrome.webview;
  host = {
    post: bind(h.postMessage, h),
    postWith: typeof h.postMessageWithAdditionalObjects === "function"
      ? bind(h.postMessageWithAdditionalObjects, h) : null,
  };
}
if (!host) return;
const stringify = bind(JSON.stringify, JSON);
const parse = bind(JSON.parse, JSON);

// The window's secret only introduces this document: the first message
// hands the program a secret made here, for this document alone, and every
// later message carries that one. A document of another origin shown in the
// window before or after has a secret of its own and never sees this one.
const base32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
function newSecret() {
  const bytes = new Uint8Array(26);
  crypto.getRandomValues(bytes);
  let s = "";
  for (const b of bytes) s += base32[b & 31];
  return s;
}
const docSecret = newSecret();
try { host.post(String(cfg.secret || "") + stringify({ t: "hello", s: docSecret })); } catch (_) { /* no host */ }
const loadKey = Math.random().toString(36).slice(2) + Date.now().toString(36);
const send = (msg) => host.post(docSecret + stringify(msg));
// Gesture messages, acknowledgements and closes: a failed post is dropped.
const quietly = (msg) => { try { send(msg); } catch (_) { /* the host went away */ } };
const later = (err) => setTimeout(() => { throw err; });

class CallError extends Error {
  constructor(message, method) {
    super(message);
    this.name = "CallError";
    this.method = method;
  }
}

// ---- Listeners ----

const listeners = new Map();
function addListener(name, fn, once) {
  if (typeof fn !== "function") throw new TypeError("listener must be a function");
  let set = listeners.get(name);
  if (!set) { set = new Set(); listeners.set(name, set); }
  const entry = { fn: null };
  const remove = () => { set.delete(entry); };
  entry.fn = once ? (p) => { remove(); fn(p); } : fn;
  set.add(entry);
  return remove;
}
function emit(name, payload) {
  const set = listeners.get(name);
  if (!set) return;
  for (const entry of Array.from(set)) {
    try { entry.fn(payload); } catch (err) { later(err); }
  }
}

// ---- Preferences and locale ----

let preferences = Object.freeze({
  accent: null, reduceMotion: false, reduceTransparency: false, highContrast: false, textScale: 1,
});
let locale = cfg.locale || "en";
let dir = cfg.dir === "rtl" ? "rtl" : "ltr";

// ---- Channels ----

const channels = new Map();
const internals = new WeakMap();
let nextChannel = 1;

function newChannel(handler) {
  const side = {
    id: 0, closed: false, handler: null, buffer: [], waiting: [], count: 0, onclose: null,
    ack(seq) { quietly({ t: "chan-ack", c: side.id, k: loadKey, n: seq }); },
    deliver(value) {
      try { side.handler(value); } catch (err) { later(err); }
    },
    push(value, ask) {
      if (side.closed) return;
      const seq = ++side.count;
      if (side.handler) {
        side.deliver(value);
      } else if (side.waiting.length) {
        side.waiting.shift()({ value, done: false });
      } else {
        side.buffer.push({ value, seq, ask });
        return;
      }
      if (ask) side.ack(seq);
    },
    end() {
      if (side.closed) return;
      side.closed = true;
      if (side.id) channels.delete(side.id);
      if (!side.buffer.length) {
        for (const w of side.waiting.splice(0)) w({ value: undefined, done: true });
      }
      if (typeof side.onclose === "function") {
        const fn = side.onclose;
        side.onclose = null;
        try { fn(); } catch (err) { later(err); }
      }
    },
    close() {
      if (side.closed) return;
      side.closed = true;
      side.buffer = [];
      if (side.id) quietly({ t: "chan-close", c: side.id, k: loadKey });
      side.closed = false;
      side.end();
    },
  };
  const take = () => {
    const b = side.buffer.shift();
    if (b.ask) side.ack(b.seq);
    return b.value;
  };
  const pub = {
    get onmessage() { return side.handler; },
    set onmessage(fn) {
      side.handler = typeof fn === "function" ? fn : null;
      while (side.handler && side.buffer.length) side.deliver(take());
    },
    get onclose() { return side.onclose; },
    set onclose(fn) { side.onclose = typeof fn === "function" ? fn : null; },
    get closed() { return side.closed; },
    close() { side.close(); },
    toJSON() { return side.id; },
    [Symbol.asyncIterator]() {
      return {
        next() {
          if (side.buffer.length) return Promise.resolve({ value: take(), done: false });
          if (side.closed) return Promise.resolve({ value: undefined, done: true });
          return new Promise((resolve) => side.waiting.push(resolve));
        },
        return() {
          side.close();
          return Promise.resolve({ value: undefined, done: true });
        },
        [Symbol.asyncIterator]() { return this; },
      };
    },
  };
  internals.set(pub, side);
  if (handler !== undefined) pub.onmessage = handler;
  return pub;
}

// ---- Calls ----

const pending = new Map();
let nextCall = 1;

function call(method, ...args) {
  const id = nextCall++;
  return new Promise((resolve, reject) => {
    const taken = [];
    for (const a of args) {
      const side = a !== null && typeof a === "object" ? internals.get(a) : undefined;
      if (!side) continue;
      if (side.id || side.closed) {
        for (const t of taken) { channels.delete(t.id); t.id = 0; }
        reject(new Error("velk: a channel can be passed to one call, before it is closed"));
        return;
      }
      side.id = nextChannel++;
      channels.set(side.id, side);
      taken.push(side);
    }
    pending.set(id, { method, resolve, reject, channels: taken });
    try {
      send({ t: "call", id, k: loadKey, m: method, a: args });
    } catch (err) {
      pending.delete(id);
      for (const t of taken) channels.delete(t.id);
      reject(err);
    }
  });
}

function receiveOne(msg) {
  if (!msg || typeof msg !== "object") return;
  switch (msg.t) {
    case "event": {
      const name = msg.n;
      const p = msg.p;
      if (name === "velk:preferences") {
        preferences = Object.freeze(p);
      } else if (name === "velk:locale") {
        if (!p || typeof p.locale !== "string" || p.locale === locale) return;
        locale = p.locale;
        dir = p.dir === "rtl" ? "rtl" : "ltr";
      }
      emit(name, p);
      return;
    }
    case "chan": {
      if (msg.k !== loadKey) return;
      const side = channels.get(msg.c);
      if (!side) return;
      if (msg.end === true) side.end();
      else side.push(msg.p, msg.a === 1);
      return;
    }
    case "reply": {
      if (msg.k !== loadKey) return;
      const call = pending.get(msg.id);
      if (!call) return;
      pending.delete(msg.id);
      for (const side of call.channels) side.end();
      if (msg.ok === true) call.resolve(msg.v);
      else call.reject(new CallError(typeof msg.e === "string" && msg.e ? msg.e : "unknown error", call.method));
      return;
    }
    default:
      return;
  }
}

// The program hands a batch as JSON text: parsed as JSON, a member named
// "__proto__" stays a member and never becomes a prototype.
function receive(batch) {
  if (typeof batch === "string") {
    try { batch = parse(batch); } catch (_) { return; }
  }
  if (Array.isArray(batch)) {
    for (const m of batch) receiveOne(m);
  } else {
    receiveOne(batch);
  }
}

// ---- CSS variables ----

const cssVars = new Map();
let sheet = null;
let styleElement = null;
function cssText() {
  let text = "";
  for (const [name, value] of cssVars) {
    if (value !== null && value !== undefined) text += name + ":" + value + ";";
  }
  return cssVars.size ? ":root{" + text + "}" : "";
}
function attachStyle() {
  if (!styleElement || styleElement.isConnected) return;
  const parent = document.head || document.documentElement;
  if (parent) parent.appendChild(styleElement);
}
function setCSSVars(values) {
  for (const name of Object.keys(values)) cssVars.set(name, values[name]);
  const text = cssText();
  if ("adoptedStyleSheets" in document && typeof CSSStyleSheet === "function") {
    try {
      if (!sheet) {
        sheet = new CSSStyleSheet();
        document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
      }
      sheet.replaceSync(text);
      return;
    } catch (_) {
      sheet = null;  // fall back to a style element
    }
  }
  if (!styleElement) styleElement = document.createElement("style");
  styleElement.textContent = text;
  if (document.documentElement) attachStyle();
  else document.addEventListener("DOMContentLoaded", attachStyle, { once: true });
}

addListener("velk:title-bar", (p) => {
  if (!p) return;
  setCSSVars({
    "--velk-titlebar-height": p.height + "px",
    "--velk-titlebar-inset-left": p.left + "px",
    "--velk-titlebar-inset-right": p.right + "px",
  });
}, false);
addListener("velk:preferences", (p) => {
  if (!p) return;
  setCSSVars({ "--velk-accent": p.accent === null ? null : p.accent, "--velk-text-scale": String(p.textScale) });
}, false);

// ---- Find in page ----

let search = null;
const hasHighlights = () => typeof CSS !== "undefined" && !!CSS.highlights && typeof Highlight === "function";
let highlightSheet = null;
const skipped = new Set(["SCRIPT", "STYLE", "NOSCRIPT", "TEMPLATE", "TEXTAREA"]);

// Text folded for a search that ignores case, as long as the original in
// UTF-16 units so that offsets found in it apply to the original: lowering
// a whole text can lengthen it ("İ" becomes "i" and a combining dot) and
// depends on neighbours (final sigma). Each character is folded alone: "İ"
// as "i", final sigma as sigma, and any other character whose lower case
// has another length stays as it is.
const ascii = /^[\x00-\x7f]*$/;
function fold(s) {
  if (ascii.test(s)) return s.toLowerCase();
  let out = "";
  for (const ch of s) {
    let f = ch === "\u0130" ? "i" : ch.toLowerCase();
    if (f === "\u03c2") f = "\u03c3";
    out += f.length === ch.length ? f : ch;
  }
  return out;
}

function collect(text, matchCase) {
  const ranges = [];
  if (!text || !document.body) return ranges;
  const needle = matchCase ? text : fold(text);
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (!parent || skipped.has(parent.tagName) || parent.getClientRects().length === 0) continue;
    const hay = matchCase ? node.data : fold(node.data);
    for (let at = hay.indexOf(needle); at !== -1; at = hay.indexOf(needle, at + needle.length)) {
      const r = document.createRange();
      r.setStart(node, at);
      r.setEnd(node, at + needle.length);
      ranges.push(r);
    }
  }
  return ranges;
}

function stopFind() {
  if (search && !hasHighlights()) {
    const sel = window.getSelection();
    if (sel) sel.removeAllRanges();
  }
  search = null;
  if (hasHighlights()) {
    CSS.highlights.delete("velk-find");
    CSS.highlights.delete("velk-find-active");
  }
}

function find(text, options) {
  const o = options || {};
  const matchCase = !!o.matchCase;
  const backward = !!o.backward;
  text = String(text);
  const fresh = !(o.next && search && search.text === text && search.matchCase === matchCase);
  if (fresh) search = { text, matchCase, ranges: collect(text, matchCase), active: -1 };
  const s = search;
  const n = s.ranges.length;
  if (n === 0) {
    stopFind();
    return { matches: 0, active: 0 };
  }
  if (fresh || s.active < 0) s.active = backward ? n - 1 : 0;
  else s.active = backward ? (s.active - 1 + n) % n : (s.active + 1) % n;
  const active = s.ranges[s.active];
  if (hasHighlights()) {
    if (!highlightSheet && "adoptedStyleSheets" in document) {
      highlightSheet = new CSSStyleSheet();
      highlightSheet.replaceSync("::highlight(velk-find){background-color:#fdeb62;color:#000}" +
        "::highlight(velk-find-active){background-color:#ff9632;color:#000}");
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, highlightSheet];
    }
    CSS.highlights.set("velk-find", new Highlight(...s.ranges));
    CSS.highlights.set("velk-find-active", new Highlight(active));
  } else {
    const sel = window.getSelection();
    if (sel) {
      sel.removeAllRanges();
      sel.addRange(active);
    }
  }
  const el = active.startContainer.parentElement;
  if (el) el.scrollIntoView({ block: "center", inline: "nearest" });
  return { matches: n, active: s.active + 1 };
}

// ---- The globals ----

const call0 = (m) => () => call("velk:window." + m);
const windowAPI = Object.freeze({
  minimize: call0("Minimize"),
  maximize: call0("Maximize"),
  unmaximize: call0("Unmaximize"),
  toggleMaximize: call0("ToggleMaximize"),
  isMaximized: call0("IsMaximized"),
  toggleFullScreen: call0("ToggleFullScreen"),
  close: call0("Close"),
  setTitle: (title) => call("velk:window.SetTitle", title),
});

const api = Object.freeze({
  call,
  channel: (handler) => newChannel(handler),
  on: (name, fn) => addListener(name, fn, false),
  once: (name, fn) => addListener(name, fn, true),
  platform: cfg.platform,
  windowId: cfg.windowId,
  version: cfg.version,
  get preferences() { return preferences; },
  get locale() { return locale; },
  get dir() { return dir; },
  window: windowAPI,
  CallError,
});
Object.defineProperty(window, "velk", { value: api, enumerable: true, writable: false, configurable: false });
Object.defineProperty(window, "__velk", {
  value: Object.freeze({ receive, find, stopFind }), enumerable: false, writable: false, configurable: false,
});
Object.defineProperty(window, "CallError", { value: CallError, enumerable: false, writable: true, configurable: true });

// ---- DOM ready ----

if (document.readyState === "loading") {
  document.addEventListener("DOMContentLoaded", () => quietly({ t: "dom-ready" }), { once: true });
} else {
  quietly({ t: "dom-ready" });
}

// ---- Gestures ----

const interactive = 'input,textarea,select,button,a[href],summary,label,' +
  '[contenteditable]:not([contenteditable="false"]),video[controls],audio[controls]';
const webkitRegions = typeof CSS !== "undefined" && typeof CSS.supports === "function" &&
  CSS.supports("-webkit-app-region", "drag");

function regionOf(el) {
  const own = getComputedStyle(el).getPropertyValue("--app-region").trim();
  if (own) return own;
  if (!webkitRegions) return "";
  for (let e = el; e; e = e.parentElement) {
    const r = getComputedStyle(e).getPropertyValue("-webkit-app-region").trim();
    if (r === "drag" || r === "no-drag") return r;
  }
  return "";
}

window.addEventListener("mousedown", (e) => {
  if (e.button !== 0 || !(e.target instanceof Element)) return;
  const el = e.target;
  if (regionOf(el) !== "drag" || el.closest(interactive)) return;
  e.preventDefault();
  quietly({ t: e.detail === 2 ? "dblclick" : "drag" });
}, true);

window.addEventListener("keydown", (e) => {
  if (e.key !== "Escape" || e.isComposing) return;
  setTimeout(() => { if (!e.defaultPrevented) quietly({ t: "escape" }); });
});

let innerDrag = false;
window.addEventListener("dragstart", () => { innerDrag = true; }, true);
window.addEventListener("dragend", () => { innerDrag = false; }, true);
const carriesFiles = (e) => !!e.dataTransfer && Array.from(e.dataTransfer.types || []).includes("Files");
window.addEventListener("drop", (e) => {
  if (innerDrag || !e.dataTransfer || !e.dataTransfer.files || e.dataTransfer.files.length === 0) return;
  const text = docSecret + stringify({ t: "drop", x: Math.round(e.clientX), y: Math.round(e.clientY) });
  try {
    if (host.postWith) {
      try {
        host.postWith(text, e.dataTransfer.files);
        return;
      } catch (_) { /* a plain post below */ }
    }
    host.post(text);
  } catch (_) { /* the host went away */ }
}, true);
const keepFiles = (e) => { if (!innerDrag && carriesFiles(e) && !e.defaultPrevented) e.preventDefault(); };
window.addEventListener("dragover", keepFiles);
window.addEventListener("drop", keepFiles);
