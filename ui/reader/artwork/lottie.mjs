// Writes the reading companion's two animations (Lottie JSON for lottie-web):
// an 8-bit cat and a happy dog, drawn as pixel blocks on a 16 x 16 grid of
// 6 px cells, walking in place. Run: node reader/artwork/lottie.mjs
import { writeFileSync } from "node:fs";

const CELL = 6;
const FRAMES = 24;

const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255).concat(1);

// Pixel rows: each character names a colour of the palette; "." is empty.
function pixelGroups(rows, palette) {
  const groups = [];
  for (const [ch, hex] of Object.entries(palette)) {
    const it = [];
    rows.forEach((row, y) =>
      [...row].forEach((c, x) => {
        if (c === ch) it.push({ ty: "rc", d: 1, p: { a: 0, k: [x * CELL + CELL / 2, y * CELL + CELL / 2] }, s: { a: 0, k: [CELL, CELL] }, r: { a: 0, k: 0 } });
      }),
    );
    if (!it.length) continue;
    it.push({ ty: "fl", c: { a: 0, k: rgb(hex) }, o: { a: 0, k: 100 }, r: 1 });
    it.push({ ty: "tr", p: { a: 0, k: [0, 0] }, a: { a: 0, k: [0, 0] }, s: { a: 0, k: [100, 100] }, r: { a: 0, k: 0 }, o: { a: 0, k: 100 } });
    groups.push({ ty: "gr", nm: ch, it });
  }
  return groups;
}

const still = (v) => ({ a: 0, k: v });
const ease = { i: { x: [0.5], y: [1] }, o: { x: [0.5], y: [0] } };

function layer(ind, name, rows, palette, { bob = 0, visible = null } = {}) {
  const ks = {
    o: visible
      ? { a: 1, k: visible.map(([t, on]) => ({ t, s: [on ? 100 : 0], h: 1 })) }
      : still(100),
    r: still(0),
    p: bob
      ? { a: 1, k: [{ t: 0, s: [0, 0, 0], ...ease }, { t: FRAMES / 2, s: [0, -bob, 0], ...ease }, { t: FRAMES, s: [0, 0, 0] }] }
      : still([0, 0, 0]),
    a: still([0, 0, 0]),
    s: still([100, 100, 100]),
  };
  return { ddd: 0, ind, ty: 4, nm: name, sr: 1, ks, ao: 0, shapes: pixelGroups(rows, palette), ip: 0, op: FRAMES, st: 0, bm: 0 };
}

function animation(name, layers) {
  return { v: "5.7.4", fr: 12, ip: 0, op: FRAMES, w: 96, h: 96, nm: name, ddd: 0, assets: [], layers };
}

// Layers are listed top first.
const catBody = [
  "................",
  "................",
  "...K........K...",
  "...KK......KK...",
  "...KGK....KGK...",
  "...KGGKKKKGGK...",
  "...KGGGGGGGGK...",
  "...KGEGGGGEGK...",
  "...KGGGPPGGGK...",
  "...KGGGGGGGGK..T",
  "....KGGGGGGK..T.",
  "...KGGGGGGGGKT..",
  "...KGGWWWWGGK...",
  "...KGGWWWWGGK...",
  "................",
  "................",
];
const catLegsA = ["", "", "", "", "", "", "", "", "", "", "", "", "", "", "...KK.K..K.KK...", "................"];
const catLegsB = ["", "", "", "", "", "", "", "", "", "", "", "", "", "", "....KK.KK.KK....", "................"];
const catPalette = { K: "#3B3A48", G: "#B8B2A5", E: "#4E7CFF", P: "#E58FA8", W: "#F2EEE6", T: "#8E8677" };

const dogBody = [
  "................",
  "................",
  "..BB......BB....",
  ".BBB......BBB...",
  ".BBOOOOOOOOBB...",
  "..OOOOOOOOOO....",
  "..OOEOOOOEOO....",
  "..OOOOOOOOOO....",
  "..OOOWNNWOOO....",
  "...OOWWWWOO.....",
  "...OOORROOO.....",
  "..OOOOOOOOOOO...",
  "..OOOCCCCOOOO...",
  "..OOOCCCCOOOO...",
  "................",
  "................",
];
const dogLegsA = ["", "", "", "", "", "", "", "", "", "", "", "", "", "", "..BB.B..B.BB....", "................"];
const dogLegsB = ["", "", "", "", "", "", "", "", "", "", "", "", "", "", "...BB.BB.BB.....", "................"];
const tailUp = ["", "", "", "", "", "", "", "", "", "", ".............O..", "............OO..", "", "", "", ""];
const tailDown = ["", "", "", "", "", "", "", "", "", "", "", "............OO..", ".............O..", "", "", ""];
const dogPalette = { B: "#6B4A2F", O: "#D9A066", E: "#1E1E28", N: "#1E1E28", W: "#F4E3C8", R: "#E0577A", C: "#F4E3C8" };

const half = FRAMES / 2;
const alternate = (first) => [[0, first], [half, !first]];

const cat = animation("8bit-cat", [
  layer(1, "body", catBody, catPalette, { bob: 2 }),
  layer(2, "legs-a", catLegsA, catPalette, { visible: alternate(true) }),
  layer(3, "legs-b", catLegsB, catPalette, { visible: alternate(false) }),
]);
const dog = animation("happy-dog", [
  layer(1, "body", dogBody, dogPalette, { bob: 3 }),
  layer(2, "tail-up", tailUp, dogPalette, { visible: alternate(true) }),
  layer(3, "tail-down", tailDown, dogPalette, { visible: alternate(false) }),
  layer(4, "legs-a", dogLegsA, dogPalette, { visible: alternate(true) }),
  layer(5, "legs-b", dogLegsB, dogPalette, { visible: alternate(false) }),
]);

const out = new URL("../../public/assets/lottie/", import.meta.url);
writeFileSync(new URL("8bit-cat.json", out), JSON.stringify(cat));
writeFileSync(new URL("happy-dog.json", out), JSON.stringify(dog));
