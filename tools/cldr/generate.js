#!/usr/bin/env node
// Generates the CLDR tables of velk/i18n from the pinned cldr-core and
// cldr-numbers-full packages (see README.md). Every enumeration the library
// relies on is asserted; any mismatch stops the script with a non-zero status
// and nothing is written.
//
//   npm ci && node generate.js            # writes into ../../velk/i18n
'use strict';

const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

const OUT = path.resolve(__dirname, '../../velk/i18n');
const CORE = path.join(__dirname, 'node_modules/cldr-core');
const NUMBERS = path.join(__dirname, 'node_modules/cldr-numbers-full/main');
const PINNED = require('./package.json').dependencies['cldr-core'];

function load(rel) { return JSON.parse(fs.readFileSync(path.join(CORE, rel), 'utf8')); }
function fail(msg) { console.error('generate: ' + msg); process.exit(1); }
function assertEq(what, got, want) {
  const g = JSON.stringify(got), w = JSON.stringify(want);
  if (g !== w) fail(`${what}: got ${g.slice(0, 600)}\n  want ${w.slice(0, 600)}`);
}
const byteCmp = (a, b) => (Buffer.compare(Buffer.from(a), Buffer.from(b)));
const sorted = (xs) => [...xs].sort(byteCmp);
const words = (s) => s.trim().split(/\s+/).filter(Boolean);

{
  const ver = require(path.join(CORE, 'package.json')).version;
  const nver = require(path.join(NUMBERS, '../package.json')).version;
  if (ver !== PINNED || nver !== PINNED) fail(`installed cldr-core ${ver}, cldr-numbers-full ${nver}; run npm ci (pinned ${PINNED})`);
}

// ---------------------------------------------------------------------------
// Expected enumerations.

