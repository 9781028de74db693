// The interface's layering, checked by `npm run lint:deps` in every test run.
// Subsystems, from the bottom:
//   platform <- common <- connected <- library <- reader <- read-aloud <- shell
// Each imports only those below it. The four in the middle are a chain, not
// peers: the library keeps its books in the cloud library (connected), the
// reader saves positions through the library and shows the voice room's
// presence and word look-ups (connected), read-aloud follows the reader.
// One subsystem reaches another only through that one's index.ts (a test may
// also use its testing/index.ts); only the platform talks to the core's
// bridge; the program never imports a test kit. The browser tests' page
// entries are harnesses and may reach inside a subsystem. Cycles between
// folders are checked by .dependency-cruiser.folders.cjs, over program files.
const LAYERS = ["platform", "common", "connected", "library", "reader", "read-aloud", "shell"];
const SUBSYSTEM = `^(${LAYERS.join("|")})/`;
const RAW_BRIDGE = "^platform/(bridge|core|event|channel|pluginListener)\\.ts$";
// Tests and test kits: test files, testing/, tests/ and double/ folders, and
// files named after a test kit or testing.
const TEST_FILE = "\\.test\\.(ts|tsx|mjs)$";
const TEST_KIT = ["(^|/)(testing|tests|double)/", "[tT]est[kK]it[^/]*$", "[tT]esting[^/]*$"];
// The two places that load a test double: each by a dynamic import behind the
// test doubles' build flag, which a release build folds away with the double.
const DOUBLE_LOADERS = "^connected/(db|voice/room/loadRoom)\\.ts$";

// A layer may import the layers below it, never one above.
const layerOrder = LAYERS.slice(0, -1).map((layer, i) => ({
  name: `layer-order-${layer}`,
  comment: `${layer} imports only the layers below it, never ${LAYERS.slice(i + 1).join(", ")} (the order: ${LAYERS.join(" <- ")}).`,
  severity: "error",
  from: { path: `^${layer}/` },
  to: { path: `^(${LAYERS.slice(i + 1).join("|")})/` },
}));

module.exports = {
  forbidden: [
    {
      name: "no-cycles",
      comment: "A cycle between modules, inside one subsystem or across several.",
      severity: "error",
      from: {},
      to: { circular: true },
    },
    {
      name: "through-index-only",
      comment: "Another subsystem's files are reached through its index.ts only (or, from a test, its testing/index.ts).",
      severity: "error",
      from: { path: SUBSYSTEM },
      to: { path: SUBSYSTEM, pathNot: ["^$1/", "^[^/]+/index\\.ts$", "^[^/]+/testing/index\\.ts$"] },
    },
    ...layerOrder,
    {
      name: "bridge-calls-in-platform-only",
      comment: "invoke, listen and the plug-in calls stay inside ui/platform/; others use its typed helpers.",
      severity: "error",
      from: { pathNot: "^platform/" },
      to: { path: RAW_BRIDGE },
    },
    {
      name: "no-test-kits-in-program",
      comment: "Program code never imports a test kit: testing/, tests/ or double/ folders, files named *TestKit* or *testing*.",
      severity: "error",
      from: { path: SUBSYSTEM, pathNot: [TEST_FILE, ...TEST_KIT, DOUBLE_LOADERS] },
      to: { path: TEST_KIT },
    },
    {
      name: "phone-path-fenced",
      comment: "read-aloud/phone/ runs only with the phone's engine: no desktop code imports it; its own tests and the test kits may.",
      severity: "error",
      from: { pathNot: ["^read-aloud/phone/", TEST_FILE, ...TEST_KIT] },
      to: { path: "^read-aloud/phone/" },
    },
    {
      name: "doubles-load-behind-the-flag",
      comment: "The loaders of the test doubles reach them only by a dynamic import, which the release build drops with the flag's branch.",
      severity: "error",
      from: { path: DOUBLE_LOADERS },
      to: { path: TEST_KIT, dynamic: false },
    },
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    exclude: { path: "^(node_modules|dist)/" },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: "tsconfig.json" },
    moduleSystems: ["es6"],
  },
};
