// The page's alert, confirm and prompt in the real program: each opens the
// program's own dialog, titled "Pelio" and modal to the window, and the
// page gets the user's answer (answered from the keyboard by a second X
// client, as a user would).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { makeSandbox, startProgram } from "./lib/webdriver.mjs";

const repo = join(dirname(fileURLToPath(import.meta.url)), "..");
const DIALOG_ANSWER = process.env.PELIO_DIALOG_ANSWER ?? join(repo, "build", "e2e", "pelio-e2e-dialog-answer");

let sandbox;
let session;

before(async () => {
  sandbox = makeSandbox();
  session = await startProgram({ sandbox });
  await session.waitFor("return !!document.querySelector('.app-shell')", 30_000);
});

after(async () => {
  await session?.close();
  sandbox?.remove();
});

// Answers the next dialog with Return ("--confirm") or Escape ("--cancel");
// gives what the helper saw of it.
function answerDialog(how) {
  return new Promise((ok, fail) => {
    const child = spawn(DIALOG_ANSWER, [how], { env: { ...process.env, ...sandbox.env, DISPLAY: process.env.DISPLAY }, stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk) => (out += chunk));
    child.on("error", fail);
    child.on("exit", (code) => {
      if (code !== 0) return fail(new Error(`the dialog was not answered (${code})`));
      ok(Object.fromEntries(out.trim().split("\n").map((line) => [line.slice(0, line.indexOf(":")), line.slice(line.indexOf(":") + 2)])));
    });
  });
}

// The page's answer, once the dialog has gone (until then the driver
// refuses to run scripts: "unexpected alert open").
async function answerInPage(ms = 15_000) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      const answer = await session.execute("return window.__answer ?? false");
      if (answer) return answer;
    } catch (error) {
      if (!String(error.message).includes("unexpected alert open") || Date.now() > end) throw error;
    }
    if (Date.now() > end) throw new Error("the page got no answer");
    await new Promise((r) => setTimeout(r, 100));
  }
}

test("alert, confirm and prompt open the program's own modal dialogs and give the page the user's answer", { timeout: 120_000 }, async () => {
  assert.ok(existsSync(DIALOG_ANSWER), `${DIALOG_ANSWER} is built with the program`);
  const cases = [
    // [what the page runs, the key, what the page gets]
    ['(alert("Error: Check your connection and try again."), "closed")', "--confirm", "closed"],
    ['confirm("Remove the book?")', "--confirm", true],
    ['confirm("Remove the book?")', "--cancel", false],
    ['prompt("Your name", "Nora")', "--confirm", "Nora"],
    ['prompt("Your name", "Nora")', "--cancel", null],
  ];
  for (const [script, how, expected] of cases) {
    // The page waits inside the call until the dialog is answered, so it runs after this script returns.
    await session.execute(`window.__answer = undefined; setTimeout(() => { window.__answer = { value: ${script} }; }, 0); return true;`);
    const seen = await answerDialog(how);
    assert.deepEqual(seen, { title: "Pelio", modal: "yes" }, `${script}: the dialog as shown`);
    const answer = await answerInPage();
    assert.deepEqual(answer, { value: expected }, `${script} ${how}`);
  }
  // The page goes on normally after its dialogs.
  assert.equal(await session.execute("return document.title"), "Pelio");
});