const EXPECT_LOCALES = words(fs.readFileSync(path.join(__dirname, 'expected_locales.txt'), 'utf8'));
const EXPECT_PARENTS = {
  'en-001': 'en-150 en-AG en-AI en-AU en-BB en-BM en-BS en-BW en-BZ en-CC en-CK en-CM en-CX en-CY en-DG en-DM en-ER en-FJ en-FK en-FM en-GB en-GD en-GG en-GH en-GI en-GM en-GS en-GY en-HK en-ID en-IE en-IL en-IM en-IN en-IO en-JE en-JM en-KE en-KI en-KN en-KY en-LC en-LR en-LS en-MG en-MO en-MS en-MT en-MU en-MV en-MW en-MY en-NA en-NF en-NG en-NR en-NU en-NZ en-PG en-PK en-PN en-PW en-RW en-SB en-SC en-SD en-SG en-SH en-SL en-SS en-SX en-SZ en-TC en-TK en-TO en-TT en-TV en-TZ en-UG en-VC en-VG en-VU en-WS en-ZA en-ZM en-ZW',
  'en-150': 'en-AT en-BE en-CH en-CZ en-DE en-DK en-EE en-ES en-FI en-FR en-GE en-HU en-IT en-LT en-LV en-NL en-NO en-PL en-PT en-RO en-SE en-SI en-SK en-UA',
  'es-419': 'es-AR es-BO es-BR es-BZ es-CL es-CO es-CR es-CU es-DO es-EC es-GT es-HN es-JP es-MX es-NI es-PA es-PE es-PR es-PY es-SV es-US es-UY es-VE',
  'pt-PT': 'pt-AO pt-CH pt-CV pt-FR pt-GQ pt-GW pt-LU pt-MO pt-MZ pt-ST pt-TL',
  'no': 'nb nn no-NO', 'fr-HT': 'ht', 'en-IN': 'hi-Latn', 'zh-Hant-HK': 'zh-Hant-MO',
  '': 'az-Arab az-Cyrl bal-Latn blt-Latn bm-Nkoo bs-Cyrl byn-Latn cu-Glag dje-Arab dyo-Arab en-Dsrt en-Shaw ff-Adlm ff-Arab ha-Arab iu-Latn kaa-Latn kk-Arab kok-Latn ks-Deva ku-Arab kxv-Deva kxv-Orya kxv-Telu ky-Arab ky-Latn ml-Arab mn-Mong mni-Mtei ms-Arab pa-Arab sat-Deva sd-Deva sd-Khoj sd-Sind shi-Latn so-Arab sr-Latn suz-Sunu sw-Arab tg-Arab ug-Cyrl uz-Arab uz-Cyrl vai-Latn wo-Arab yo-Arab yue-Hans zh-Hant',
};
const EXPECT_CARDINAL = [
  'bm bo dz hnj id ig ii ja jbo jv jw kde kea km ko lkt lo ms my nqo osa sah ses sg su th to tpi und vi wo yo yue zh',
  'af an asa az bal bem bez bg brx ce cgg chr ckb dv ee el eo eu fo fur gsw ha haw hu jgo jmc ka kaj kcg kk kkj kl ks ksb ku ky lb lg mas mgo ml mn mr nah nb nd ne nn nnh no nr ny nyn om or os pap ps rm rof rwk saq sd sdh seh sn so sq ss ssy st syr ta te teo tig tk tn tr ts ug uz ve vo vun wae xh xog',
  'ak bho csw guw ln mg nso pa ti wa',
  'am as bn doi fa gu hi kn kok kok-Latn pcm zu',
  'ar ars', 'ast de en et fi fy gl ia ie io lij nl sc sv sw ur yi', 'be', 'blo cv ksh', 'br', 'bs hr sh sr',
  'ca it lld pt-PT scn vec', 'ceb fil tl', 'cs sk', 'cy', 'da', 'dsb hsb', 'es', 'ff hy kab', 'fr', 'ga', 'gd', 'gv',
  'he', 'is', 'iu naq sat se sma smi smj smn sms', 'kw', 'lag', 'lt', 'lv prg', 'mk', 'mo ro', 'mt', 'pl', 'pt',
  'ru uk', 'sgs', 'shi', 'si', 'sl', 'tzm',
];
const EXPECT_ORDINAL = [
  'af am an ar ast bg bs ce cs cv da de dsb el es et eu fa fi fy gl gsw he hr hsb ia id ie is ja km kn ko ky lt lv ml mn my nb nl no pa pl prg ps pt ru sd sh si sk sl sr sw ta te th tpi tr und ur uz yue zh zu',
  'as bn', 'az', 'bal fil fr ga hy lo mo ms ro tl vi', 'be', 'blo', 'ca', 'cy', 'en', 'gd', 'gu hi', 'hu',
  'it lld sc vec', 'ka', 'kk', 'kok kok-Latn mr', 'kw', 'lij scn', 'mk', 'ne', 'or', 'sq', 'sv', 'tk', 'uk',
];
const EXPECT_WEEK = {
  0: 'AG AS BD BR BS BT BW BZ CA CO DM DO ET GT GU HK HN ID IL IN IS JM JP KE KH KR LA MH MM MO MT MX MZ NI NP PA PE PH PK PR PT PY SA SG SV TH TT TW UM US VE VI WS YE ZA ZW',
  5: 'MV',
  6: 'AF BH DJ DZ EG IQ IR JO KW LY OM QA SD SY',
};
const EXPECT_HOUR_H12 = '419 AE AG AL AR AS AU BB BD BH BM BN BO BS BT CA CL CO CR CU CY DJ DM DO DZ EC EG EH ER ET FJ FM GD GH GM GR GT GU GY HK HN IN IQ JM JO KH KI KN KP KR KW KY LB LC LR LS LY MH MO MP MR MW MX MY NA NI NZ OM PA PE PG PH PK PR PS PW PY QA SA SB SD SG SL SO SS SV SY SZ TC TD TN TO TT TW UM US UY VC VE VG VI VU WS YE ZM ar-001 en-001 en-HK en-MY gu-IN hi-IN kn-IN ml-IN mr-IN pa-IN ta-IN te-IN';
const EXPECT_HOUR_H24_SOME = '001 af-ZA ca-ES en-IL es-BR es-ES es-GQ fr-CA gl-ES it-CH it-IT ku-SY zu-ZA';

// ---------------------------------------------------------------------------
// Supplemental data.

const sup = (f) => load('supplemental/' + f).supplemental;
const likely = sup('likelySubtags.json').likelySubtags;
const aliases = sup('aliases.json').metadata.alias;
const parentLocales = sup('parentLocales.json').parentLocales.parentLocale;
const weekData = sup('weekData.json').weekData;
const timeData = sup('timeData.json').timeData;
const numberingSystems = sup('numberingSystems.json').numberingSystems;
const matching = sup('languageMatching.json').languageMatching['written-new'];
const cardinals = sup('plurals.json')['plurals-type-cardinal'];
const ordinals = sup('ordinals.json')['plurals-type-ordinal'];
const coverage = load('coverageLevels.json').effectiveCoverageLevels;

// Likely script of a bare language, '' when unknown.
function likelyScript(lang) {
  const v = likely[lang];
  return v ? v.split('-')[1] : '';
}

// ---------------------------------------------------------------------------
// Parent locales (default component), as the library's Parent computes them.

