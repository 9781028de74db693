// Files dropped on the window. One listener on the window's drop event is
// installed on the first subscription and kept for the page's life; each
// drop with paths goes to every subscriber.
import { onWindowDragDrop } from "../platform";

interface DropPayload {
  type?: string;
  paths?: unknown;
}

type Subscriber = (paths: string[]) => void | Promise<void>;
const subscribers = new Set<Subscriber>();
let installing: Promise<void> | null = null;

function install(): void {
  installing ??= onWindowDragDrop<DropPayload>(({ payload }) => {
    if (payload?.type !== "drop" || !Array.isArray(payload.paths)) return;
    const paths = payload.paths.filter((p): p is string => typeof p === "string");
    if (!paths.length) return;
    for (const subscriber of [...subscribers]) {
      try {
        void Promise.resolve(subscriber(paths)).catch(() => {});
      } catch {
        // one subscriber's failure does not stop the others
      }
    }
  }).then(
    () => {},
    (error) => {
      installing = null;
      console.warn("Failed to initialize drag-drop listener", error);
    },
  );
}

export function subscribeToFileDrops(subscriber: Subscriber): () => void {
  subscribers.add(subscriber);
  install();
  return () => subscribers.delete(subscriber);
}
