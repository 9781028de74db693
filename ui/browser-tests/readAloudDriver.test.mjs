// The read-aloud driver in Chromium with the real Web Audio queue and the fake
// core, over a stand-in reader (paragraphs as pages).
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { createFakeTtsCore } from "./fakeTtsCore.mjs";
import { launch, openPage, until } from "./harness.mjs";
import { bundleScript } from "./readAloudBundle.mjs";

let browser;
let code;
before(async () => {
  browser = await launch();
  code = await bundleScript("browser-tests/readAloudDriverEntry.ts", "PelioReadAloudDriver");
});
after(async () => {
  await browser?.close();
});

const SECTION = [
  "<p>The keeper climbed the stairs. He lit the lamp at dusk.</p>",
  "<p>Ships passed in the night. The light turned slowly.</p>",
  "<p>Morning came grey and cold. He slept until noon.</p>",
].join("\n");

async function driverPage(core, settings = { modelId: "tavlin_en_35m", speakerId: 0 }) {
  const opened = await openPage(browser, core.handlers);
  await opened.page.waitForSelector(".app-shell");
  await opened.page.addScriptTag({ content: code });
  await opened.page.evaluate(
    ([section, s]) => {
      window.t = window.PelioReadAloudDriver.start([section], s);
    },
    [SECTION, settings],
  );
  return opened;
}

const status = (page) => page.evaluate(() => window.t.store.get(window.t.settings.ttsStatusAtom));

test("play renders the first visible sentence in a new session, then highlights it as it plays", async () => {
  const core = createFakeTtsCore({ secondsPerSentence: 1, renderMs: 30 });
  const { page, errors, close } = await driverPage(core);
  await page.evaluate(() => {
    window.t.view.show(0, 1);
    return window.t.driver.play();
  });
  await until(() => core.renders().length >= 2, 10_000, "renders");
  const commands = core.log.map((e) => e.command);
  assert.equal(commands.filter((c) => c === "set_active_tts_id").length, 1);
  assert.ok(commands.indexOf("set_active_tts_id") < commands.indexOf("render_tts_sentence"));
  const renders = core.renders().map((e) => e.args);
  assert.deepEqual(
    { text: renders[0].text, requestId: renders[0].requestId, playbackRate: renders[0].playbackRate, offsetSeconds: renders[0].offsetSeconds },
    { text: "Ships passed in the night.", requestId: core.session, playbackRate: 1, offsetSeconds: 0 },
  );
  assert.ok(renders.every((r, i) => i === 0 || r.renderToken > renders[i - 1].renderToken));
  await page.waitForFunction(() => window.t.events.some((e) => e.type === "AUDIO_START"), null, { timeout: 10_000 });
  assert.equal(await page.evaluate(() => window.t.view.selectionText()), "Ships passed in the night.");
  assert.equal(await status(page), "playing");
  await page.evaluate(() => window.t.driver.stop());
  assert.deepEqual(errors, []);
  await close();
});

test("stop with a render in flight cancels its token, raises the session, and no late audio plays", async () => {
  const core = createFakeTtsCore({ secondsPerSentence: 1, renderMs: 1_500 });
  const { page, close } = await driverPage(core);
  await page.evaluate(() => window.t.driver.play());
  await until(() => core.renders().length === 1, 10_000, "a render in flight");
  const token = core.renders()[0].args.renderToken;
  const sessionBefore = core.session;
  await page.evaluate(() => window.t.driver.stop());
  const cancelled = core.log.filter((e) => e.command === "cancel_tts_render").map((e) => e.args.renderToken);
  assert.ok(cancelled.includes(token), `token ${token} cancelled: ${cancelled}`);
  assert.ok(core.session > sessionBefore);
  assert.equal(await status(page), "idle");
  await page.waitForTimeout(2_000);
  assert.equal(await page.evaluate(() => window.t.events.filter((e) => e.type === "AUDIO_START").length), 0);
  assert.equal(await status(page), "idle");
  await close();
});

test("speed 1 to 1.5 mid-sentence restarts it at the heard position at rate 1.5", async () => {
  const core = createFakeTtsCore({ secondsPerSentence: 3, renderMs: 20 });
  const { page, close } = await driverPage(core);
  await page.evaluate(() => window.t.driver.play());
  await page.waitForFunction(() => window.t.events.some((e) => e.type === "AUDIO_START"), null, { timeout: 10_000 });
  await page.waitForTimeout(1_200);
  const before = core.renders().length;
  const heard = await page.evaluate(() => {
    const start = window.t.events.find((e) => e.type === "AUDIO_START").at;
    window.t.store.set(window.t.settings.ttsPlaybackRateAtom, 1.5);
    return (performance.now() - start) / 1000;
  });
  await until(() => core.renders().length > before, 10_000, "the restart");
  const restart = core.renders()[before].args;
  assert.equal(restart.text, "The keeper climbed the stairs.");
  assert.equal(restart.playbackRate, 1.5);
  assert.ok(Math.abs(restart.offsetSeconds - heard) <= 0.15, `offset ${restart.offsetSeconds} vs heard ${heard}`);
  await page.evaluate(() => window.t.driver.stop());
  await close();
});

test("a render speed of 0.7 at rate 1.5 lowers the rate to 1 with the notice", async () => {
  const core = createFakeTtsCore({ secondsPerSentence: 1, renderMs: 10, renderSpeed: 0.7 });
  const { page, close } = await driverPage(core);
  await page.evaluate(() => window.t.store.set(window.t.settings.ttsPlaybackRateAtom, 1.5));
  await page.evaluate(() => window.t.driver.play());
  await page.waitForFunction(() => window.t.store.get(window.t.settings.ttsNoticeAtom) !== null, null, { timeout: 10_000 });
  assert.equal(await page.evaluate(() => window.t.store.get(window.t.settings.ttsNoticeAtom)), "Speed set to 1x. This device can't keep up at 1.5x.");
  assert.equal(await page.evaluate(() => window.t.store.get(window.t.settings.ttsPlaybackRateAtom)), 1);
  await until(() => core.renders().at(-1).args.playbackRate === 1, 10_000, "renders at rate 1");
  await page.evaluate(() => window.t.driver.stop());
  await close();
});
