"use strict";
// The page side of the velk bridge: the frozen "velk" API, the hidden
// "__velk" entry the program speaks to, gestures turned into messages, the
// CSS variables of the title bar and the system appearance, and find in
// page. Runs once per document, at its start, in the main frame; the program
// wraps it in a function of the window's configuration (__VELK_CONFIG__).
if (window.__velk) return;
const cfg = __VELK_CONFIG__;

// ---- What the runtime uses, taken before any of the page's code runs ----
//
// A page may replace any built-in function or prototype method, the
// iterators, the global constructors, and put getters and setters on
// Object.prototype, Array.prototype or Error.prototype. The runtime calls
// only the functions it takes here, walks nothing with an iterator (no
// for-of, spread or destructuring of a list), sets no member of an object
// a page could have given a setter (its records, lists and the descriptors
// it hands the engine have no prototype; its errors get their members
// defined), and keeps its messages out of the page's reach: its secrets and
// the program's messages never pass through the page's code, and nothing a
// page replaced can stop a batch half-way. A page sees what the program
// sends it only as the values handed to its own listeners, handlers and
// promises. The DOM's own operations that the CSS variables, find in page
// and the gestures use are taken here too, from their prototypes; what
// stays live is what the page's own objects and events answer (an event's
// button or drop point, an element's computed style): a page that changes
// those changes only what its own gestures and text look like.
const apply = Reflect.apply;
const fnBind = Function.prototype.bind;
const bind = (f, self) => apply(fnBind, f, [self]);
const stringify = bind(JSON.stringify, JSON);
const parse = bind(JSON.parse, JSON);
const isArray = Array.isArray;
const setPrototypeOf = Object.setPrototypeOf;
const freeze = Object.freeze;
const ownKeys = Reflect.ownKeys;
const construct = Reflect.construct;
const defineProperty = Object.defineProperty;
const describe = Object.getOwnPropertyDescriptor;
const StringType = String;
const charCodeAt = String.prototype.charCodeAt;
const fromCharCode = String.fromCharCode;
const toLowerCase = String.prototype.toLowerCase;
const indexOf = String.prototype.indexOf;
const trim = String.prototype.trim;
const hasOwnProperty = Object.prototype.hasOwnProperty;
const round = Math.round;
const ErrorType = Error;
const TypeErrorType = TypeError;
const PromiseType = Promise;
const resolved = bind(Promise.resolve, Promise);
const Bytes = Uint8Array;
const randomValues = bind(crypto.getRandomValues, crypto);
const timeout = bind(setTimeout, window);
const MapType = Map;
const mapGet = Map.prototype.get;
const mapSet = Map.prototype.set;
const weakGet = WeakMap.prototype.get;
const weakSet = WeakMap.prototype.set;
const arrayPush = Array.prototype.push;
const isPrototypeOf = Object.prototype.isPrototypeOf;
const preventDefault = Event.prototype.preventDefault;
// The DOM's operations, from their prototypes (or those they inherit from):
// a getter, setter or method, or null where the engine has none.
const getPrototypeOf = Object.getPrototypeOf;
const descriptorOf = (proto, name) => {
  for (let p = proto; p; p = getPrototypeOf(p)) {
    const d = describe(p, name);
    if (d) return d;
  }
  return undefined;
};
// `part`: "get", "set" or "value".
const partOf = (proto, name, part) => {
  const d = descriptorOf(proto, name);
  return d && typeof d[part] === "function" ? d[part] : null;
};
const getterOf = (proto, name) => partOf(proto, name, "get");
const setterOf = (proto, name) => partOf(proto, name, "set");
const methodOf = (proto, name) => partOf(proto, name, "value");
const doc = document;
const DocumentProto = typeof Document === "function" ? Document.prototype : null;
const NodeProto = typeof Node === "function" ? Node.prototype : null;
const ElementProto = typeof Element === "function" ? Element.prototype : null;
const CharacterDataProto = typeof CharacterData === "function" ? CharacterData.prototype : null;
const adoptedGet = getterOf(DocumentProto, "adoptedStyleSheets");
const adoptedSet = setterOf(DocumentProto, "adoptedStyleSheets");
const SheetType = typeof CSSStyleSheet === "function" ? CSSStyleSheet : null;
const replaceSync = SheetType ? methodOf(SheetType.prototype, "replaceSync") : null;
const documentElementOf = getterOf(DocumentProto, "documentElement");
const headOf = getterOf(DocumentProto, "head");
const bodyOf = getterOf(DocumentProto, "body");
const createElement = methodOf(DocumentProto, "createElement");
const createTreeWalker = methodOf(DocumentProto, "createTreeWalker");
const createRange = methodOf(DocumentProto, "createRange");
const addListenerTo = methodOf(typeof EventTarget === "function" ? EventTarget.prototype : null, "addEventListener");
const appendChild = methodOf(NodeProto, "appendChild");
const isConnectedOf = getterOf(NodeProto, "isConnected");
const textContentSet = setterOf(NodeProto, "textContent");
const parentElementOf = getterOf(NodeProto, "parentElement");
const tagNameOf = getterOf(ElementProto, "tagName");
const clientRects = methodOf(ElementProto, "getClientRects");
const closest = methodOf(ElementProto, "closest");
const scrollIntoView = methodOf(ElementProto, "scrollIntoView");
const dataOf = getterOf(CharacterDataProto, "data");
const nextNode = methodOf(typeof TreeWalker === "function" ? TreeWalker.prototype : null, "nextNode");
const RangeProto = typeof Range === "function" ? Range.prototype : null;
const setStart = methodOf(RangeProto, "setStart");
const setEnd = methodOf(RangeProto, "setEnd");
const startContainerOf = getterOf(RangeProto, "startContainer");
const rectsLength = getterOf(typeof DOMRectList === "function" ? DOMRectList.prototype : null, "length");
const getSelection = typeof window.getSelection === "function" ? bind(window.getSelection, window) : null;
const SelectionProto = typeof Selection === "function" ? Selection.prototype : null;
const removeAllRanges = methodOf(SelectionProto, "removeAllRanges");
const addRange = methodOf(SelectionProto, "addRange");
const computedStyle = typeof window.getComputedStyle === "function" ? bind(window.getComputedStyle, window) : null;
const propertyValue = methodOf(typeof CSSStyleDeclaration === "function" ? CSSStyleDeclaration.prototype : null,
  "getPropertyValue");