const parentPairs = Object.entries(parentLocales).map(([c, p]) => [c.replace(/_/g, '-'), (p === 'root' || p === 'und') ? '' : p.replace(/_/g, '-')]);
{
  const got = {};
  for (const [c, p] of parentPairs) (got[p] = got[p] || []).push(c);
  const norm = (o) => Object.fromEntries(Object.keys(o).sort().map((k) => [k, sorted(typeof o[k] === 'string' ? words(o[k]) : o[k])]));
  assertEq('parent locales', norm(got), norm(EXPECT_PARENTS));
  assertEq('parent locale count', parentPairs.length, 199);
}
const parentMap = new Map(parentPairs);

function cutSingleton(tag) {
  const m = /-.(-|$)/.exec(tag);
  return m ? tag.slice(0, m.index) : tag;
}
function parentOf(tag) {
  tag = cutSingleton(tag);
  if (tag === '') return '';
  if (parentMap.has(tag)) return parentMap.get(tag);
  const dash = tag.indexOf('-');
  if (dash < 0) return '';
  const rest = tag.slice(dash + 1);
  if (/^[A-Za-z]{4}$/.test(rest)) {
    const ls = likelyScript(tag.slice(0, dash));
    if (ls && ls !== rest) return '';
  }
  return tag.slice(0, tag.lastIndexOf('-'));
}

// ---------------------------------------------------------------------------
// Data locales and their number fields.

const locales = sorted(Object.entries(coverage).filter(([k, v]) => v === 'modern' && k !== 'und').map(([k]) => k));
assertEq('data locales', locales, EXPECT_LOCALES);
assertEq('data locale count', locales.length, 429);
const index = new Map([['', 0], ...locales.map((t, i) => [t, i + 1])]);

const parentIndex = [0];
for (const t of locales) {
  let p = parentOf(t);
  while (p !== '' && !index.has(p)) p = parentOf(p);
  parentIndex.push(index.get(p));
}
{
  const want = { 'af-NA': 'af', 'en-150': 'en-001', 'en-001': 'en', 'en-FI': 'en-150', 'es-DO': 'es-419', 'ca-ES-valencia': 'ca', 'hi-Latn': 'en-IN', 'sr-Latn': '', 'zh-Hant-MO': 'zh-Hant-HK', en: '', de: '', zh: '' };
  for (const [c, p] of Object.entries(want)) assertEq('data parent of ' + c, locales[parentIndex[index.get(c)] - 1] || '', p);
}

const ROOT_FIELDS = { 191: '0123456789', 194: '-', 195: '+', 196: '%', 197: 'E', 198: '∞', 199: 'NaN', 200: '#,##0.###', 201: '#,##0%', 213: '1' };
function systemFields(nums, ns, base, out) {
  const digits = numberingSystems[ns] && numberingSystems[ns]._digits;
  if (!digits) fail(`numbering system ${ns} has no digits`);
  const sym = nums['symbols-numberSystem-' + ns];
  const dec = nums['decimalFormats-numberSystem-' + ns];
  const pct = nums['percentFormats-numberSystem-' + ns];
  if (!sym || !dec || !pct) fail(`missing ${ns} symbols or formats`);
  const vals = [digits, sym.decimal, sym.group, sym.minusSign, sym.plusSign, sym.percentSign, sym.exponential, sym.infinity, sym.nan, dec.standard, pct.standard];
  vals.forEach((v, k) => { if (typeof v !== 'string') fail(`field ${base + k} of ${ns} is missing`); out[base + k] = v; });
}
function localeFields(tag) {
  const file = path.join(NUMBERS, tag, 'numbers.json');
  if (!fs.existsSync(file)) fail(`no number data for ${tag}`);
  const nums = JSON.parse(fs.readFileSync(file, 'utf8')).main[tag].numbers;
  const out = {};
  const ns = nums.defaultNumberingSystem;
  systemFields(nums, ns, 191, out);
  if (ns !== 'latn') systemFields(nums, 'latn', 202, out);
  out[213] = String(nums.minimumGroupingDigits);
  return out;
}
const resolved = [ROOT_FIELDS, ...locales.map(localeFields)];

