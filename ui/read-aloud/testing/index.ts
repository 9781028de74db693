// The read-aloud entry of test harnesses (browser tests, benchmarks): the
// session's working parts without the React views, and the fakes that stand
// in for the core, the reader and the audio output. Program code never
// imports it.
export { TtsDriver } from "../session/driver";
export { TtsSessionCoordinator } from "../session/coordinator";
export { TtsRenderClient } from "../session/renderClient";
export { coalesceShortTtsSentences, findSentenceRanges, segmentTextSentences } from "../session/segmentation";
export { AudioQueue } from "../playback/audioQueue";
export { WebAudioQueue } from "../playback/webAudioQueue";
export {
  ttsNoticeAtom,
  ttsPlaybackRateAtom,
  ttsReadingAwayAtom,
  ttsSettingsAtom,
  ttsStatusAtom,
} from "../voices/settings";
export { FakeView, newStore } from "./driverTestKit";
