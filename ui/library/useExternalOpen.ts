// Books opened from outside (open-with, a second launch): the core keeps
// their paths until the page takes them. The page subscribes to the core's
// "external-epub-open" before it first takes the queue, so no path that
// arrives in between is missed.
import { useEffect } from "react";
import { initializeExternalOpenListener, onExternalEpubOpen, takePendingExternalEpubPaths } from "../platform";
import { isBookRefused, useToast } from "../common";
import type { ImportSource } from "./bookImport";

export function useExternalOpen({
  importFilePath,
  isExternalOpenReady,
}: {
  importFilePath: (path: string, source: ImportSource) => Promise<void>;
  isExternalOpenReady: boolean;
}): void {
  const { addToast } = useToast();
  useEffect(() => {
    if (!isExternalOpenReady) return;
    let active = true;
    let unlisten: (() => void) | null = null;

    const take = async (command: () => Promise<string[]>) => {
      let paths: string[];
      try {
        paths = await command();
      } catch (error) {
        console.error("Failed to read pending EPUB paths:", error);
        return;
      }
      if (!active || !Array.isArray(paths)) return;
      for (const path of paths) {
        try {
          await importFilePath(path, "system");
        } catch (error) {
          console.error("Failed to import externally opened EPUB:", error, path);
          // A refused book has had its own toast with the reason.
          if (!isBookRefused(error)) addToast("Failed to open EPUB from the system", "error");
        }
      }
    };

    void onExternalEpubOpen(() => void take(takePendingExternalEpubPaths)).then(
      (stop) => {
        if (!active) {
          stop();
          return;
        }
        unlisten = stop;
        void take(initializeExternalOpenListener);
      },
      (error) => console.error("Failed to read pending EPUB paths:", error),
    );
    return () => {
      active = false;
      unlisten?.();
    };
  }, [addToast, importFilePath, isExternalOpenReady]);
}