const highlights = typeof CSS !== "undefined" && CSS && CSS.highlights ? CSS.highlights : null;
const HighlightType = typeof Highlight === "function" ? Highlight : null;
const RegistryProto = highlights ? getPrototypeOf(highlights) : null;
const highlightSet = methodOf(RegistryProto, "set");
const highlightDelete = methodOf(RegistryProto, "delete");
const supportsCSS = typeof CSS !== "undefined" && CSS && typeof CSS.supports === "function"
  ? bind(CSS.supports, CSS) : null;
const dataTransferOf = getterOf(typeof DragEvent === "function" ? DragEvent.prototype : null, "dataTransfer");
const DataTransferProto = typeof DataTransfer === "function" ? DataTransfer.prototype : null;
const typesOf = getterOf(DataTransferProto, "types");
const filesOf = getterOf(DataTransferProto, "files");
const fileCount = getterOf(typeof FileList === "function" ? FileList.prototype : null, "length");
// A getter or method taken above, called on `self`; `fallback` where the
// engine had none.
const get = (getter, self, fallback) => (getter ? apply(getter, self, []) : fallback);
// A fresh list of the `n` items of a record: made with defined members, so
// no setter of Array.prototype is reached.
function listOf(items, n) {
  const list = [];
  for (let i = 0; i < n; i++) {
    defineProperty(list, i, { __proto__: null, value: items[i], writable: true, enumerable: true, configurable: true });
  }
  return list;
}
const persistedGetter = (() => {
  const d = typeof PageTransitionEvent === "function"
    ? Object.getOwnPropertyDescriptor(PageTransitionEvent.prototype, "persisted") : undefined;
  return d && typeof d.get === "function" ? d.get : null;
})();

// A record of the runtime's own: no prototype, so no getter or setter of
// the page's is ever reached through it.
const record = () => ({ __proto__: null });
// A member of a value the program sent, only when the value has it itself.
const own = (o, name) =>
  (o !== null && typeof o === "object" && apply(hasOwnProperty, o, [name]) ? o[name] : undefined);
// A first-in, first-out list.
const queue = () => ({ __proto__: null, items: record(), head: 0, tail: 0 });
const queued = (q) => q.tail - q.head;
const enqueue = (q, v) => { q.items[q.tail++] = v; };
const dequeue = (q) => {
  const v = q.items[q.head];
  delete q.items[q.head++];
  return v;
};

