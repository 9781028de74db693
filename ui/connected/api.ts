// The one client of the maker's web service: the typed route client, whose
// chain of names is the path and whose last name is the method. Every call
// gives a reply record ({ data, error, status, response, headers }) and never
// throws. A request that gets no answer within REQUEST_TIMEOUT_MS gives the
// record of a request with no reply (status 503), so nothing waits for ever.
// Replies keep their strings as text: none of the fields read holds a date,
// and the client's own date guessing would turn a title such as "2001-12-25"
// into a date.
//
//   const { data, error } = await api_default.voice["create-room"].post({}, { headers: { token } });
import { treaty } from "@elysiajs/eden/treaty2";
import { uiSettings } from "../common";
import type { WebServiceApp } from "./webService/routes";

export const REQUEST_TIMEOUT_MS = 30_000;

/** The web view's fetch, given up after `ms` without an answer. */
export function fetchWithTimeout(ms: number = REQUEST_TIMEOUT_MS): typeof fetch {
  return (input, init) => {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(new Error(`No answer within ${ms / 1000} s`)), ms);
    return fetch(input, { ...init, signal: controller.signal }).finally(() => clearTimeout(timer));
  };
}

// A reply that cannot be decoded (a broken JSON body, say) counts as no
// reply instead of throwing at the caller.
function neverThrows<T>(node: T): T {
  if (typeof node !== "function") return node;
  return new Proxy(node as unknown as () => unknown, {
    get: (target, key) => neverThrows((target as unknown as Record<PropertyKey, unknown>)[key]),
    apply: (target, self, args) => {
      const result = Reflect.apply(target, self, args);
      if (!(result instanceof Promise)) return result;
      return result.catch((error: unknown) => ({
        data: null,
        error: Object.assign(new Error(String(error)), { status: 503, value: error }),
        status: 503,
        response: undefined,
        headers: undefined,
      }));
    },
  }) as unknown as T;
}

export function createWebServiceClient(origin: string, fetcher: typeof fetch = fetchWithTimeout()) {
  return neverThrows(treaty<WebServiceApp>(origin, { fetcher, parseDate: false }));
}

export const api_default = createWebServiceClient(uiSettings().webServiceOrigin);

export interface DefineResponse {
  data: { definition: string } | null;
}

/** A text field of a reply as text; an absent one is empty. */
export function replyText(value: unknown): string {
  if (value === null || value === undefined) return "";
  return String(value);
}
