// PKCE (RFC 7636, method S256) for the Google sign-in: the verifier stays in
// this program, only its digest goes out with the authorization address, so
// a code that another program fires at our link cannot be exchanged.

/** Standard base64 of the bytes, made URL-safe: "+" → "-", "/" → "_", no "=" padding. */
export function base64Url(bytes: Uint8Array | ArrayBuffer): string {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let binary = "";
  for (const b of view) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** The web view's subtle-crypto interface, or null when it offers none. */
export function subtleCrypto(): SubtleCrypto | null {
  return globalThis.crypto?.subtle ?? null;
}

/** The S256 challenge of a verifier: base64url of the SHA-256 of its UTF-8 text. */
export async function pkceChallenge(verifier: string, subtle: SubtleCrypto | null = subtleCrypto()): Promise<string> {
  if (!subtle) throw new Error("This web view has no subtle-crypto interface");
  return base64Url(await subtle.digest("SHA-256", new TextEncoder().encode(verifier)));
}

/** A fresh verifier (32 random bytes, 43 characters) and its challenge. */
export async function createPkcePair(subtle: SubtleCrypto | null = subtleCrypto()): Promise<{ verifier: string; challenge: string }> {
  if (!subtle) throw new Error("This web view has no subtle-crypto interface");
  const random = new Uint8Array(32);
  crypto.getRandomValues(random);
  const verifier = base64Url(random);
  return { verifier, challenge: await pkceChallenge(verifier, subtle) };
}