// The host's functions, taken now: a page that later wraps postMessage sees
// none of the texts the runtime posts. WebKit's handler goes by a name the
// program drew for this window and told this script alone: no other frame,
// and none of the page's own scripts, has a handler to post to (WebKit
// lists no handler's name), so nothing of theirs reaches the program.
let host = null;
const handlerName = typeof cfg.handler === "string" ? cfg.handler : "";
const handlers = handlerName && window.webkit && window.webkit.messageHandlers;
if (handlers && handlers[handlerName]) {
  const h = handlers[handlerName];
  host = { __proto__: null, post: bind(h.postMessage, h), postWith: null };
} else if (window.chrome && window.chrome.webview) {
  const h = window.chrome.webview;
  host = {
    __proto__: null,
    post: bind(h.postMessage, h),
    postWith: typeof h.postMessageWithAdditionalObjects === "function"
      ? bind(h.postMessageWithAdditionalObjects, h) : null,
  };
}
if (!host) return;

// ---- Introduction ----
//
// The window's secret only introduces a document: its first message hands
// the program a secret made here, for this document alone, which every
// later message carries, and a key of its own that every batch the program
// sends it must carry. A batch that reaches another document (the program
// sent it before it learnt the window had moved on) carries another key and
// is dropped unread.
const windowSecret = String(cfg.secret || "");
const base32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
function newSecret() {
  const bytes = new Bytes(26);
  randomValues(bytes);
  let s = "";
  for (let i = 0; i < 26; i++) s += base32[bytes[i] & 31];
  return s;
}
let docSecret = "";
let batchKey = "";
function introduce() {
  docSecret = newSecret();
  batchKey = newSecret();
  try {
    host.post(windowSecret + stringify({ __proto__: null, t: "hello", s: docSecret, r: batchKey }));
  } catch (_) { /* no host */ }
}
introduce();
const loadKey = Math.random().toString(36).slice(2) + Date.now().toString(36);
const send = (msg) => host.post(docSecret + stringify(msg));
// Gesture messages, acknowledgements and closes: a failed post is dropped.
const quietly = (msg) => { try { send(msg); } catch (_) { /* the host went away */ } };
const later = (err) => timeout(() => { throw err; });

// Its members are defined, not set: a setter a page put on Error.prototype
// (or on CallError.prototype, which velk.CallError reaches) is never called.
const member = (value) => ({ __proto__: null, value, writable: true, enumerable: true, configurable: true });
class CallError extends ErrorType {
  constructor(message, method) {
    super(message);
    defineProperty(this, "name", member("CallError"));
    defineProperty(this, "method", member(method));
  }
}

// ---- Listeners ----

// Event name to {entries: id -> function, next id}.
const listeners = new MapType();
function addListener(name, fn, once) {
  if (typeof fn !== "function") throw new TypeErrorType("listener must be a function");
  let list = apply(mapGet, listeners, [name]);
  if (!list) {
    list = { __proto__: null, entries: record(), next: 0 };
    apply(mapSet, listeners, [name, list]);
  }
  const id = list.next++;
  const remove = () => { delete list.entries[id]; };
  list.entries[id] = once ? (p) => { remove(); fn(p); } : fn;
  return remove;
}
function emit(name, payload) {
  const list = apply(mapGet, listeners, [name]);
  if (!list) return;
  // The listeners as they are now, in the order they were added.
  const ids = ownKeys(list.entries);
  const fns = record();
  const n = ids.length;
  for (let i = 0; i < n; i++) fns[i] = list.entries[ids[i]];
  for (let i = 0; i < n; i++) {
    try { fns[i](payload); } catch (err) { later(err); }
  }
}

// ---- Preferences and locale ----

let preferences = freeze({
  accent: null, reduceMotion: false, reduceTransparency: false, highContrast: false, textScale: 1,
});
let locale = cfg.locale || "en";
let dir = cfg.dir === "rtl" ? "rtl" : "ltr";

// ---- Channels ----

const channels = record();  // id -> internal side
const internals = new WeakMap();  // public channel -> internal side
let nextChannel = 1;

