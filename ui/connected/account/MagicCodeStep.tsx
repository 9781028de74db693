// The code step: the code e-mailed to the address, checked by the service
// within SIGN_IN_TIMEOUT_MS. A sign-in that answers later still signs in and
// closes the modal; its outcome is what counts, not the wait.
import { useSetAtom } from "jotai";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { Button, reportError, settleWithin, trackEvent, uiSettings } from "../../common";
import { db } from "../db";
import { loginModalOpenAtom } from "./loginModalState";
import { serviceReplyOf } from "./serviceReply";
import { SIGN_IN_TIMEOUT_MS, reportSignInTimeout } from "./signInTimeout";
import { checkSignInStorage } from "./signInStorageCheck";
import { StorageWarning } from "./StorageWarning";

export const INVALID_CODE = "Invalid code. Please try again.";
export const SIGN_IN_FAILED_PREFIX = "Couldn't sign in: ";
export const SIGN_IN_NO_REPLY = "Couldn't sign in. Check your connection and try again.";

export function signInTimeoutText(supportEmail: string): string {
  return `Sign-in didn't finish. Go back, send a new code, and try again. If it keeps happening, email ${supportEmail}.`;
}

function failureText(error: unknown): string {
  const reply = serviceReplyOf(error);
  if (reply?.type === "record-not-found") return INVALID_CODE;
  if (!reply) reportError(error);
  return reply?.message ? SIGN_IN_FAILED_PREFIX + reply.message : SIGN_IN_NO_REPLY;
}

export function MagicCodeStep({ email, onBack }: { email: string; onBack: () => void }) {
  const [code, setCode] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [warning, setWarning] = useState<{ directory: string | null } | null>(null);
  const setModalOpen = useSetAtom(loginModalOpenAtom);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const signedIn = (created: boolean) => trackEvent("account_authenticated", { newAccount: created, signedIn: true });

  const verify = async (e: FormEvent) => {
    e.preventDefault();
    if (!code || busy) return;
    setError("");
    setBusy(true);
    const signIn = db.auth.signInWithMagicCode({ email, code });
    const outcome = await settleWithin(signIn, SIGN_IN_TIMEOUT_MS);
    const ended = (text: string) => {
      if (!mounted.current) return;
      setError(text);
      setCode("");
      setBusy(false);
    };
    if (outcome.status === "timeout") {
      console.warn("Sign-in did not finish");
      void reportSignInTimeout();
      signIn.then(
        (reply) => {
          signedIn(reply.created);
          setModalOpen(false);
        },
        () => {},
      );
      ended(signInTimeoutText(uiSettings().supportEmail));
      return;
    }
    if (outcome.status === "error") {
      console.error("Sign-in failed:", outcome.error);
      ended(failureText(outcome.error));
      return;
    }
    signedIn(outcome.value.created);
    const storage = await checkSignInStorage();
    if (storage) {
      if (!mounted.current) return;
      setWarning(storage);
      setBusy(false);
      return;
    }
    setModalOpen(false);
  };

  if (warning) return <StorageWarning directory={warning.directory} onContinue={() => setModalOpen(false)} />;

  return (
    <form className="login-step" onSubmit={(e) => void verify(e)}>
      <h2 className="login-title" id="login-title">
        Enter Code
      </h2>
      <p className="login-note">We sent a code to {email}</p>
      {error && (
        <p className="login-error" role="alert">
          {error}
        </p>
      )}
      <input
        className="login-input"
        type="text"
        inputMode="numeric"
        autoComplete="one-time-code"
        placeholder="Enter code..."
        aria-label="Code"
        value={code}
        onChange={(e) => setCode(e.target.value)}
      />
      <div className="login-actions">
        <Button type="submit" variant="primary" disabled={!code} isLoading={busy} loadingText="Verifying...">
          Verify
        </Button>
        <Button variant="secondary" disabled={busy} onClick={onBack}>
          Back
        </Button>
      </div>
    </form>
  );
}
