// The modal's first step: Google, or an address to e-mail a code to.
import { useState, type FormEvent } from "react";
import { Button } from "../../common";
import { GoogleButton } from "./GoogleButton";
import type { GoogleStatus } from "./useGoogleSignIn";

export interface EmailStepProps {
  google: { status: GoogleStatus; error: string; start: () => Promise<void> };
  /** Why sign-in cannot work just now, or empty. */
  notice?: string;
  onSendCode: (email: string) => void;
  onCancel: () => void;
}

export function EmailStep({ google, notice = "", onSendCode, onCancel }: EmailStepProps) {
  const [email, setEmail] = useState("");
  const submit = (e: FormEvent) => {
    e.preventDefault();
    const address = email.trim();
    if (address) onSendCode(address);
  };
  return (
    <form className="login-step" onSubmit={submit}>
      <h2 className="login-title" id="login-title">
        Sign In
      </h2>
      {notice && (
        <p className="login-error" role="alert">
          {notice}
        </p>
      )}
      <GoogleButton status={google.status} onPress={() => void google.start()} />
      {google.status === "waiting" && <p className="login-note">Finish signing in in your browser.</p>}
      {google.error && (
        <p className="login-error" role="alert">
          {google.error}
        </p>
      )}
      <div className="login-divider">
        <span>or</span>
      </div>
      <input
        className="login-input"
        type="email"
        placeholder="Enter your email"
        aria-label="Email"
        autoComplete="email"
        value={email}
        onChange={(e) => setEmail(e.target.value)}
      />
      <div className="login-actions">
        <Button type="submit" variant="primary">
          Send Code
        </Button>
        <Button variant="secondary" onClick={onCancel}>
          Cancel
        </Button>
      </div>
    </form>
  );
}
