// How long the code step waits for a sign-in, and the one error report made
// when it gives up. The report says only how the client's own sign-in state
// answered (ok, error or timeout) and what its browser databases hold; the
// user record, whose refresh token is a credential, never goes into it.
import { inspectIndexedDb, reportError, settleWithin } from "../../common";
import { db, instantDatabaseNames } from "../db";

export const SIGN_IN_TIMEOUT_MS = 30_000;
export const GET_AUTH_TIMEOUT_MS = 3_000;

export async function reportSignInTimeout(): Promise<void> {
  const [auth, databases] = await Promise.all([settleWithin(db.getAuth(), GET_AUTH_TIMEOUT_MS), inspectIndexedDb(instantDatabaseNames())]);
  reportError(new Error(`Sign-in did not finish within ${Math.round(SIGN_IN_TIMEOUT_MS / 1000)}s. getAuth: ${auth.status}. ${databases}`));
}
