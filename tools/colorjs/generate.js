// Writes velk/internal/gamut/testdata/colorjs_css.txt: wide colours mapped into
// a gamut by colorjs.io's CSS Color 4 gamut mapping, the reference for the
// gamut package's Map; and velk/ui/testdata/colorjs_wide.txt, the reference for
// the UI's wide-colour fallbacks. Run with `npm ci && npm run generate` in this folder.
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";
import Color from "colorjs.io";
import { toGamutCSS } from "colorjs.io/src/toGamut.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.join(here, "../../velk/internal/gamut/testdata/colorjs_css.txt");

// A fixed generator (mulberry32), so the file is the same on every run.
function mulberry32(seed) {
	return function () {
		seed |= 0;
		seed = (seed + 0x6d2b79f5) | 0;
		let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
		t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
		return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
	};
}
const rand = mulberry32(20261213);
const round6 = (v) => Math.round(v * 1e6) / 1e6;

const lines = [
	"# Wide colours mapped by colorjs.io 0.7.1's CSS gamut mapping (toGamutCSS).",
	"# Made by tools/colorjs/generate.js; do not edit.",
	"# srgb r g b > R G B: extended sRGB (gamma-encoded) into sRGB, result gamma-encoded.",
	"# p3 L C H > R G B: Oklch into Display P3, result gamma-encoded with the sRGB curve.",
];

function emitSRGB(r, g, b) {
	const c = new Color("srgb", [r, g, b]);
	const m = toGamutCSS(c, { space: "srgb" });
	lines.push(`srgb ${r} ${g} ${b} > ${m.coords.map(String).join(" ")}`);
}

function emitP3(L, C, H) {
	const c = new Color("oklch", [L, C, H]);
	const m = toGamutCSS(c, { space: "p3" });
	lines.push(`p3 ${L} ${C} ${H} > ${m.coords.map(String).join(" ")}`);
}

// Telling colours first: primaries and secondaries pushed past the gamut,
// near-white and near-black, greys above 1, and colours just outside.
const telling = [
	[1.2, 0, 0], [0, 1.2, 0], [0, 0, 1.2], [1.1, 1.1, -0.1], [-0.1, 1.1, 1.1], [1.1, -0.1, 1.1],
	[1.5, 1.5, 1.5], [-0.2, -0.2, -0.2], [1.00001, 0.5, 0.5], [1.000005, 0.5, 0.5], [0.5, -0.000005, 0.5],
	[1.01, 0.5, 0.2], [1.3, 0.2, -0.3], [0.9, 1.2, 0.95], [-0.5, 0.2, 1.4], [0.05, -0.05, 0.02],
	[0.999, 1.02, 0.999], [2, 0, 0], [0, 0, 2], [1, 1, 1.0001],
];
for (const [r, g, b] of telling) emitSRGB(r, g, b);
while (lines.length < 4 + 850) {
	emitSRGB(round6(-0.4 + 1.8 * rand()), round6(-0.4 + 1.8 * rand()), round6(-0.4 + 1.8 * rand()));
}
for (let i = 0; i < 150; i++) {
	emitP3(round6(0.02 + 0.96 * rand()), round6(0.45 * rand()), round6(360 * rand()));
}
writeFileSync(out, lines.join("\n") + "\n");
console.log(`wrote ${lines.length - 4} vectors to ${path.relative(process.cwd(), out)}`);

// The UI's wide colours: 200 extended sRGB colours whose components are
// whole multiples of 1/8192 (as ui::fromWide stores them) with at least one
// more than 1/512 outside 0..1, mapped into sRGB.
const wideOut = path.join(here, "../../velk/ui/testdata/colorjs_wide.txt");
const wide = [
	"# Extended sRGB colours (components q/8192) mapped into sRGB by colorjs.io 0.7.1's toGamutCSS.",
	"# Made by tools/colorjs/generate.js; do not edit.",
	"# qr qg qb > R G B: the stored components, then the mapped colour gamma-encoded (0..1).",
];
const wideRand = mulberry32(20261214);
const slack = 1 / 512;
while (wide.length < 3 + 200) {
	const q = [0, 1, 2].map(() => Math.round((-0.4 + 1.8 * wideRand()) * 8192));
	const v = q.map((x) => x / 8192);
	if (v.every((x) => x >= -slack && x <= 1 + slack)) continue;
	const m = toGamutCSS(new Color("srgb", v), { space: "srgb" });
	wide.push(`${q.join(" ")} > ${m.coords.map(String).join(" ")}`);
}
writeFileSync(wideOut, wide.join("\n") + "\n");
console.log(`wrote ${wide.length - 3} vectors to ${path.relative(process.cwd(), wideOut)}`);
