// Google sign-in through the system browser. The service's authorization
// address goes out with a PKCE challenge; the browser comes back to the
// program as a link of its own scheme ("pelio://oauth?state=...&code=..."),
// and the code is exchanged together with the verifier kept here.
//
//   const url = await beginGoogleSignIn();      // stores the verifier and the state
//   ... open url; later, for a link that arrives:
//   const reply = parseGoogleSignInCallback(link);
//   if (reply && isReplyToPendingSignIn(reply) && "code" in reply) await finishGoogleSignIn(reply.code);
//
// A sign-in without PKCE is never started: without the verifier anyone who
// can fire a link of our scheme could sign the user into another account.
// The state, a random value of this sign-in, rides in the redirect address,
// whose query the service keeps when it sends the browser back: a link that
// does not carry it was not sent for this sign-in, and is ignored rather than
// allowed to use up (and so end) the sign-in under way.
import { db, type SignInReply } from "../db";
import { appLinkQuery } from "../appLink";
import { base64Url, createPkcePair, subtleCrypto } from "./pkce";

export const GOOGLE_CLIENT_NAME = "google-web";
export const REDIRECT_URL = "pelio://oauth";
export const VERIFIER_KEY = "pelio.googleSignIn.verifier";
export const STATE_KEY = "pelio.googleSignIn.state";

export type GoogleSignInReply = ({ code: string } | { error: string }) & { state: string };

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The authorization address to open; the sign-in counts as pending from here on. */
export async function beginGoogleSignIn(): Promise<string> {
  const subtle = subtleCrypto();
  if (!subtle) throw new Error("Google sign-in needs the web view's subtle-crypto interface, which is missing");
  const store = storage();
  if (!store) throw new Error("Google sign-in cannot keep its verifier: localStorage is not available");
  const state = base64Url(crypto.getRandomValues(new Uint8Array(32)));
  const address = await db.auth.createAuthorizationURL({ clientName: GOOGLE_CLIENT_NAME, redirectURL: `${REDIRECT_URL}?state=${state}` });
  const { verifier, challenge } = await createPkcePair(subtle);
  store.setItem(VERIFIER_KEY, verifier);
  store.setItem(STATE_KEY, state);
  return `${address}&code_challenge=${challenge}&code_challenge_method=S256`;
}

/** The `code` or `error` of a sign-in reply link, or null for any other text. */
export function parseGoogleSignInCallback(text: string): GoogleSignInReply | null {
  const query = appLinkQuery(text, "oauth");
  if (!query) return null;
  const state = query.get("state") ?? "";
  const error = query.get("error");
  if (error) return { error, state };
  const code = query.get("code");
  if (code) return { code, state };
  return null;
}

/**
 * Whether a sign-in waits for its reply. An empty stored value is what an
 * earlier version kept for a sign-in without PKCE; such a sign-in is not
 * finished, so the value is dropped here.
 */
export function isGoogleSignInPending(): boolean {
  const store = storage();
  const value = store?.getItem(VERIFIER_KEY) ?? null;
  if (value === "") store?.removeItem(VERIFIER_KEY);
  return !!value;
}

/** Whether a reply answers the sign-in under way: one is pending and the reply carries its state. */
export function isReplyToPendingSignIn(reply: GoogleSignInReply): boolean {
  const state = storage()?.getItem(STATE_KEY) ?? "";
  return isGoogleSignInPending() && state !== "" && reply.state === state;
}

export function cancelGoogleSignIn(): void {
  storage()?.removeItem(VERIFIER_KEY);
  storage()?.removeItem(STATE_KEY);
}

/** Reads and removes the verifier in one step, so a second delivery of the same reply finds none. */
function takeVerifier(): string | null {
  const store = storage();
  const value = store?.getItem(VERIFIER_KEY) ?? null;
  cancelGoogleSignIn();
  return value || null;
}

/** Exchanges a reply's code with the pending verifier; signs the client in. */
export async function finishGoogleSignIn(code: string): Promise<SignInReply> {
  const verifier = takeVerifier();
  if (!verifier) throw new Error("No Google sign-in is waiting for a reply");
  return db.auth.exchangeOAuthCode({ code, codeVerifier: verifier });
}
