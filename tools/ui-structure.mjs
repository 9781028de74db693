#!/usr/bin/env node
// The interface's shape in figures, for reviews of its layering:
//   node tools/ui-structure.mjs [subsystem]      (subsystem: read-aloud by default)
// prints the files and lines of each folder of one subsystem (program and
// test files apart), the names each subsystem's index.ts exports and how many
// of its statements are `export *`, the cycles between the program's folders
// (as `npm run lint:deps` finds them) and the test doubles that sit outside a
// test folder. Needs `npm ci` in ui/.
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const ui = fileURLToPath(new URL("../ui/", import.meta.url));
const ts = createRequire(join(ui, "package.json"))("typescript");
const SUBSYSTEMS = ["platform", "common", "connected", "library", "reader", "read-aloud", "shell"];
const SOURCE = /\.(ts|tsx|mjs)$/;
const TEST = /\.test\.(ts|tsx|mjs)$/;
const TEST_FOLDER = /(^|\/)(tests|testing)\//;
// What a test double's file is called, or the folder it sits in.
const DOUBLE = /(^|\/)double\/|[dD]ouble|[fF]ake|[sS]tub|[mM]ock|[tT]est[kK]it|[sS]cripted/;

function walk(dir, out = []) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path, out);
    else if (SOURCE.test(name)) out.push(relative(ui, path));
  }
  return out;
}

const lines = (file) => readFileSync(join(ui, file), "utf8").split("\n").length - 1;

function folderTable(subsystem) {
  const rows = new Map();
  for (const file of walk(join(ui, subsystem))) {
    const folder = file.slice(0, file.lastIndexOf("/"));
    const row = rows.get(folder) ?? { files: 0, lines: 0, testFiles: 0, testLines: 0 };
    if (TEST.test(file)) {
      row.testFiles += 1;
      row.testLines += lines(file);
    } else {
      row.files += 1;
      row.lines += lines(file);
    }
    rows.set(folder, row);
  }
  console.log(`Files and lines per folder of ui/${subsystem} (program | tests):`);
  const total = { files: 0, lines: 0, testFiles: 0, testLines: 0 };
  for (const folder of [...rows.keys()].sort()) {
    const r = rows.get(folder);
    for (const k of Object.keys(total)) total[k] += r[k];
    console.log(`  ${folder.padEnd(32)} ${String(r.files).padStart(3)} files ${String(r.lines).padStart(6)} lines | ${String(r.testFiles).padStart(3)} files ${String(r.testLines).padStart(6)} lines`);
  }
  console.log(`  ${"all".padEnd(32)} ${String(total.files).padStart(3)} files ${String(total.lines).padStart(6)} lines | ${String(total.testFiles).padStart(3)} files ${String(total.testLines).padStart(6)} lines`);
}

function exportTable() {
  // Each subsystem's index.ts, and its testing entry where it has one.
  const entries = SUBSYSTEMS.flatMap((s) => [join(ui, s, "index.ts"), join(ui, s, "testing", "index.ts")]).filter((f) => existsSync(f));
  const config = ts.readConfigFile(join(ui, "tsconfig.json"), ts.sys.readFile).config;
  const parsed = ts.parseJsonConfigFileContent(config, ts.sys, ui);
  const program = ts.createProgram(entries, { ...parsed.options, noEmit: true });
  const checker = program.getTypeChecker();
  console.log("Names exported by each index.ts (how many `export *` and `export * as` statements):");
  for (const entry of entries) {
    const source = program.getSourceFile(entry);
    const symbol = source && checker.getSymbolAtLocation(source);
    const names = symbol ? checker.getExportsOfModule(symbol).length : 0;
    const stars = (source?.statements ?? []).filter((s) => ts.isExportDeclaration(s) && (!s.exportClause || ts.isNamespaceExport(s.exportClause))).length;
    console.log(`  ${relative(ui, entry).padEnd(28)} ${String(names).padStart(4)} names (${stars})`);
  }
}

function folderCycles() {
  const json = execFileSync(
    process.execPath,
    ["node_modules/dependency-cruiser/bin/dependency-cruise.mjs", "--config", ".dependency-cruiser.folders.cjs", "--output-type", "json", ...SUBSYSTEMS],
    { cwd: ui, encoding: "utf8", maxBuffer: 256 * 1024 * 1024, stdio: ["ignore", "pipe", "ignore"] },
  );
  const pairs = new Set();
  for (const folder of JSON.parse(json).folders ?? []) {
    for (const dep of folder.dependencies) if (dep.circular) pairs.add([folder.name, dep.name].sort().join(" <-> "));
  }
  console.log(`Cycles between folders: ${pairs.size}`);
  for (const pair of [...pairs].sort()) console.log(`  ${pair}`);
}

function doublesOutsideTestFolders() {
  const files = SUBSYSTEMS.flatMap((s) => walk(join(ui, s))).filter((f) => !TEST.test(f) && DOUBLE.test(f) && !TEST_FOLDER.test(f));
  console.log(`Test doubles outside test folders: ${files.length}`);
  for (const f of files) console.log(`  ${f} (${lines(f)} lines)`);
}

folderTable(process.argv[2] ?? "read-aloud");
exportTable();
folderCycles();
doublesOutsideTestFolders();
