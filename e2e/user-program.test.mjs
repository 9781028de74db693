// The program a user runs and the test twin the other end-to-end tests drive
// come from the same objects; only the twin has the test hooks.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { PROGRAM, USER_PROGRAM, attachProgram, makeSandbox } from "./lib/webdriver.mjs";

const TEST_COMMANDS = ["test_echo", "test_bytes_of_size", "test_emit_events", "test_channel", "test_opened_urls"];

test("the program a user runs holds none of the test-only commands", () => {
  const user = readFileSync(USER_PROGRAM);
  const twin = readFileSync(PROGRAM);
  for (const name of TEST_COMMANDS) {
    assert.equal(user.includes(name), false, `${name} is in ${USER_PROGRAM}`);
    assert.equal(twin.includes(name), true, `${name} is missing from ${PROGRAM}`);
  }
});

test("the program a user runs lets no WebDriver session attach, even with --automation", { timeout: 90_000 }, async () => {
  const sandbox = makeSandbox();
  const program = await attachProgram({ sandbox, binary: USER_PROGRAM });
  try {
    await assert.rejects(program.newSession(10_000), /no session could be started/);
    // It did start and still runs: the refusal is not a failed launch.
    assert.doesNotThrow(() => process.kill(program.program.pid, 0));
  } finally {
    program.stop();
    sandbox.remove();
  }
});