function newChannel(handler) {
  const side = {
    __proto__: null,
    id: 0, closed: false, handler: null, buffer: queue(), waiting: queue(), count: 0, onclose: null,
    ack(seq) { quietly({ __proto__: null, t: "chan-ack", c: side.id, k: loadKey, n: seq }); },
    deliver(value) {
      try { side.handler(value); } catch (err) { later(err); }
    },
    push(value, ask) {
      if (side.closed) return;
      const seq = ++side.count;
      if (side.handler) {
        side.deliver(value);
      } else if (queued(side.waiting)) {
        dequeue(side.waiting)({ value, done: false });
      } else {
        enqueue(side.buffer, { __proto__: null, value, seq, ask });
        return;
      }
      if (ask) side.ack(seq);
    },
    end() {
      if (side.closed) return;
      side.closed = true;
      if (side.id) delete channels[side.id];
      if (!queued(side.buffer)) {
        while (queued(side.waiting)) dequeue(side.waiting)({ value: undefined, done: true });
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
      side.buffer = queue();
      if (side.id) quietly({ __proto__: null, t: "chan-close", c: side.id, k: loadKey });
      side.closed = false;
      side.end();
    },
  };
  const take = () => {
    const b = dequeue(side.buffer);
    if (b.ask) side.ack(b.seq);
    return b.value;
  };
  const pub = {
    get onmessage() { return side.handler; },
    set onmessage(fn) {
      side.handler = typeof fn === "function" ? fn : null;
      while (side.handler && queued(side.buffer)) side.deliver(take());
    },
    get onclose() { return side.onclose; },
    set onclose(fn) { side.onclose = typeof fn === "function" ? fn : null; },
    get closed() { return side.closed; },
    close() { side.close(); },
    toJSON() { return side.id; },
    [Symbol.asyncIterator]() {
      return {
        next() {
          if (queued(side.buffer)) return resolved({ value: take(), done: false });
          if (side.closed) return resolved({ value: undefined, done: true });
          return new PromiseType((resolve) => enqueue(side.waiting, resolve));
        },
        return() {
          side.close();
          return resolved({ value: undefined, done: true });
        },
        [Symbol.asyncIterator]() { return this; },
      };
    },
  };
  apply(weakSet, internals, [pub, side]);
  if (handler !== undefined) pub.onmessage = handler;
  return pub;
}

// ---- Calls ----

const pending = record();  // call id -> {method, resolve, reject, channels}
let nextCall = 1;
// Set when the program will answer no call of this document: every call
// fails with this text.
let refusal = null;
// What the program answered this document's introduction: whether it runs
// the document's calls and the longest it takes (UTF-8 bytes) with the
// error of a longer one. Until it answers, calls wait here, unposted: what
// the program would refuse is failed here and never costs it its copy.
let trust = null;
const unposted = queue();  // {id, message text} in call order

// The UTF-8 length of `s`, as far as telling whether it passes `max`
// needs: no UTF-16 unit takes fewer than one byte or more than three.
function utf8Length(s, max) {
  const n = s.length;
  if (n > max || n * 3 <= max) return n;
  let bytes = 0;
  for (let i = 0; i < n; i++) {
    const c = apply(charCodeAt, s, [i]);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < n) {
      const d = apply(charCodeAt, s, [i + 1]);
      if (d >= 0xdc00 && d <= 0xdfff) i++;
      bytes += d >= 0xdc00 && d <= 0xdfff ? 4 : 3;
    } else bytes += 3;
  }
  return bytes;
}

// Drops call `id` unanswered: its channels are forgotten.
function forget(id) {
  const c = pending[id];
  if (!c) return null;
  delete pending[id];
  while (queued(c.channels)) delete channels[dequeue(c.channels).id];
  return c;
}

// Posts call `id` (its message text) as the program's answer allows, or
// fails it with the program's own error.
function postCall(id, text) {
  const c = pending[id];
  if (!c) return;
  if (trust.ok !== true || utf8Length(text, trust.max) > trust.max) {
    forget(id);
    c.reject(new CallError(trust.e, c.method));
    return;
  }
  try {
    host.post(docSecret + text);
  } catch (err) {
    forget(id);
    c.reject(err);
  }
}

// The program's answer to this document's introduction.
function trusted(msg) {
  const ok = msg.ok === true;
  const e = typeof msg.e === "string" && msg.e ? msg.e : "unknown error";
  const max = typeof msg.max === "number" ? msg.max : 0;
  trust = { __proto__: null, ok, max, e };
  if (!ok) {
    refusal = e;
    while (queued(unposted)) dequeue(unposted);
    failPending(e);
    return;
  }
  while (queued(unposted)) {
    const u = dequeue(unposted);
    postCall(u.id, u.text);
  }
}

