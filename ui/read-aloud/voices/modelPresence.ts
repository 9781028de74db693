// Whether the current voice model is on disk, as the play button knows it:
// null until the core has answered.
import { atom } from "jotai";

export const ttsModelsPresentAtom = atom<{ modelId: string; present: boolean | null }>({ modelId: "", present: null });
