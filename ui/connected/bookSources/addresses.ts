// Which addresses a book source may have, how a typed manifest address is
// completed, and where a source's resources live: each resource is a JSON
// file beside the manifest, "<resource>/<type>/<id>.json", with a catalog's
// arguments written into the last path segment.
//
//   normalizeManifestUrl(" https://books.example ")   // "https://books.example/manifest.json"
//   buildExtensionResourceUrl({ manifestUrl, resource: "catalog", type: "book", id: "new", extra: { skip: 0, limit: 24 } })
//     // ".../catalog/book/new/skip=0&limit=24.json"
const LOOPBACK_NAMES = new Set(["localhost", "127.0.0.1", "[::1]"]);

function parse(address: string): URL | null {
  try {
    return new URL(address);
  } catch {
    return null;
  }
}

/** https with any host, or plain http to a loopback name; nothing else. */
export function isAllowedRemoteUrl(address: string): boolean {
  const url = parse(address);
  if (!url) return false;
  if (url.protocol === "https:") return true;
  return url.protocol === "http:" && LOOPBACK_NAMES.has(url.hostname);
}

// The high 16 bits of an IPv4 address inside an IPv6 one ("::ffff:7f00:1").
function embeddedIpv4Leads(v6: string): number | null {
  const m = /^::(?:ffff:)?([0-9a-f]{1,4}):[0-9a-f]{1,4}$/.exec(v6);
  return m ? parseInt(m[1], 16) >> 8 : null;
}

/**
 * Whether a host, as the URL parser gives it, reaches this computer: loopback
 * names and addresses in any of their spellings, and the unspecified address.
 */
export function isLocalMachineHost(hostname: string): boolean {
  const host = hostname.toLowerCase().replace(/\.$/, "");
  if (host === "localhost" || host.endsWith(".localhost")) return true;
  const v4 = /^(\d+)\.\d+\.\d+\.\d+$/.exec(host);
  if (v4) return v4[1] === "127" || v4[1] === "0";
  if (host.startsWith("[") && host.endsWith("]")) {
    const v6 = host.slice(1, -1);
    if (v6 === "::1" || v6 === "::") return true;
    const lead = embeddedIpv4Leads(v6);
    return lead === 127 || lead === 0;
  }
  return false;
}

export function isLocalMachineUrl(address: string): boolean {
  const url = parse(address);
  return !!url && isLocalMachineHost(url.hostname);
}

function isLocalNetworkV4(a: number, b: number): boolean {
  return a === 10 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) || (a === 169 && b === 254) || (a === 100 && b >= 64 && b <= 127) || a >= 224;
}

/**
 * Whether a host, as the URL parser gives it, is on the local network:
 * private, link-local, shared and unique-local addresses, ".local" and
 * ".home.arpa" names, and single-label names that the resolver completes.
 */
export function isLocalNetworkHost(hostname: string): boolean {
  const host = hostname.toLowerCase().replace(/\.$/, "");
  if (isLocalMachineHost(host)) return false;
  const v4 = /^(\d+)\.(\d+)\.\d+\.\d+$/.exec(host);
  if (v4) return isLocalNetworkV4(Number(v4[1]), Number(v4[2]));
  if (host.startsWith("[") && host.endsWith("]")) {
    const v6 = host.slice(1, -1);
    const mapped = /^::ffff:([0-9a-f]{1,4}):[0-9a-f]{1,4}$/.exec(v6);
    if (mapped) {
      const high = parseInt(mapped[1], 16);
      return isLocalNetworkV4(high >> 8, high & 0xff);
    }
    return /^f[cd][0-9a-f]{0,2}:/.test(v6) || /^fe[89ab][0-9a-f]?:/.test(v6) || v6.startsWith("ff");
  }
  return host.endsWith(".local") || host === "local" || host.endsWith(".home.arpa") || !host.includes(".");
}

/** 0 this computer, 1 the local network, 2 the internet: nearer is smaller. */
function placeOf(url: URL): number {
  if (isLocalMachineHost(url.hostname)) return 0;
  return isLocalNetworkHost(url.hostname) ? 1 : 2;
}

/**
 * An address that a source hands out (a download, a cover): allowed as a
 * remote address, and never nearer than the source itself, so that a source
 * on the internet cannot make the program reach the user's own machine or
 * network.
 */
export function isAllowedSourceUrl(address: string, manifestUrl: string): boolean {
  if (!isAllowedRemoteUrl(address)) return false;
  const url = parse(address);
  const source = parse(manifestUrl);
  return !!url && !!source && placeOf(url) >= placeOf(source);
}

/** The manifest address as stored: trimmed, completed to a ".json" path, without fragment. */
export function normalizeManifestUrl(address: string): string {
  const text = address.trim();
  if (!text) throw new Error("Enter a manifest URL");
  const url = parse(text);
  if (!url) throw new Error("Manifest URL is not valid");
  if (!isAllowedRemoteUrl(url.href)) throw new Error("Extensions must use HTTPS, except localhost in development");
  if (url.pathname.endsWith("/")) url.pathname += "manifest.json";
  else if (!url.pathname.endsWith(".json")) url.pathname += "/manifest.json";
  url.hash = "";
  return url.href;
}

/** The manifest's folder, without its query. */
export function getExtensionBaseUrl(manifestUrl: string): string {
  return new URL(".", manifestUrl).href;
}

export type ExtraArgs = Record<string, string | number | boolean | null | undefined>;

/** "name=value" pairs in the map's order; empty values are left out, 0 and false stay. */
export function encodeExtraArgs(extra: ExtraArgs): string {
  return Object.entries(extra)
    .filter(([, value]) => value !== null && value !== undefined && value !== "")
    .map(([name, value]) => `${encodeURIComponent(name)}=${encodeURIComponent(String(value))}`)
    .join("&");
}

export interface ResourceAddress {
  manifestUrl: string;
  resource: "catalog" | "book" | "download";
  type: string;
  id: string;
  /** Catalog arguments; only the catalog resource takes them. */
  extra?: ExtraArgs;
}

export function buildExtensionResourceUrl({ manifestUrl, resource, type, id, extra }: ResourceAddress): string {
  const base = getExtensionBaseUrl(manifestUrl);
  const head = `${resource}/${type}/${encodeURIComponent(id)}`;
  const path = resource === "catalog" ? `${head}/${encodeExtraArgs(extra ?? {}) || "skip=0"}.json` : `${head}.json`;
  return new URL(path, base).href;
}