function call(method, ...args) {
  const id = nextCall++;
  return new PromiseType((resolve, reject) => {
    if (refusal !== null) {
      reject(new CallError(refusal, method));
      return;
    }
    const taken = queue();
    const n = args.length;
    for (let i = 0; i < n; i++) {
      const a = args[i];
      const side = a !== null && typeof a === "object" ? apply(weakGet, internals, [a]) : undefined;
      if (!side) continue;
      if (side.id || side.closed) {
        while (queued(taken)) {
          const t = dequeue(taken);
          delete channels[t.id];
          t.id = 0;
        }
        reject(new ErrorType("velk: a channel can be passed to one call, before it is closed"));
        return;
      }
      side.id = nextChannel++;
      channels[side.id] = side;
      enqueue(taken, side);
    }
    pending[id] = { __proto__: null, method, resolve, reject, channels: taken };
    let text;
    try {
      text = stringify({ __proto__: null, t: "call", id, k: loadKey, m: method, a: args });
    } catch (err) {
      forget(id);
      reject(err);
      return;
    }
    if (trust === null) enqueue(unposted, { __proto__: null, id, text });
    else postCall(id, text);
  });
}

// Ends the channels passed to a call.
function endChannels(taken) {
  while (queued(taken)) dequeue(taken).end();
}

// Fails every call still waiting with `text`: the program will answer none.
function failPending(text) {
  const ids = ownKeys(pending);
  const n = ids.length;
  for (let i = 0; i < n; i++) {
    const c = pending[ids[i]];
    delete pending[ids[i]];
    endChannels(c.channels);
    c.reject(new CallError(text, c.method));
  }
}

function receiveOne(msg) {
  if (msg === null || typeof msg !== "object" || isArray(msg)) return;
  setPrototypeOf(msg, null);
  switch (msg.t) {
    case "event": {
      const name = msg.n;
      const p = msg.p;
      if (name === "velk:preferences") {
        preferences = freeze(p);
      } else if (name === "velk:locale") {
        const next = own(p, "locale");
        if (typeof next !== "string" || next === locale) return;
        locale = next;
        dir = own(p, "dir") === "rtl" ? "rtl" : "ltr";
      }
      emit(name, p);
      return;
    }
    case "chan": {
      if (msg.k !== loadKey || typeof msg.c !== "number") return;
      const side = channels[msg.c];
      if (!side) return;
      if (msg.end === true) side.end();
      else side.push(msg.p, msg.a === 1);
      return;
    }
    case "reply": {
      if (msg.k !== loadKey || typeof msg.id !== "number") return;
      const c = pending[msg.id];
      if (!c) return;
      delete pending[msg.id];
      endChannels(c.channels);
      if (msg.ok === true) c.resolve(msg.v);
      else c.reject(new CallError(typeof msg.e === "string" && msg.e ? msg.e : "unknown error", c.method));
      return;
    }
    case "trust":
      if (trust === null && refusal === null) trusted(msg);
      return;
    case "refused":
      // The window showed another document when this one introduced itself
      // (this one replaced it without a load, as a javascript: address
      // does): the program hears nothing this document sends.
      refusal = "velk: the program does not serve this document: it replaced the page without loading it";
      while (queued(unposted)) dequeue(unposted);
      failPending(refusal);
      return;
    default:
      return;
  }
}

// The program hands a batch as JSON text with this document's key: any
// other key is a batch meant for another document, dropped before anything
// of it is read. Parsed as JSON, a member named "__proto__" stays a member.
// The program's document-start scripts hand a single event object instead.
function receive(key, text) {
  if (key !== null && typeof key === "object") {
    if (!isArray(key) && own(key, "t") === "event") receiveOne(key);
    return;
  }
  if (batchKey === "" || key !== batchKey || typeof text !== "string") return;
  let batch;
  try { batch = parse(text); } catch (_) { return; }
  if (!isArray(batch)) return;
  const n = batch.length;
  for (let i = 0; i < n; i++) {
    // Whatever one message meets, the rest of the batch is still read.
    try { receiveOne(batch[i]); } catch (err) { later(err); }
  }
}

// ---- CSS variables ----