// Entries: what a locale defines differently from its resolved parent.
function resolvedAt(i) {
  const out = {};
  for (let j = i; ; j = parentIndex[j]) {
    for (const [k, v] of Object.entries(resolved[j])) if (!(k in out)) out[k] = v;
    if (j === 0) break;
  }
  return out;
}
const strings = [''];
const stringIndex = new Map([['', 0]]);
const entries = [];
const ranges = [];
for (let i = 0; i <= locales.length; i++) {
  ranges.push(entries.length);
  const own = resolved[i];
  const inherited = i === 0 ? {} : resolvedAt(parentIndex[i]);
  for (const k of Object.keys(own).map(Number).sort((a, b) => a - b)) {
    if (inherited[k] === own[k]) continue;
    if (!stringIndex.has(own[k])) { stringIndex.set(own[k], strings.length); strings.push(own[k]); }
    entries.push((k << 15) | stringIndex.get(own[k]));
  }
}
ranges.push(entries.length);
assertEq('number entries', entries.length, 939);
assertEq('number strings', strings.length, 66);
for (const s of strings) if (Buffer.byteLength(s) > 255) fail('string too long: ' + s);
{
  const at = (tag) => resolvedAt(index.get(tag));
  const expect = (tag, field, value) => assertEq(`field ${field} of ${tag}`, at(tag)[field], value);
  expect('en', 192, '.'); expect('en', 193, ',');
  expect('de', 192, ','); expect('de', 193, '.'); expect('de', 201, '#,##0\u00a0%');
  expect('fr', 192, ','); expect('fr', 193, '\u202f'); expect('fr', 201, '#,##0\u00a0%');
  expect('hi', 200, '#,##,##0.###'); expect('hi', 201, '#,##,##0%');
  expect('ru', 199, 'не\u00a0число');
  expect('fa', 191, '۰۱۲۳۴۵۶۷۸۹'); expect('fa', 192, '\u066b'); expect('fa', 193, '\u066c'); expect('fa', 197, '×۱۰^'); expect('fa', 202, '0123456789');
  const two = words('be bg es et hu hy it ka lv pl pt-PT ru-UA sl sq');
  const own213 = locales.filter((t) => entries.slice(ranges[index.get(t)], ranges[index.get(t) + 1]).some((e) => (e >> 15) === 213));
  assertEq('locales setting minimum grouping', own213, sorted([...two, 'es-419', 'pt-AO']));
  for (const t of two) assertEq('minimum grouping of ' + t, at(t)[213], '2');
  assertEq('minimum grouping of es-419', at('es-419')[213], '1');
  assertEq('minimum grouping of pt-AO', at('pt-AO')[213], '1');
  for (let i = 1; i <= locales.length; i++) {
    const r = resolvedAt(i);
    if (r[192] === undefined || r[193] === undefined) fail('no separators for ' + locales[i - 1]);
  }
}

// Packing.
const localeText = Buffer.from(locales.join(' '));
const parentBytes = Buffer.alloc(2 * parentIndex.length);
parentIndex.forEach((p, i) => parentBytes.writeUInt16BE(p, 2 * i));
const entryBytes = Buffer.alloc(3 * entries.length);
entries.forEach((e, i) => { entryBytes[3 * i] = (e >> 16) & 0xff; entryBytes[3 * i + 1] = (e >> 8) & 0xff; entryBytes[3 * i + 2] = e & 0xff; });
const lengthBytes = Buffer.from(strings.map((s) => Buffer.byteLength(s)));
const pool = Buffer.concat(strings.map((s) => Buffer.from(s)));
const sections = [localeText, parentBytes, entryBytes, lengthBytes, pool];
assertEq('section lengths', sections.map((s) => s.length), [2410, 860, 2817, 66, 632]);
const raw = Buffer.concat(sections);
assertEq('inflated size', raw.length, 6785);
const blob = zlib.deflateRawSync(raw, { level: 9, memLevel: 9 });
if (!zlib.inflateRawSync(blob).equals(raw)) fail('blob does not round-trip');

// ---------------------------------------------------------------------------
// Week and hour tables.

const weekRegions = sorted(new Set([...Object.keys(weekData.firstDay), ...Object.keys(weekData.minDays)].filter((r) => !r.includes('-'))));
const dayNum = { sun: 0, mon: 1, tue: 2, wed: 3, thu: 4, fri: 5, sat: 6 };
const weekBytes = weekRegions.map((r) => {
  const fd = dayNum[weekData.firstDay[r] || weekData.firstDay['001']];
  const md = Number(weekData.minDays[r] || weekData.minDays['001']);
  return (md << 4) | fd;
});
assertEq('week region count', weekRegions.length, 155);
assertEq('week text length', weekRegions.join(' ').length, 465);
{
  const got = { 0: [], 5: [], 6: [] };
  weekRegions.forEach((r, i) => { const d = weekBytes[i] & 15; if (d !== 1) (got[d] = got[d] || []).push(r); });
  assertEq('week first days', got, { 0: words(EXPECT_WEEK[0]), 5: words(EXPECT_WEEK[5]), 6: words(EXPECT_WEEK[6]) });
  for (const b of weekBytes) if (![1, 4].includes(b >> 4)) fail('odd minimal days');
}
const hourKeys = sorted(Object.keys(timeData).map((k) => k.replace(/_/g, '-')));
const hourSym = hourKeys.map((k) => timeData[k.replace(/-/g, '_')] || timeData[k]).map((v) => v._preferred);
assertEq('hour key count', hourKeys.length, 276);
assertEq('hour text length', hourKeys.join(' ').length, 903);
assertEq('hour h keys', hourKeys.filter((k, i) => hourSym[i] === 'h'), words(EXPECT_HOUR_H12));
assertEq('hour H count', hourSym.filter((s) => s === 'H').length, 159);
for (const k of words(EXPECT_HOUR_H24_SOME)) assertEq('hour of ' + k, hourSym[hourKeys.indexOf(k)], 'H');

