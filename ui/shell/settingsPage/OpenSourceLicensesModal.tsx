// The notices of the open-source components the program ships, generated at
// build time (tools/gen-licenses.mjs) into /licenses.txt.
import { useEffect, useState } from "react";

let cached: Promise<string> | null = null;
function loadNotices(): Promise<string> {
  cached ??= fetch("/licenses.txt").then((r) => {
    if (!r.ok) throw new Error(`licenses.txt: HTTP ${r.status}`);
    return r.text();
  });
  cached.catch(() => {
    cached = null;
  });
  return cached;
}

export function OpenSourceLicensesModal({ isOpen, onClose }: { isOpen: boolean; onClose: () => void }) {
  const [text, setText] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (!isOpen) return;
    let alive = true;
    setFailed(false);
    loadNotices().then(
      (t) => alive && setText(t),
      (error) => {
        console.error("Failed to load licenses:", error);
        if (alive) setFailed(true);
      },
    );
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      alive = false;
      window.removeEventListener("keydown", onKey);
    };
  }, [isOpen, onClose]);
  if (!isOpen) return null;
  return (
    <div className="licenses-modal">
      <div className="licenses-modal__backdrop" onClick={onClose} aria-hidden="true" />
      <div className="licenses-modal__dialog" role="dialog" aria-modal="true" aria-labelledby="licenses-title">
        <div className="licenses-modal__header">
          <h2 id="licenses-title" className="licenses-modal__title">
            Open-source licenses
          </h2>
          <button type="button" className="btn btn-secondary btn-sm" onClick={onClose}>
            Close
          </button>
        </div>
        <pre className="licenses-modal__text">{failed ? "The notices could not be loaded." : (text ?? "")}</pre>
      </div>
    </div>
  );
}