// Name -> value, in the order first set; `count` names in `names`.
const cssVars = { __proto__: null, values: record(), names: record(), count: 0 };
let sheet = null;
let styleElement = null;
function cssText() {
  if (cssVars.count === 0) return "";
  let text = "";
  for (let i = 0; i < cssVars.count; i++) {
    const name = cssVars.names[i];
    const value = cssVars.values[name];
    if (value !== null && value !== undefined) text += name + ":" + value + ";";
  }
  return ":root{" + text + "}";
}
function attachStyle() {
  if (!styleElement || get(isConnectedOf, styleElement, false)) return;
  const parent = get(headOf, doc, null) || get(documentElementOf, doc, null);
  if (parent && appendChild) apply(appendChild, parent, [styleElement]);
}
// Adds `s` to the document's adopted sheets: pushed onto the list the
// engine keeps (no iterator of the page's is walked), else a new list of
// the old ones and `s`, made item by item.
function adopt(s) {
  const list = apply(adoptedGet, doc, []);
  try {
    apply(arrayPush, list, [s]);
    return;
  } catch (_) { /* a frozen list: replaced below */ }
  const items = record();
  const n = list.length;
  for (let i = 0; i < n; i++) items[i] = list[i];
  items[n] = s;
  apply(adoptedSet, doc, [listOf(items, n + 1)]);
}
// `values`: a record of the runtime's own, name -> value (null leaves the
// variable out).
function setCSSVars(values) {
  const names = ownKeys(values);
  const n = names.length;
  for (let i = 0; i < n; i++) {
    const name = names[i];
    if (!apply(hasOwnProperty, cssVars.values, [name])) cssVars.names[cssVars.count++] = name;
    cssVars.values[name] = values[name];
  }
  const text = cssText();
  if (adoptedGet && adoptedSet && SheetType && replaceSync) {
    try {
      if (!sheet) {
        sheet = new SheetType();
        adopt(sheet);
      }
      apply(replaceSync, sheet, [text]);
      return;
    } catch (_) {
      sheet = null;  // fall back to a style element
    }
  }
  if (!createElement || !textContentSet) return;
  if (!styleElement) styleElement = apply(createElement, doc, ["style"]);
  apply(textContentSet, styleElement, [text]);
  if (get(documentElementOf, doc, null)) attachStyle();
  else if (addListenerTo) apply(addListenerTo, doc, ["DOMContentLoaded", attachStyle, { __proto__: null, once: true }]);
}

addListener("velk:title-bar", (p) => {
  if (!p) return;
  setCSSVars({
    __proto__: null,
    "--velk-titlebar-height": StringType(own(p, "height")) + "px",
    "--velk-titlebar-inset-left": StringType(own(p, "left")) + "px",
    "--velk-titlebar-inset-right": StringType(own(p, "right")) + "px",
  });
}, false);
addListener("velk:preferences", (p) => {
  if (!p) return;
  const accent = own(p, "accent");
  setCSSVars({
    __proto__: null,
    "--velk-accent": accent === null ? null : accent,
    "--velk-text-scale": StringType(own(p, "textScale")),
  });
}, false);

// ---- Find in page ----

let search = null;
const hasHighlights = () => !!(highlights && HighlightType && highlightSet && highlightDelete);
let highlightSheet = null;
const skipped = { __proto__: null, SCRIPT: true, STYLE: true, NOSCRIPT: true, TEMPLATE: true, TEXTAREA: true };
const kShowText = 4;  // NodeFilter.SHOW_TEXT

// Text folded for a search that ignores case, as long as the original in
// UTF-16 units so that offsets found in it apply to the original: lowering
// a whole text can lengthen it ("İ" becomes "i" and a combining dot) and
// depends on neighbours (final sigma). Each character is folded alone: "İ"
// as "i", final sigma as sigma, and any other character whose lower case
// has another length stays as it is.
function isASCII(s) {
  const n = s.length;
  for (let i = 0; i < n; i++) {
    if (apply(charCodeAt, s, [i]) > 0x7f) return false;
  }
  return true;
}
function fold(s) {
  if (isASCII(s)) return apply(toLowerCase, s, []);
  let out = "";
  const n = s.length;
  for (let i = 0; i < n;) {
    // One character: a surrogate pair counts as one.
    const c = apply(charCodeAt, s, [i]);
    const pair = c >= 0xd800 && c <= 0xdbff && i + 1 < n &&
      apply(charCodeAt, s, [i + 1]) >= 0xdc00 && apply(charCodeAt, s, [i + 1]) <= 0xdfff;
    const ch = pair ? fromCharCode(c, apply(charCodeAt, s, [i + 1])) : fromCharCode(c);
    i += ch.length;
    let f = ch === "\u0130" ? "i" : apply(toLowerCase, ch, []);
    if (f === "\u03c2") f = "\u03c3";
    out += f.length === ch.length ? f : ch;
  }
  return out;
}

