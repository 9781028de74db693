// Books opened from outside (open-with, a second launch): the core keeps
// their paths until the page takes them. The page subscribes to the core's
// "external-epub-open" before it first takes the queue, so no path that
// arrives in between is missed.
//
// Taking empties the core's queue, so a path once taken is always imported:
// the subscription is made once, when imports can start, and each path goes
// to the import as it stands when the path arrives. (The import changes with
// the signed-in user's cloud records, which load after start-up; a
// subscription remade then would drop the paths its predecessor had taken.)
import { useEffect, useLayoutEffect, useRef } from "react";
import { initializeExternalOpenListener, onExternalEpubOpen, takePendingExternalEpubPaths } from "../platform";
import { failureText, isBookRefused, useToast } from "../common";
import type { ImportSource } from "./bookImport";

export function useExternalOpen({
  importFilePath,
  isExternalOpenReady,
}: {
  importFilePath: (path: string, source: ImportSource) => Promise<void>;
  isExternalOpenReady: boolean;
}): void {
  const { addToast } = useToast();
  const current = useRef({ importFilePath, addToast });
  useLayoutEffect(() => {
    current.current = { importFilePath, addToast };
  }, [importFilePath, addToast]);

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
      if (!Array.isArray(paths)) return;
      for (const path of paths) {
        try {
          await current.current.importFilePath(path, "system");
        } catch (error) {
          console.error("Failed to import externally opened EPUB:", error, path);
          // A refused book has had its own toast with the reason.
          if (!isBookRefused(error)) current.current.addToast(failureText("Failed to open EPUB from the system", error), "error");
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
  }, [isExternalOpenReady]);
}
