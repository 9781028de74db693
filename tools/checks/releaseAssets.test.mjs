// The program's page (ui/dist) as a release would ship it: it holds no trace
// of the test doubles that test builds use, and no identifier
// of the hosted-database application but the one its build setting gave.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const ui = fileURLToPath(new URL("../../ui/", import.meta.url));
const UUID = /[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/gi;
// Texts only the doubles' code carries: the database double's page global,
// its file paths on the stand-in and its storage key; the page globals that
// ask for the scripted voice room and drive it, and the room's own switch.
const DOUBLE_MARKERS = ["__pelioServiceDouble", "/double-files/", "pelio.test.serviceDouble", "__pelioVoiceRoom", "autoConnect"];

function scripts(dir) {
  const out = [];
  const walk = (d) => {
    for (const entry of readdirSync(d, { withFileTypes: true })) {
      const path = join(d, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (/\.(js|html)$/.test(entry.name)) out.push({ name: path.slice(dir.length), text: readFileSync(path, "utf8") });
    }
  };
  walk(dir);
  return out;
}

// A setting's value in this build: the VITE_PELIO_* variable, else its development default.
function settingValue(variable) {
  if (process.env[variable]) return process.env[variable].toLowerCase();
  const source = readFileSync(join(ui, "common", "settings.ts"), "utf8");
  const m = source.match(new RegExp(`${variable} \\?\\? "([^"]*)"`));
  assert.ok(m, `${variable} is a setting of the page`);
  return m[1].toLowerCase();
}

test("the program's page holds none of the test doubles, which the test build does", () => {
  const release = scripts(join(ui, "dist"));
  assert.ok(release.some((f) => f.name.endsWith("index.html")), "ui/dist is built");
  for (const { name, text } of release) {
    for (const marker of DOUBLE_MARKERS) assert.ok(!text.includes(marker), `${name} holds ${marker}`);
  }
  // The markers are what the doubles' code does carry.
  const testBuild = join(ui, "dist-test");
  assert.ok(existsSync(testBuild), "ui/dist-test is built");
  const all = scripts(testBuild).map((f) => f.text).join("\n");
  for (const marker of DOUBLE_MARKERS) assert.ok(all.includes(marker), `the test build holds ${marker}`);
});

test("the program's page names no application identifier but its setting's", () => {
  const appId = settingValue("VITE_PELIO_DB_APP_ID");
  const allowed = new Set([appId, settingValue("VITE_PELIO_ANALYTICS_SITE_ID"), "00000000-0000-0000-0000-000000000000", "ffffffff-ffff-ffff-ffff-ffffffffffff"]);
  const found = new Map();
  for (const { name, text } of scripts(join(ui, "dist"))) {
    for (const m of text.matchAll(UUID)) {
      // Content identifiers ("urn:uuid:...") name books, not services.
      if (text.slice(Math.max(0, m.index - 9), m.index) === "urn:uuid:") continue;
      found.set(m[0].toLowerCase(), name);
    }
  }
  assert.ok(found.has(appId), "the setting's identifier reaches the page");
  const strangers = [...found].filter(([id]) => !allowed.has(id));
  assert.deepEqual(strangers, [], "identifiers written into the code instead of coming from a setting");
});
