// The About tray: version, the update check (not on phones) and the licences.
import { useEffect, useState } from "react";
import { getVersion } from "../../platform";
import { showToast } from "../../common";
import { SettingsTray } from "./SettingsTray";
import { runUpdateCheck } from "./updateCheck";

export function AboutTray({ open, onClose, onOpenLicenses, phone }: { open: boolean; onClose: () => void; onOpenLicenses: () => void; phone: boolean }) {
  const [version, setVersion] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  useEffect(() => {
    if (!open) return;
    let alive = true;
    getVersion().then(
      (v) => {
        if (alive) setVersion(v);
      },
      (error) => console.error("Failed to get app version:", error),
    );
    return () => {
      alive = false;
    };
  }, [open]);

  const check = async () => {
    setChecking(true);
    try {
      await runUpdateCheck();
    } finally {
      setChecking(false);
      showToast("Update check finished", "info");
    }
  };

  return (
    <SettingsTray open={open} onClose={onClose} title="About">
      <div className="settings-about">
        <img className="settings-about__logo" src="/pelio-logo.png" alt="" />
        <p className="settings-about__name">Pelio</p>
        {version && <p className="settings-about__version">Version {version}</p>}
      </div>
      <ul className="settings-about__list">
        {!phone && (
          <li>
            <button type="button" className="settings-about__item" disabled={checking} onClick={() => void check()}>
              {checking ? "Checking for updates…" : "Check for updates"}
            </button>
          </li>
        )}
        <li>
          <button
            type="button"
            className="settings-about__item"
            onClick={() => {
              onClose();
              onOpenLicenses();
            }}
          >
            Open-source licenses
          </button>
        </li>
      </ul>
    </SettingsTray>
  );
}
