// The Storage tray: which voice models are on disk, and deleting them all.
import { useSetAtom } from "jotai";
import { useEffect, useState } from "react";
import { checkTtsModels, cleanupAllTtsModels, dialog } from "../../platform";
import { TTS_MODEL_OPTIONS, ttsDownloadProgressAtom } from "../../read-aloud";
import { Button, showToast } from "../../common";
import { SettingsTray } from "./SettingsTray";
import { formatList } from "./text";

export const DELETE_VOICES_QUESTION = "Delete every downloaded voice? Read aloud will download one again the next time you use it.";

export function StorageTray({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [downloaded, setDownloaded] = useState<string[] | null>(null);
  const [deleting, setDeleting] = useState(false);
  const setProgress = useSetAtom(ttsDownloadProgressAtom);

  useEffect(() => {
    if (!open) return;
    let alive = true;
    setDownloaded(null);
    void Promise.all(
      TTS_MODEL_OPTIONS.map((m) =>
        checkTtsModels(m.id).then(
          (ok) => (ok === true ? m.name : null),
          () => null,
        ),
      ),
    ).then((names) => {
      if (alive) setDownloaded(names.filter((n): n is string => n !== null));
    });
    return () => {
      alive = false;
    };
  }, [open]);

  const remove = async () => {
    const yes = await dialog.confirm(DELETE_VOICES_QUESTION, { kind: "warning", okLabel: "Delete" }).catch(() => false);
    if (!yes) return;
    setDeleting(true);
    try {
      await cleanupAllTtsModels();
      setProgress(null);
      setDownloaded([]);
      showToast("Downloaded voices deleted", "success");
    } catch (error) {
      console.error("Failed to clear TTS models:", error);
      showToast("Couldn't delete the voices", "error");
    } finally {
      setDeleting(false);
    }
  };

  let line;
  if (downloaded === null) line = <>Checking downloaded voices…</>;
  else if (downloaded.length === 0)
    line = (
      <>
        No voices are downloaded on this <strong>device</strong>.
      </>
    );
  else
    line = (
      <>
        <strong>{formatList(downloaded)}</strong> {downloaded.length === 1 ? "is" : "are"} downloaded on this device.
      </>
    );

  return (
    <SettingsTray open={open} onClose={onClose} title="Storage" showTitle>
      <p className="settings-tray__text settings-storage__line">{line}</p>
      <Button className="settings-tray-button settings-tray-button--danger" disabled={deleting || !downloaded || downloaded.length === 0} onClick={() => void remove()}>
        {deleting ? "Deleting…" : "Delete downloaded voices"}
      </Button>
      <p className="settings-tray__note">You can download them again any time.</p>
    </SettingsTray>
  );
}
