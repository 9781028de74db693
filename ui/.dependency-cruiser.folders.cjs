// No cycle between the program's folders, the second half of `npm run
// lint:deps`. A cycle of files is .dependency-cruiser.cjs's no-cycles; this
// one sees folders that import each other through different files (voice ->
// presence in one file, presence -> voice in another). It runs apart because
// it leaves tests and test kits out: a test may use any folder, and a test kit
// uses the program it stands in for. A folder counts its subfolders' files,
// so a folder and its own subfolder are not compared.
const { options } = require("./.dependency-cruiser.cjs");

module.exports = {
  forbidden: [
    {
      name: "no-folder-cycles",
      comment: "Two folders of the program import each other, directly or through others.",
      severity: "error",
      scope: "folder",
      from: {},
      to: { circular: true },
    },
  ],
  options: {
    ...options,
    exclude: { path: ["^(node_modules|dist)/", "\\.test\\.(ts|tsx|mjs)$", "(^|/)(testing|tests|double)/"] },
  },
};