// The ranges of `text` in the page, as a record with their count.
function collect(text, matchCase) {
  const found = { __proto__: null, ranges: record(), count: 0 };
  const body = get(bodyOf, doc, null);
  if (!text || !body || !createTreeWalker || !nextNode || !createRange) return found;
  const needle = matchCase ? text : fold(text);
  const walker = apply(createTreeWalker, doc, [body, kShowText]);
  for (let node = apply(nextNode, walker, []); node; node = apply(nextNode, walker, [])) {
    const parent = get(parentElementOf, node, null);
    if (!parent || skipped[get(tagNameOf, parent, "")] === true) continue;
    if (get(rectsLength, apply(clientRects, parent, []), 0) === 0) continue;
    const data = get(dataOf, node, "");
    const hay = matchCase ? data : fold(data);
    for (let at = apply(indexOf, hay, [needle]); at !== -1; at = apply(indexOf, hay, [needle, at + needle.length])) {
      const r = apply(createRange, doc, []);
      apply(setStart, r, [node, at]);
      apply(setEnd, r, [node, at + needle.length]);
      found.ranges[found.count++] = r;
    }
  }
  return found;
}

function clearSelection() {
  const sel = getSelection ? getSelection() : null;
  if (sel && removeAllRanges) apply(removeAllRanges, sel, []);
}

function stopFind() {
  if (search && !hasHighlights()) clearSelection();
  search = null;
  if (hasHighlights()) {
    apply(highlightDelete, highlights, ["velk-find"]);
    apply(highlightDelete, highlights, ["velk-find-active"]);
  }
}

function find(text, options) {
  const o = options !== null && typeof options === "object" ? options : record();
  const matchCase = !!own(o, "matchCase");
  const backward = !!own(o, "backward");
  text = StringType(text);
  const fresh = !(own(o, "next") && search && search.text === text && search.matchCase === matchCase);
  if (fresh) search = { __proto__: null, text, matchCase, found: collect(text, matchCase), active: -1 };
  const s = search;
  const n = s.found.count;
  if (n === 0) {
    stopFind();
    return { __proto__: null, matches: 0, active: 0 };
  }
  if (fresh || s.active < 0) s.active = backward ? n - 1 : 0;
  else s.active = backward ? (s.active - 1 + n) % n : (s.active + 1) % n;
  const active = s.found.ranges[s.active];
  if (hasHighlights()) {
    if (!highlightSheet && adoptedGet && adoptedSet && SheetType && replaceSync) {
      highlightSheet = new SheetType();
      apply(replaceSync, highlightSheet, ["::highlight(velk-find){background-color:#fdeb62;color:#000}" +
        "::highlight(velk-find-active){background-color:#ff9632;color:#000}"]);
      adopt(highlightSheet);
    }
    apply(highlightSet, highlights, ["velk-find", construct(HighlightType, listOf(s.found.ranges, n))]);
    apply(highlightSet, highlights, ["velk-find-active", construct(HighlightType, [active])]);
  } else {
    const sel = getSelection ? getSelection() : null;
    if (sel && removeAllRanges && addRange) {
      apply(removeAllRanges, sel, []);
      apply(addRange, sel, [active]);
    }
  }
  const el = get(parentElementOf, get(startContainerOf, active, null), null);
  if (el && scrollIntoView) apply(scrollIntoView, el, [{ __proto__: null, block: "center", inline: "nearest" }]);
  return { __proto__: null, matches: n, active: s.active + 1 };
}

// ---- The globals ----

const call0 = (m) => () => call("velk:window." + m);
const windowAPI = freeze({
  minimize: call0("Minimize"),
  maximize: call0("Maximize"),
  unmaximize: call0("Unmaximize"),
  toggleMaximize: call0("ToggleMaximize"),
  isMaximized: call0("IsMaximized"),
  toggleFullScreen: call0("ToggleFullScreen"),
  close: call0("Close"),
  setTitle: (title) => call("velk:window.SetTitle", title),
});

