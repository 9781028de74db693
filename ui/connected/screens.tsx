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

export function Store() {
  return (
    <section className="store" aria-label="Store">
      <h1 className="font-head">Store</h1>
      <p>The Store needs the Pelio web service, which this build does not reach.</p>
    </section>
  );
}

export function Extensions({ onBack }: { onBack: () => void }) {
  return (
    <section aria-label="Extensions">
      <button type="button" className="btn btn-ghost btn-sm" onClick={onBack}>
        Back
      </button>
      <p>No book sources are configured.</p>
    </section>
  );
}

export function useEnsureAccount(): void {
  // Accounts exist only with the hosted database; nobody is signed in here.
}

export function AccountTray(_props: { open: boolean; onClose: () => void }) {
  return null;
}