// ---------------------------------------------------------------------------
// Plural rules.

const CATS = ['zero', 'one', 'two', 'few', 'many', 'other'];
function ruleText(rules) {
  return CATS.filter((c) => c !== 'other').map((c) => {
    const r = rules['pluralRule-count-' + c];
    return r === undefined ? null : c + ':' + r.split('@')[0].trim();
  }).filter(Boolean).join(';');
}
function groups(data, expect, what) {
  const keys = sorted(Object.keys(data).map((k) => k.replace(/_/g, '-')));
  const byText = new Map();
  for (const k of keys) {
    const t = ruleText(data[k]);
    if (!byText.has(t)) byText.set(t, []);
    byText.get(t).push(k);
  }
  const none = byText.get('') || [];
  byText.delete('');
  const rest = [...byText.entries()].sort((a, b) => byteCmp(a[1][0], b[1][0]));
  const list = [[none, ''], ...rest.map(([t, ks]) => [ks, t])];
  assertEq(what + ' groups', list.map(([ks]) => ks.join(' ')), expect);
  return { keys, list };
}
const card = groups(cardinals, EXPECT_CARDINAL, 'cardinal');
const ord = groups(ordinals, EXPECT_ORDINAL, 'ordinal');
assertEq('cardinal keys', card.keys.length, 224);
assertEq('ordinal keys', ord.keys.length, 108);
{
  const check = (g, n, cat, cond) => {
    const t = g.list[n][1].split(';').find((x) => x.startsWith(cat + ':'));
    assertEq(`rule ${n} ${cat}`, t && t.slice(cat.length + 1).replace(/\s+/g, ' '), cond);
  };
  check(card, 5, 'one', 'i = 1 and v = 0');
  check(card, 4, 'zero', 'n = 0'); check(card, 4, 'few', 'n % 100 = 3..10'); check(card, 4, 'many', 'n % 100 = 11..99');
  check(card, 18, 'one', 'i = 0,1');
  check(card, 22, 'two', 'i = 2 and v = 0');
  check(ord, 8, 'few', 'n % 10 = 3 and n % 100 != 13');
  check(ord, 12, 'many', 'n = 11,8,80,800');
}

// A condition compiled to a C++ expression over the operands record `o`
// (i, v, w, f, t, e as unsigned 64-bit; nint when n is an integer).
function compileCondition(cond) {
  const ors = cond.split(/\s+or\s+/).map((and) => and.split(/\s+and\s+/).map(compileRelation));
  return ors.map((ands) => ands.length > 1 ? '(' + ands.join(' && ') + ')' : ands[0]).join(' || ');
}
function compileRelation(rel) {
  const m = /^([nivwftce])\s*(?:%\s*(\d+))?\s*(!=|=)\s*([\d.,\s]+)$/.exec(rel.trim());
  if (!m) fail('cannot compile plural relation: ' + rel);
  const [, op, mod, cmp, list] = m;
  const operand = op === 'n' ? 'o.i' : op === 'c' ? 'o.e' : 'o.' + op;
  const x = mod ? `(${operand} % ${mod}u)` : operand;
  const tests = list.split(',').map((s) => s.trim()).map((r) => {
    const [a, b] = r.split('..');
    if (b === undefined) return `${x} == ${a}u`;
    return a === '0' ? `${x} <= ${b}u` : `(${x} >= ${a}u && ${x} <= ${b}u)`;
  });
  let inList = tests.length > 1 ? '(' + tests.join(' || ') + ')' : tests[0];
  // A relation on n is about the whole number, which has a value only when
  // it is an integer.
  if (op === 'n') inList = `(o.nint && ${inList})`;
  return cmp === "=" ? inList : `!(${inList})`;
}
function compileRules(list, name) {
  let out = '';
  list.forEach(([keys, text], n) => {
    if (n === 0) return;
    out += `// ${keys.join(' ')}\nCategory ${name}${n}(const Ops& o) {\n`;
    for (const part of text.split(';')) {
      const c = part.indexOf(':');
      out += `  if (${compileCondition(part.slice(c + 1))}) return Category::${part.slice(0, 1).toUpperCase() + part.slice(1, c)};\n`;
    }
    out += '  return Category::Other;\n}\n\n';
  });
  out += `}  // namespace\n\nCategory ${name}Rule(int rule, const Ops& o) {\n  switch (rule) {\n`;
  list.forEach((_, n) => { if (n) out += `    case ${n}: return ${name}${n}(o);\n`; });
  out += '    default: return Category::Other;\n  }\n}\n\nnamespace {\n\n';
  return out;
}
function ruleTable(g) {
  const rows = [];
  g.list.forEach(([keys], n) => keys.forEach((k) => rows.push([k, n])));
  return sorted(rows.map((r) => r[0])).map((k) => `    {"${k}", ${rows.find((r) => r[0] === k)[1]}},`).join('\n');
}

