// Reads the deployment settings for the page's build: config/deployment.env
// (every name with its default) and a packager's own file named by
// PELIO_DEPLOYMENT_FILE, by the same rules as the configure step
// (cmake/PelioDeployment.cmake): NAME=value lines, "#" comments, the first
// file names every setting, a later file sets only those, each once.
import { readFileSync } from "node:fs";
import { isAbsolute, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(fileURLToPath(new URL("../..", import.meta.url)));
export const DEFAULTS_FILE = join(repo, "config", "deployment.env");

/** The settings of one file's text, in file order; `allowed` limits the names. */
export function parseDeployment(text, where, allowed = null) {
  const settings = new Map();
  text.split("\n").forEach((raw, i) => {
    const at = `${where}:${i + 1}`;
    const line = raw.replace(/\r$/, "").trim();
    if (line === "" || line.startsWith("#")) return;
    const m = /^([A-Z][A-Z0-9_]*)[ \t]*=(.*)$/.exec(line);
    if (!m) throw new Error(`${at}: expected NAME=value, found "${line}"`);
    const [, name, rawValue] = m;
    const value = rawValue.trim();
    if (/[\x01-\x1f\x7f]/.test(value)) throw new Error(`${at}: the value of ${name} holds a control character`);
    if (!/^(PELIO|VITE_PELIO)_/.test(name)) throw new Error(`${at}: ${name} is not a deployment setting (they start with PELIO_ or VITE_PELIO_)`);
    if (allowed && !allowed.has(name)) throw new Error(`${at}: unknown setting ${name} (the settings are those of config/deployment.env)`);
    if (settings.has(name)) throw new Error(`${at}: ${name} is set a second time in this file`);
    settings.set(name, value);
  });
  return settings;
}

/** The files in force: the defaults, then PELIO_DEPLOYMENT_FILE (relative to the repository) when set. */
export function deploymentFiles(env = process.env) {
  const own = env.PELIO_DEPLOYMENT_FILE;
  return own ? [DEFAULTS_FILE, isAbsolute(own) ? own : join(repo, own)] : [DEFAULTS_FILE];
}

/** Every setting with its value in force. */
export function readDeployment(files = deploymentFiles()) {
  const [first, ...rest] = files;
  const settings = parseDeployment(readFileSync(first, "utf8"), first);
  const allowed = new Set(settings.keys());
  for (const file of rest) for (const [k, v] of parseDeployment(readFileSync(file, "utf8"), file, allowed)) settings.set(k, v);
  return settings;
}

/** Puts the page's settings (VITE_PELIO_*) into `env` where it has none of its own. */
export function applyPageSettings(env = process.env, files = deploymentFiles(env)) {
  for (const [name, value] of readDeployment(files)) if (name.startsWith("VITE_PELIO_") && env[name] === undefined) env[name] = value;
}