const api = freeze({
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
  value: freeze({ receive, find, stopFind }), enumerable: false, writable: false, configurable: false,
});
Object.defineProperty(window, "CallError", { value: CallError, enumerable: false, writable: true, configurable: true });

// ---- DOM ready ----

if (document.readyState === "loading") {
  let told = false;
  document.addEventListener("DOMContentLoaded", (e) => {
    if (told || !e.isTrusted) return;
    told = true;
    quietly({ __proto__: null, t: "dom-ready" });
  });
} else {
  quietly({ __proto__: null, t: "dom-ready" });
}

// ---- Back-forward cache ----
//
// A document shown again from the back-forward cache runs no script at its
// start, and the program forgot it when the window moved on: it introduces
// itself again, with new secrets, and reports its DOM ready. Its calls from
// before will never be answered.
window.addEventListener("pageshow", (e) => {
  if (!e.isTrusted || persistedGetter === null || apply(persistedGetter, e, []) !== true) return;
  failPending("velk: the page was left before the call was answered");
  // Calls made from now on wait for the program's answer to the new
  // introduction: the window may trust this document differently now.
  while (queued(unposted)) dequeue(unposted);
  trust = null;
  introduce();
  quietly({ __proto__: null, t: "dom-ready" });
}, true);

// ---- Gestures ----
//
// Only what the user did counts: events a page makes itself (isTrusted
// false) move, resize and close nothing.

const interactive = 'input,textarea,select,button,a[href],summary,label,' +
  '[contenteditable]:not([contenteditable="false"]),video[controls],audio[controls]';
const webkitRegions = supportsCSS !== null && supportsCSS("-webkit-app-region", "drag");

// The computed value of the CSS property `name` of `el`, trimmed.
function styleOf(el, name) {
  if (!computedStyle || !propertyValue) return "";
  return apply(trim, StringType(apply(propertyValue, computedStyle(el), [name])), []);
}
function regionOf(el) {
  const region = styleOf(el, "--app-region");
  if (region) return region;
  if (!webkitRegions) return "";
  for (let e = el; e; e = get(parentElementOf, e, null)) {
    const r = styleOf(e, "-webkit-app-region");
    if (r === "drag" || r === "no-drag") return r;
  }
  return "";
}
const isElement = (v) => v !== null && typeof v === "object" && ElementProto !== null &&
  apply(isPrototypeOf, ElementProto, [v]);

window.addEventListener("mousedown", (e) => {
  if (!e.isTrusted || e.button !== 0 || !isElement(e.target)) return;
  const el = e.target;
  if (regionOf(el) !== "drag" || (closest && apply(closest, el, [interactive]))) return;
  apply(preventDefault, e, []);
  quietly({ __proto__: null, t: e.detail === 2 ? "dblclick" : "drag" });
}, true);

window.addEventListener("keydown", (e) => {
  if (!e.isTrusted || e.key !== "Escape" || e.isComposing) return;
  timeout(() => { if (!e.defaultPrevented) quietly({ __proto__: null, t: "escape" }); });
});

let innerDrag = false;
window.addEventListener("dragstart", (e) => { if (e.isTrusted) innerDrag = true; }, true);
window.addEventListener("dragend", (e) => { if (e.isTrusted) innerDrag = false; }, true);
// Whether the drag carries files: "Files" among its types.
function carriesFiles(e) {
  const dt = get(dataTransferOf, e, null);
  const types = dt ? get(typesOf, dt, null) : null;
  if (!types) return false;
  const n = types.length;
  for (let i = 0; i < n; i++) {
    if (types[i] === "Files") return true;
  }
  return false;
}
window.addEventListener("drop", (e) => {
  const dt = e.isTrusted && !innerDrag ? get(dataTransferOf, e, null) : null;
  const files = dt ? get(filesOf, dt, null) : null;
  if (!files || get(fileCount, files, 0) === 0) return;
  const text = docSecret + stringify({ __proto__: null, t: "drop", x: round(e.clientX), y: round(e.clientY) });
  try {
    if (host.postWith) {
      try {
        host.postWith(text, files);
        return;
      } catch (_) { /* a plain post below */ }
    }
    host.post(text);
  } catch (_) { /* the host went away */ }
}, true);
const keepFiles = (e) => { if (!innerDrag && carriesFiles(e) && !e.defaultPrevented) apply(preventDefault, e, []); };
window.addEventListener("dragover", keepFiles);
window.addEventListener("drop", keepFiles);