// Samples: every @integer and @decimal sample, ranges expanded.
function expandSample(s) {
  const [a, b] = s.split('~');
  if (b === undefined) return [a];
  const dot = a.indexOf('.');
  const dec = dot < 0 ? 0 : a.length - dot - 1;
  const scale = 10n ** BigInt(dec);
  const toInt = (x) => BigInt(x.replace('.', ''));
  const out = [];
  for (let v = toInt(a); v <= toInt(b); v++) {
    let s2 = v.toString().padStart(dec + 1, '0');
    if (dec) s2 = s2.slice(0, -dec) + '.' + s2.slice(-dec);
    out.push(s2);
  }
  if (scale < 0n) fail('impossible');
  return out;
}
function samples(data, kind) {
  const lines = [];
  for (const k of sorted(Object.keys(data))) {
    for (const c of CATS) {
      const r = data[k]['pluralRule-count-' + c];
      if (r === undefined) continue;
      for (const part of r.split('@').slice(1)) {
        const items = part.replace(/^(integer|decimal)/, '').split(',').map((x) => x.trim()).filter((x) => x && x !== '…');
        for (const it of items) for (const v of expandSample(it)) lines.push(`${kind} ${k.replace(/_/g, '-')} ${c} ${v}`);
      }
    }
  }
  return lines;
}
const sampleLines = [...samples(cardinals, 'cardinal'), ...samples(ordinals, 'ordinal')];

// ---------------------------------------------------------------------------
// Tag data: likely subtags, aliases, language matching.

