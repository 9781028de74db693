// Shown in place of the code form when the sign-in cannot be kept.
import { Button } from "../../common";

export function StorageWarning({ directory, onContinue }: { directory: string | null; onContinue: () => void }) {
  return (
    <div className="login-step">
      <h2 className="login-title" id="login-title">
        Signed in for now
      </h2>
      <p className="login-note">Pelio can't save your sign-in on this computer, so you'll need to sign in again next time you open it.</p>
      {directory && (
        <p className="login-note">
          Check that your user owns <code className="login-path">{directory}</code> and that the disk isn't full.
        </p>
      )}
      <div className="login-actions">
        <Button variant="primary" onClick={onContinue}>
          Continue
        </Button>
      </div>
    </div>
  );
}
