// Draws the reader's five wallpapers (forest, mountains, nebula, soft light,
// spectral) with a seeded canvas in headless Chromium and writes them as
// small JPEG files. Run: node reader/artwork/wallpapers.mjs
import { writeFileSync } from "node:fs";
import { chromium } from "playwright-core";

const W = 960;
const H = 600;

function draw(kind, W, H) {
  const c = document.createElement("canvas");
  c.width = W;
  c.height = H;
  const g = c.getContext("2d");
  let seed = [...kind].reduce((a, ch) => a * 31 + ch.charCodeAt(0), 7) >>> 0;
  const rnd = () => ((seed = (seed * 1664525 + 1013904223) >>> 0) / 2 ** 32);
  const sky = (stops) => {
    const lg = g.createLinearGradient(0, 0, 0, H);
    stops.forEach(([o, col]) => lg.addColorStop(o, col));
    g.fillStyle = lg;
    g.fillRect(0, 0, W, H);
  };
  const ridge = (base, amp, color, step = 24) => {
    g.fillStyle = color;
    g.beginPath();
    g.moveTo(0, H);
    let y = base;
    for (let x = 0; x <= W + step; x += step) {
      y = Math.min(H, Math.max(base - amp, y + (rnd() - 0.5) * amp * 0.6));
      g.lineTo(x, y);
    }
    g.lineTo(W, H);
    g.fill();
  };
  if (kind === "mountains") {
    sky([[0, "#1d2b4a"], [0.6, "#e3a66f"], [1, "#f5d7a1"]]);
    ridge(H * 0.55, 140, "#54607a", 40);
    ridge(H * 0.68, 110, "#36405a", 30);
    ridge(H * 0.82, 70, "#1f2638", 20);
  } else if (kind === "forest") {
    sky([[0, "#0f2a24"], [1, "#3f6b4f"]]);
    for (let layer = 0; layer < 3; layer++) {
      g.fillStyle = ["#244a3a", "#18362a", "#0c1f18"][layer];
      for (let i = 0; i < 26; i++) {
        const x = rnd() * W;
        const h = H * (0.35 + layer * 0.12 + rnd() * 0.2);
        const w = 30 + rnd() * 40;
        g.beginPath();
        g.moveTo(x, H - h);
        g.lineTo(x - w, H);
        g.lineTo(x + w, H);
        g.fill();
      }
    }
  } else if (kind === "nebula") {
    g.fillStyle = "#05060d";
    g.fillRect(0, 0, W, H);
    for (let i = 0; i < 7; i++) {
      const x = rnd() * W;
      const y = rnd() * H;
      const r = 150 + rnd() * 260;
      const rg = g.createRadialGradient(x, y, 0, x, y, r);
      const hue = 220 + rnd() * 110;
      rg.addColorStop(0, `hsla(${hue}, 80%, 60%, 0.45)`);
      rg.addColorStop(1, "hsla(0, 0%, 0%, 0)");
      g.fillStyle = rg;
      g.fillRect(0, 0, W, H);
    }
    for (let i = 0; i < 400; i++) {
      g.fillStyle = `rgba(255,255,255,${0.3 + rnd() * 0.7})`;
      g.fillRect(rnd() * W, rnd() * H, 1.5, 1.5);
    }
  } else if (kind === "soft-light") {
    sky([[0, "#f4efe6"], [1, "#d9cfc0"]]);
    for (let i = 0; i < 9; i++) {
      const x = rnd() * W;
      const y = rnd() * H;
      const r = 120 + rnd() * 220;
      const rg = g.createRadialGradient(x, y, 0, x, y, r);
      rg.addColorStop(0, "rgba(255, 246, 225, 0.7)");
      rg.addColorStop(1, "rgba(255, 246, 225, 0)");
      g.fillStyle = rg;
      g.fillRect(0, 0, W, H);
    }
  } else {
    const lg = g.createLinearGradient(0, 0, W, H);
    ["#ff5f6d", "#ffc371", "#47e891", "#3aa8ff", "#8e5cff"].forEach((col, i, a) => lg.addColorStop(i / (a.length - 1), col));
    g.fillStyle = lg;
    g.fillRect(0, 0, W, H);
    g.globalAlpha = 0.25;
    for (let i = 0; i < 14; i++) {
      g.fillStyle = i % 2 ? "#ffffff" : "#000000";
      g.beginPath();
      const x = rnd() * W;
      g.moveTo(x, 0);
      g.lineTo(x + 80 + rnd() * 120, 0);
      g.lineTo(x - 200 + rnd() * 120, H);
      g.lineTo(x - 280, H);
      g.fill();
    }
  }
  return c.toDataURL("image/jpeg", 0.78);
}

const files = { forest: "forest.jpeg", mountains: "mountains.jpeg", nebula: "nebula.jpeg", "soft-light": "soft-light.jpeg", spectral: "spectral.jpg" };
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium", args: ["--no-sandbox"] });
const page = await browser.newPage();
for (const [kind, file] of Object.entries(files)) {
  const url = await page.evaluate(([f, k, w, h]) => new Function(`return (${f})`)()(k, w, h), [draw.toString(), kind, W, H]);
  writeFileSync(new URL(`../../public/wallpapers/${file}`, import.meta.url), Buffer.from(url.split(",")[1], "base64"));
}
await browser.close();
