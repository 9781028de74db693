// The interface's layering, checked by `npm run lint:deps` in every test run.
// Subsystems, from the bottom: platform <- common <- library, reader,
// read-aloud, connected <- shell. One subsystem reaches another only through
// that one's index.ts; only the platform talks to the core's bridge. The
// browser tests' page entries are harnesses and may reach inside a subsystem.
const SUBSYSTEM = "^(platform|common|shell|library|reader|read-aloud|connected)/";
const RAW_BRIDGE = "^platform/(bridge|core|event|channel|pluginListener)\\.ts$";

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
      comment: "Another subsystem's files are reached through its index.ts only.",
      severity: "error",
      from: { path: SUBSYSTEM },
      to: { path: SUBSYSTEM, pathNot: ["^$1/", "^[^/]+/index\\.ts$"] },
    },
    {
      name: "platform-is-the-bottom",
      comment: "The platform depends on no other subsystem.",
      severity: "error",
      from: { path: "^platform/" },
      to: { path: "^(common|shell|library|reader|read-aloud|connected)/" },
    },
    {
      name: "common-on-platform-only",
      comment: "The floor depends on the platform only.",
      severity: "error",
      from: { path: "^common/" },
      to: { path: "^(shell|library|reader|read-aloud|connected)/" },
    },
    {
      name: "shell-is-the-top",
      comment: "Nothing below the shell imports it.",
      severity: "error",
      from: { path: "^(platform|common|library|reader|read-aloud|connected)/" },
      to: { path: "^shell/" },
    },
    {
      name: "bridge-calls-in-platform-only",
      comment: "invoke, listen and the plug-in calls stay inside ui/platform/; others use its typed helpers.",
      severity: "error",
      from: { pathNot: "^platform/" },
      to: { path: RAW_BRIDGE },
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
