// The Google sign-in as the modal sees it: a status, an error text and
// `start`. The hook also handles the replies that come back as links of the
// program's scheme: the links the program was started with and every link a
// later launch hands over. It lives as long as `Login` is mounted, which is
// always, so a reply completes a sign-in whether or not the modal is open,
// and one that started the program completes a sign-in of an earlier run.
import { useSetAtom } from "jotai";
import { useCallback, useEffect, useRef, useState } from "react";
import { reportError, trackEvent } from "../../common";
import { openUrl, watchDeepLinks } from "../../platform";
import { DatabaseUnavailableError } from "../db";
import {
  beginGoogleSignIn,
  cancelGoogleSignIn,
  finishGoogleSignIn,
  isReplyToPendingSignIn,
  parseGoogleSignInCallback,
  type GoogleSignInReply,
} from "./googleSignIn";
import { loginModalOpenAtom } from "./loginModalState";
import { serviceReplyOf } from "./serviceReply";

export type GoogleStatus = "idle" | "waiting" | "finishing";

export const OPEN_BROWSER_FAILED = "Couldn't open your browser to sign in with Google.";
export const GOOGLE_FAILED_PREFIX = "Couldn't sign in with Google: ";
export const GOOGLE_NO_REPLY = "Couldn't sign in with Google. Check your connection and try again.";

/**
 * The first reply of a delivered list to the sign-in under way; the rest are
 * ignored, and so is any reply that does not carry that sign-in's state.
 */
export function firstPendingReply(links: unknown): GoogleSignInReply | null {
  if (!Array.isArray(links)) return null;
  for (const link of links) {
    if (typeof link !== "string") continue;
    const reply = parseGoogleSignInCallback(link);
    if (reply && isReplyToPendingSignIn(reply)) return reply;
  }
  return null;
}

export function useGoogleSignIn(): { status: GoogleStatus; error: string; start: () => Promise<void> } {
  const [status, setStatus] = useState<GoogleStatus>("idle");
  const [error, setError] = useState("");
  const setModalOpen = useSetAtom(loginModalOpenAtom);
  const mounted = useRef(false);

  useEffect(() => {
    mounted.current = true;

    const finish = async (code: string) => {
      setStatus("finishing");
      setError("");
      try {
        const reply = await finishGoogleSignIn(code);
        trackEvent("account_authenticated", { newAccount: reply.created, signedIn: true });
        if (!mounted.current) return;
        setStatus("idle");
        setModalOpen(false);
      } catch (failure) {
        console.error("Google sign-in failed:", failure);
        const message = serviceReplyOf(failure)?.message ?? "";
        if (!message) reportError(failure);
        if (!mounted.current) return;
        setStatus("idle");
        setError(message ? GOOGLE_FAILED_PREFIX + message : GOOGLE_NO_REPLY);
      }
    };

    const handle = (links: unknown) => {
      const reply = firstPendingReply(links);
      if (!reply) return;
      if ("error" in reply) {
        cancelGoogleSignIn();
        setStatus("idle");
        setError(GOOGLE_FAILED_PREFIX + reply.error);
        return;
      }
      void finish(reply.code);
    };

    const stop = watchDeepLinks(handle);
    return () => {
      mounted.current = false;
      stop();
    };
  }, [setModalOpen]);

  const start = useCallback(async () => {
    setError("");
    setStatus("waiting");
    try {
      const url = await beginGoogleSignIn();
      await openUrl(url);
    } catch (failure) {
      console.error("Couldn't start the Google sign-in:", failure);
      // A client that could not be loaded was reported as it failed.
      const unavailable = failure instanceof DatabaseUnavailableError;
      if (!unavailable) reportError(failure);
      cancelGoogleSignIn();
      if (!mounted.current) return;
      setStatus("idle");
      setError(unavailable ? failure.message : OPEN_BROWSER_FAILED);
    }
  }, []);

  return { status, error, start };
}
