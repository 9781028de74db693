// The packaging tools a release is made with: the page's reading of the
// deployment files and the signing of an update package.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { DEFAULTS_FILE, applyPageSettings, deploymentFiles, readDeployment } from "../deployment.mjs";
import { checkPackageEntries, release } from "../release.mjs";

test("the page's build takes a packager's values over the defaults, and a variable already set over both", () => {
  const dir = mkdtempSync(join(tmpdir(), "pelio-deployment-"));
  try {
    const own = join(dir, "release.env");
    writeFileSync(own, "# release\nVITE_PELIO_WEB_SERVICE = https://service.example\nPELIO_CRASH_REPORT_DSN=https://k@h/1\n");
    const env = { PELIO_DEPLOYMENT_FILE: own, VITE_PELIO_DB_API: "https://db.from-env.example" };
    applyPageSettings(env);
    assert.equal(env.VITE_PELIO_WEB_SERVICE, "https://service.example");
    assert.equal(env.VITE_PELIO_DB_API, "https://db.from-env.example");
    assert.equal(env.VITE_PELIO_DB_APP_ID, readDeployment([DEFAULTS_FILE]).get("VITE_PELIO_DB_APP_ID"));
    assert.equal(env.PELIO_CRASH_REPORT_DSN, undefined, "the program's settings stay out of the page");
    // A relative name is the repository's, as for the configure step.
    assert.equal(deploymentFiles({ PELIO_DEPLOYMENT_FILE: "release.env" })[1], join(DEFAULTS_FILE, "..", "..", "release.env"));

    for (const [text, message] of [
      ["VITE_PELIO_WEBSERVICE=https://x.example\n", /release\.env:1: unknown setting VITE_PELIO_WEBSERVICE/],
      ["# a\nVITE_PELIO_DB_API https://x.example\n", /release\.env:2: expected NAME=value/],
      ["VITE_PELIO_DB_API=a\nVITE_PELIO_DB_API=b\n", /release\.env:2: VITE_PELIO_DB_API is set a second time/],
    ]) {
      writeFileSync(own, text);
      assert.throws(() => applyPageSettings({ PELIO_DEPLOYMENT_FILE: own }), message);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test("a package the updater would refuse is not signed", () => {
  assert.doesNotThrow(() => checkPackageEntries(["./", "./pelio", "./.pelio-install", "./lib/libonnxruntime.so"]));
  for (const [names, message] of [
    [["./pelio", "./lib/x.so"], /no \.pelio-install at its top level/],
    [["./.pelio-install", "./bin/pelio"], /no pelio at its top level/],
    [["./pelio", "./.pelio-install", "/etc/passwd"], /absolute path/],
    [["./pelio", "./.pelio-install", "./lib/../../x"], /leaves its folder/],
  ])
    assert.throws(() => checkPackageEntries(names), message);
});

test("a release is signed, checked against the public key and described for the updater", () => {
  const dir = mkdtempSync(join(tmpdir(), "pelio-release-"));
  try {
    const folder = join(dir, "pelio");
    mkdirSync(folder);
    writeFileSync(join(folder, "pelio"), "#!/bin/sh\n", { mode: 0o755 });
    writeFileSync(join(folder, ".pelio-install"), "");
    const pkg = join(dir, "pelio-1.2.3-linux-x86_64.tar.gz");
    execFileSync("bash", [join(import.meta.dirname, "..", "package.sh"), folder, pkg], { stdio: "ignore" });
    for (const name of ["one", "two"]) execFileSync("minisign", ["-G", "-W", "-p", join(dir, `${name}.pub`), "-s", join(dir, `${name}.key`)], { stdio: "ignore" });
    const options = { package: pkg, version: "v1.2.3", url: "https://updates.example/p.tar.gz", secretKey: join(dir, "one.key"), pubDate: "2026-01-31T12:00:00Z", notes: "Fixes" };

    const { out, description } = release({ ...options, publicKey: join(dir, "one.pub") });
    assert.deepEqual(JSON.parse(readFileSync(out, "utf8")), description);
    assert.equal(description.version, "1.2.3");
    assert.equal(description.pub_date, "2026-01-31T12:00:00Z");
    const { url, signature } = description.platforms["linux-x86_64"];
    assert.equal(url, options.url);
    assert.equal(Buffer.from(signature, "base64").toString("utf8"), readFileSync(`${pkg}.minisig`, "utf8"));

    assert.throws(() => release({ ...options, publicKey: join(dir, "two.pub") }), /does not verify against .*two\.pub/);
    assert.throws(() => release({ ...options, url: "http://updates.example/p.tar.gz" }), /must be an https:\/\/ URL/);
    assert.throws(() => release({ ...options, version: "1.2" }), /not a semantic version/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
