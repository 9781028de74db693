// Links of the program's own scheme name their target as the host
// (pelio://voice?...), as the first path segment with an empty host
// (pelio:///voice?...) or after another host (pelio://anything/voice/...).

/** The query of a link of the program's scheme that names `target`, or null. */
export function appLinkQuery(text: string, target: string): URLSearchParams | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== "pelio:") return null;
  const firstSegment = url.pathname.replace(/^\/+/, "").split("/")[0];
  return url.hostname === target || firstSegment === target ? url.searchParams : null;
}
