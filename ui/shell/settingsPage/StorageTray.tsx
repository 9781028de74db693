// The Storage tray: which voice models are on disk, and deleting them all.
import { useAtomValue, useSetAtom, useStore } from "jotai";
import { useEffect, useState } from "react";
import { cleanupAllTtsModels, dialog } from "../../platform";
import { TTS_MODEL_OPTIONS, checkInstalledModel, installedModelsAtom, setInstalledModels, ttsDownloadProgressAtom } from "../../read-aloud";
import { Button, showToast } from "../../common";
import { SettingsTray } from "./SettingsTray";
import { formatList } from "./text";

export const DELETE_VOICES_QUESTION = "Delete every downloaded voice? Read aloud will download one again the next time you use it.";

export function StorageTray({ open, onClose }: { open: boolean; onClose: () => void }) {
  const store = useStore();
  const installed = useAtomValue(installedModelsAtom);
  const [checked, setChecked] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const setProgress = useSetAtom(ttsDownloadProgressAtom);

  useEffect(() => {
    if (!open) return;
    let alive = true;
    setChecked(false);
    void Promise.all(TTS_MODEL_OPTIONS.map((m) => checkInstalledModel(store, m.id))).then(() => {
      if (alive) setChecked(true);
    });
    return () => {
      alive = false;
    };
  }, [open, store]);
  const downloaded = checked ? TTS_MODEL_OPTIONS.filter((m) => installed[m.id] === true).map((m) => m.name) : null;

  const remove = async () => {
    const yes = await dialog.confirm(DELETE_VOICES_QUESTION, { kind: "warning", okLabel: "Delete" }).catch(() => false);
    if (!yes) return;
    setDeleting(true);
    try {
      await cleanupAllTtsModels();
      setProgress(null);
      setInstalledModels(
        store,
        TTS_MODEL_OPTIONS.map((m) => m.id),
        false,
      );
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
