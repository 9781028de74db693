// The sign-in modal, mounted once in the application's content. It shows
// while loginModalOpenAtom is true and closes only through its own buttons
// or a finished sign-in; the Google reply handler runs while it is hidden.
// The address a code went to survives closing while that code is still
// outstanding, so the modal reopens on the code step until Back is pressed.
import { useAtom } from "jotai";
import { useCallback, useEffect, useState } from "react";
import { reportError } from "../../common";
import { DATABASE_UNAVAILABLE, DatabaseUnavailableError, db } from "../db";
import { EmailStep } from "./EmailStep";
import { loginModalOpenAtom } from "./loginModalState";
import { MagicCodeStep } from "./MagicCodeStep";
import { serviceReplyOf } from "./serviceReply";
import { useGoogleSignIn } from "./useGoogleSignIn";
import "./account.css";

export const SEND_CODE_NO_REPLY = "Couldn't send the code. Check your connection and try again.";

export function Login() {
  const [open, setOpen] = useAtom(loginModalOpenAtom);
  const google = useGoogleSignIn();
  const [sentTo, setSentTo] = useState("");
  const auth = db.useAuth();
  const unavailable = auth.error?.message === DATABASE_UNAVAILABLE;
  const signedInId = auth.user?.id ?? null;

  // A code is outstanding only until a sign-in finishes: once the modal has
  // closed on a signed-in user, the next sign-in starts on the e-mail step.
  useEffect(() => {
    if (!open && signedInId) setSentTo("");
  }, [open, signedInId]);

  // Opening the modal is a use of the client: a back-end that failed to load is loaded again.
  useEffect(() => {
    if (open && unavailable) db.getAuth().catch(() => {});
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const sendCode = useCallback((email: string) => {
    // The code step shows at once; a refusal takes it back.
    setSentTo(email);
    db.auth.sendMagicCode({ email }).catch((error: unknown) => {
      const message = error instanceof DatabaseUnavailableError ? error.message : (serviceReplyOf(error)?.message ?? "");
      if (!message) reportError(error);
      window.alert(`Error: ${message || SEND_CODE_NO_REPLY}`);
      setSentTo((current) => (current === email ? "" : current));
    });
  }, []);

  if (!open) return null;
  return (
    <div className="login-backdrop">
      <div className="login-card" role="dialog" aria-modal="true" aria-labelledby="login-title">
        {sentTo ? (
          <MagicCodeStep key={sentTo} email={sentTo} onBack={() => setSentTo("")} />
        ) : (
          <EmailStep google={google} notice={unavailable ? DATABASE_UNAVAILABLE : ""} onSendCode={sendCode} onCancel={() => setOpen(false)} />
        )}
      </div>
    </div>
  );
}