const likelyRows = sorted(Object.keys(likely)).map((k) => [k, likely[k]]);
// Every language alias but the macrolanguage ones (members are not mapped to
// their macrolanguage), in three tables by what the rule matches: one
// language subtag; a language (or "und", any) with variants; or the first
// subtags of a tag, as the irregular and legacy tags ("i-klingon", "no-bok",
// "sgn-US", "zh-min-nan") need.
const langAliases = [];
const variantAliases = [];
const tagAliases = [];
const isVariant = (p) => /^([a-z0-9]{5,8}|[0-9][a-z0-9]{3})$/.test(p);
for (const [k, v] of Object.entries(aliases.languageAlias)) {
  const r = v._replacement;
  if (v._reason === 'macrolanguage') continue;
  const parts = k.split('-');
  if (parts.length === 1) {
    if (!/^[a-z]{2,3}$/.test(k)) throw new Error(`generate: language alias ${k} is not a language subtag`);
    langAliases.push([k, r]);
  } else if (/^[a-z]{2,3}$/.test(parts[0]) && parts.slice(1).every(isVariant)) {
    variantAliases.push([k, r]);
  } else {
    tagAliases.push([k.toLowerCase(), r]);
  }
}
assertEq('legacy aliases', ['sh', 'tl', 'mo', 'iw', 'in', 'jw', 'ger', 'eng', 'hbs', 'prs', 'swc'].map((k) => (langAliases.find((a) => a[0] === k) || [])[1]), ['sr-Latn', 'fil', 'ro', 'he', 'id', 'jv', 'de', 'en', 'sr-Latn', 'fa-AF', 'sw-CD']);
assertEq('tag aliases', ['no-bok', 'no-nyn', 'i-klingon', 'zh-min-nan', 'sgn-us', 'en-gb-oed', 'zh-min'].map((k) => (tagAliases.find((a) => a[0] === k) || [])[1]), ['nb', 'nn', 'tlh', 'nan', 'ase', 'en-GB-oxendict', 'nan-x-zh-min']);
assertEq('variant aliases', ['art-lojban', 'hy-arevmda', 'und-aaland', 'und-hepburn-heploc', 'no-bokmal'].map((k) => (variantAliases.find((a) => a[0] === k) || [])[1]), ['jbo', 'hyw', 'und-AX', 'und-alalc97', 'nb']);
assertEq('alias counts', [langAliases.length, variantAliases.length, tagAliases.length], [371, 19, 46]);
const regionAliases = Object.entries(aliases.territoryAlias).map(([k, v]) => [k, v._replacement]);
const scriptAliases = Object.entries(aliases.scriptAlias).map(([k, v]) => [k, v._replacement]);
const languages = new Set();
for (const k of Object.keys(likely)) { const l = k.split('-')[0]; if (l !== 'und') languages.add(l); languages.add(likely[k].split('-')[0]); }
for (const k of Object.keys(aliases.languageAlias)) if (/^[a-z]{2,3}$/.test(k)) languages.add(k);
for (const [, r] of [...langAliases, ...variantAliases, ...tagAliases]) { const l = r.split('-')[0]; if (/^[a-z]{2,3}$/.test(l)) languages.add(l); }
for (const k of [...card.keys, ...ord.keys, ...locales, ...parentPairs.flat()]) if (k) languages.add(k.split('-')[0]);
for (const k of Object.keys(sup('languageData.json').languageData)) { const l = k.split('-')[0]; if (/^[a-z]{2,3}$/.test(l)) languages.add(l); }
languages.delete('und'); languages.delete('root');
const matchRows = matching.languageMatch
  .filter((m) => /^[a-z]{2,3}$/.test(m._desired) && /^[a-z]{2,3}$/.test(m._supported))
  .map((m) => [m._desired, m._supported, Number(m._distance), m._oneway === true || m._oneway === 'true']);

// ---------------------------------------------------------------------------
// Output.

const HEADER = `// Generated by tools/cldr/generate.js from CLDR ${PINNED} (cldr-core and
// cldr-numbers-full). Do not edit; regenerate as tools/cldr/README.md says.\n`;
const cstr = (s) => '"' + [...Buffer.from(s)].map((b) => (b >= 0x20 && b < 0x7f && b !== 0x22 && b !== 0x5c && b !== 0x3f) ? String.fromCharCode(b) : '\\' + b.toString(8).padStart(3, '0')).join('') + '"';
const bytes = (buf) => { const a = [...buf]; let s = ''; for (let i = 0; i < a.length; i += 20) s += '    ' + a.slice(i, i + 20).join(', ') + ',\n'; return s; };
const pairs = (rows) => rows.map(([a, b]) => `    {${cstr(a)}, ${cstr(b)}},`).join('\n');

const cpp = `${HEADER}
#include "velk/i18n/cldr_tables.h"

namespace velk::i18n::cldr {

const char kVersion[] = "${PINNED}";

// Number data: raw DEFLATE of the locale list, parent table, entry table,
// string lengths and string pool, in that order.
const unsigned char kNumbersBlob[${blob.length}] = {
${bytes(blob)}};
const std::size_t kNumbersBlobSize = ${blob.length};
const std::size_t kSectionLengths[5] = {${sections.map((s) => s.length).join(', ')}};
const std::uint16_t kEntryRanges[${ranges.length}] = {
${bytes(ranges)}};

const char kWeekRegions[] = ${cstr(weekRegions.join(' '))};
const unsigned char kWeekBytes[${weekBytes.length}] = {
${bytes(weekBytes)}};
const char kHourKeys[] = ${cstr(hourKeys.join(' '))};
const char kHourSymbols[] = ${cstr(hourSym.join(''))};

const StringPair kParentLocales[${parentPairs.length}] = {
${pairs(sorted(parentPairs.map((p) => p[0])).map((c) => [c, parentMap.get(c)]))}
};

const RuleKey kCardinalKeys[${card.keys.length}] = {
${ruleTable(card)}
};
const RuleKey kOrdinalKeys[${ord.keys.length}] = {
${ruleTable(ord)}
};

const StringPair kLikelySubtags[${likelyRows.length}] = {
${pairs(likelyRows)}
};
const StringPair kLanguageAliases[${langAliases.length}] = {
${pairs(sorted(langAliases.map((a) => a[0])).map((k) => langAliases.find((a) => a[0] === k)))}
};
const StringPair kVariantAliases[${variantAliases.length}] = {
${pairs(variantAliases)}
};
const StringPair kTagAliases[${tagAliases.length}] = {
${pairs(sorted(tagAliases.map((a) => a[0])).map((k) => tagAliases.find((a) => a[0] === k)))}
};
const StringPair kRegionAliases[${regionAliases.length}] = {
${pairs(sorted(regionAliases.map((a) => a[0])).map((k) => regionAliases.find((a) => a[0] === k)))}
};
const StringPair kScriptAliases[${scriptAliases.length}] = {
${pairs(scriptAliases)}
};
const char kLanguages[] = ${cstr(sorted(languages).join(' '))};
const LanguageDistance kLanguageMatches[${matchRows.length}] = {
${matchRows.map(([d, s, n, o]) => `    {"${d}", "${s}", ${n}, ${o}},`).join('\n')}
};

namespace {

${compileRules(card.list, 'cardinal')}${compileRules(ord.list, 'ordinal')}}  // namespace

}  // namespace velk::i18n::cldr
`;

