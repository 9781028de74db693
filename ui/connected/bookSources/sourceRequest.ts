// One GET of a book source's JSON document. Everything a source answers is
// data: it is parsed as JSON and never run or shown as markup.
import { fetchWithTimeout } from "../api";
import { isLocalMachineUrl } from "./addresses";

const get = fetchWithTimeout();

/**
 * The answer to a GET of `url` with "accept: application/json". When the
 * source (`manifestUrl`) is not on this computer, an answer that a redirect
 * brought from this computer is refused.
 */
export async function requestSourceJson(url: string, manifestUrl: string = url): Promise<Response> {
  const response = await get(url, { method: "GET", headers: { accept: "application/json" } });
  if (response.redirected && isLocalMachineUrl(response.url) && !isLocalMachineUrl(manifestUrl)) {
    throw new Error("The store redirected to an address on this computer");
  }
  return response;
}
