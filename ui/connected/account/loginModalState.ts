import { atom } from "jotai";

/** True while the sign-in modal is shown; anything may set it to ask the user to sign in. */
export const loginModalOpenAtom = atom(false);