const h = `${HEADER}//
// The CLDR tables of the package, in the layouts its readers expect.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velk/i18n/i18n.h"

namespace velk::i18n::cldr {

extern const char kVersion[];

inline constexpr int kLocaleCount = ${locales.length};
inline constexpr int kFieldCount = 276;
extern const unsigned char kNumbersBlob[];
extern const std::size_t kNumbersBlobSize;
extern const std::size_t kSectionLengths[5];
extern const std::uint16_t kEntryRanges[kLocaleCount + 2];

inline constexpr int kWeekCount = ${weekRegions.length};
extern const char kWeekRegions[];
extern const unsigned char kWeekBytes[kWeekCount];
inline constexpr int kHourCount = ${hourKeys.length};
extern const char kHourKeys[];
extern const char kHourSymbols[];

struct StringPair {
  const char* key;
  const char* value;
};
struct RuleKey {
  const char* key;
  int rule;
};
struct LanguageDistance {
  const char* desired;
  const char* supported;
  int distance;
  bool oneway;
};

// Sorted by key in byte order.
extern const StringPair kParentLocales[${parentPairs.length}];
extern const RuleKey kCardinalKeys[${card.keys.length}];
extern const RuleKey kOrdinalKeys[${ord.keys.length}];
extern const StringPair kLikelySubtags[${likelyRows.length}];
extern const StringPair kLanguageAliases[${langAliases.length}];
// A language ("und": any) with one or more variants, in CLDR's order.
extern const StringPair kVariantAliases[${variantAliases.length}];
// The first subtags of a tag, lower case ("no-bok", "sgn-us", "zh-min-nan").
extern const StringPair kTagAliases[${tagAliases.length}];
extern const StringPair kRegionAliases[${regionAliases.length}];
extern const StringPair kScriptAliases[${scriptAliases.length}];
// Every language subtag the package knows, space-separated, sorted.
extern const char kLanguages[];
extern const LanguageDistance kLanguageMatches[${matchRows.length}];

using Category = ::velk::i18n::Category;
// Plural operands as the compiled rules read them.
struct Ops {
  std::uint64_t i, v, w, f, t, e;
  bool nint;  // the number is an integer (no visible fraction value)
};
Category cardinalRule(int rule, const Ops& o);
Category ordinalRule(int rule, const Ops& o);

}  // namespace velk::i18n::cldr
`;

fs.writeFileSync(path.join(OUT, 'cldr_tables.cpp'), cpp);
fs.writeFileSync(path.join(OUT, 'cldr_tables.h'), h);
fs.mkdirSync(path.join(OUT, 'testdata'), { recursive: true });
// Every language alias of CLDR, macrolanguage ones included, for the test
// that applies the whole table: "<source> <replacement> <reason>" per line.
fs.writeFileSync(path.join(OUT, 'testdata/language_aliases.txt'),
  `# CLDR ${PINNED} language aliases (supplemental/aliases.json): source, replacement, reason.\n` +
  Object.entries(aliases.languageAlias).map(([k, v]) => `${k} ${v._replacement} ${v._reason}\n`).join(''));
fs.writeFileSync(path.join(OUT, 'testdata/plural_samples.txt'),
  `# Every @integer and @decimal sample of CLDR ${PINNED} plural rules, ranges expanded.\n# kind locale category sample. Generated by tools/cldr/generate.js.\n` + sampleLines.join('\n') + '\n');
console.log(`generate: CLDR ${PINNED}: ${locales.length} locales, ${entries.length} entries, ${strings.length} strings, blob ${blob.length} bytes, ${sampleLines.length} plural samples`);
