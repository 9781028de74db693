// The one application-wide atom store: jotai's default store, so components
// (without a Provider) and services outside React (analytics, uploads, toasts
// from a failed background task) see the same atoms.
import { getDefaultStore } from "jotai";

export const appStore = getDefaultStore();
