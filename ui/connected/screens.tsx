// The account screens of the connected services. Without
// the hosted services in this build they explain what is missing instead of
// pretending to work.
import { atom, useAtom } from "jotai";

export const loginModalOpenAtom = atom(false);

export const SERVICES_UNAVAILABLE = "Accounts are not available in this build of Pelio.";

export function Login() {
  const [open, setOpen] = useAtom(loginModalOpenAtom);
  if (!open) return null;
  return (
    <div role="dialog" aria-label="Sign in" className="login-modal">
      <p>{SERVICES_UNAVAILABLE}</p>
      <button type="button" className="btn btn-secondary btn-md" onClick={() => setOpen(false)}>
        Close
      </button>
    </div>
  );
}

export function useEnsureAccount(): void {
  // Accounts exist only with the hosted database; nobody is signed in here.
}

export function AccountTray(_props: { open: boolean; onClose: () => void }) {
  return null;
}
