// Where the share dialog mounts: its code (the quote cards and the recorders)
// loads when the first share session opens, and stays for later ones.
import { useAtomValue } from "jotai";
import { lazy, Suspense, useEffect, useState } from "react";
import { installReactionAutomationHandle } from "../reactions/automationHandle";
import { reactionClipSessionAtom } from "../../reader";

const ReactionClipModal = lazy(() => import("./ReactionClipModal").then((m) => ({ default: m.ReactionClipModal })));

export function ReactionClipMount() {
  useEffect(installReactionAutomationHandle, []);
  const session = useAtomValue(reactionClipSessionAtom);
  const [wanted, setWanted] = useState(false);
  if (session && !wanted) setWanted(true);
  if (!wanted) return null;
  return (
    <Suspense fallback={null}>
      <ReactionClipModal />
    </Suspense>
  );
}
