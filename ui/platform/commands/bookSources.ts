// The Store's book sources through the core: a source's JSON documents and
// its covers. The core checks every address and redirect against the
// source's own address and caps each answer; a failure is a text that names
// the host and the reason.
import { invoke } from "../core";

/**
 * GET of `url` with "accept: application/json" on behalf of the source whose
 * manifest is `sourceUrl`: a successful answer's body (at most a few MB), or
 * the status of any other answer.
 */
export function fetchBookSource(url: string, sourceUrl: string): Promise<ArrayBuffer | { status: number }> {
  return invoke<ArrayBuffer | { status: number }>("fetch_book_source", { url, sourceUrl });
}

/** A cover's bytes, given only when it is an image of a size a cover may have. */
export function fetchBookCover(url: string, sourceUrl: string): Promise<ArrayBuffer> {
  return invoke<ArrayBuffer>("fetch_book_cover", { url, sourceUrl });
}
