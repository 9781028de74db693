// One GET of a book source's JSON document. Everything a source answers is
// data: it is parsed as JSON and never run or shown as markup.
//
// Inside the program the core makes the request: it checks the address and
// every redirect against the source's own address before following it, and
// refuses an answer larger than MAX_SOURCE_DOCUMENT_BYTES. In a browser the
// web view's fetch makes it, with the same size limit. Failures name the
// host and the reason ("books.example could not be found (no such host)").
import { fetchBookSource, isNativeRuntime } from "../../platform";
import { fetchWithTimeout } from "../api";
import { isLocalMachineUrl } from "./addresses";

/** A manifest, a catalog page or a download reply: real ones stay far below. */
export const MAX_SOURCE_DOCUMENT_BYTES = 2 * 1024 * 1024;
/**
 * What one document may list: the Store asks for 24 books a page and shows
 * one section per catalog, so many more would only hold up the page.
 */
export const MAX_BOOKS_PER_PAGE = 200;
export const MAX_CATALOGS_PER_SOURCE = 50;

const get = fetchWithTimeout();

const hostOf = (url: string) => {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
};

const errorText = (error: unknown) => (typeof error === "string" ? error : error instanceof Error ? error.message : String(error));

const tooLarge = (url: string) => new Error(`the answer from ${hostOf(url)} is larger than ${MAX_SOURCE_DOCUMENT_BYTES / (1024 * 1024)} MB`);

/** A Response of a status and text (statuses that carry no body get none). */
function answer(status: number, body: string, url: string): Response {
  if (status < 200 || status > 599) throw new Error(`${hostOf(url)} answered ${status}`);
  const empty = status === 204 || status === 205 || status === 304;
  return new Response(empty ? null : body, { status, headers: { "content-type": "application/json" } });
}

async function cappedText(response: Response, url: string): Promise<string> {
  if (Number(response.headers.get("content-length")) > MAX_SOURCE_DOCUMENT_BYTES) {
    await response.body?.cancel();
    throw tooLarge(url);
  }
  const reader = response.body?.getReader();
  if (!reader) return "";
  const pieces: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.length;
    if (size > MAX_SOURCE_DOCUMENT_BYTES) {
      await reader.cancel();
      throw tooLarge(url);
    }
    pieces.push(value);
  }
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const piece of pieces) {
    bytes.set(piece, at);
    at += piece.length;
  }
  return new TextDecoder().decode(bytes);
}

async function browserRequest(url: string, manifestUrl: string): Promise<Response> {
  let response: Response;
  try {
    response = await get(url, { method: "GET", headers: { accept: "application/json" } });
  } catch {
    throw new Error(`${hostOf(url)} could not be reached`);
  }
  if (response.redirected && isLocalMachineUrl(response.url) && !isLocalMachineUrl(manifestUrl)) {
    await response.body?.cancel();
    throw new Error("The store redirected to an address on this computer");
  }
  return answer(response.status, await cappedText(response, url), url);
}

/**
 * The answer to a GET of `url` with "accept: application/json" on behalf of
 * the source whose manifest is at `manifestUrl`.
 */
export async function requestSourceJson(url: string, manifestUrl: string = url): Promise<Response> {
  if (!isNativeRuntime()) return browserRequest(url, manifestUrl);
  let reply;
  try {
    reply = await fetchBookSource(url, manifestUrl);
  } catch (error) {
    throw new Error(errorText(error));
  }
  if (reply instanceof ArrayBuffer) return answer(200, new TextDecoder().decode(reply), url);
  return answer(reply.status, "", url);
}

/**
 * Fails when `value` has an array `key` longer than `max` (checked before
 * validation, which reads every element).
 */
export function checkListLength(value: unknown, key: string, max: number, url: string, what: string): void {
  const list = typeof value === "object" && value !== null ? (value as Record<string, unknown>)[key] : undefined;
  if (Array.isArray(list) && list.length > max) throw new Error(`${what} from ${hostOf(url)} lists ${list.length} ${key}, more than the ${max} it may have`);
}

/** The answer's JSON; an answer that is not JSON is not `what` ("a store", "a catalog page"). */
export async function sourceJson(response: Response, url: string, what: string): Promise<unknown> {
  const text = await response.text();
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw new Error(`${url} is not ${what}: its answer is not JSON`);
  }
}
