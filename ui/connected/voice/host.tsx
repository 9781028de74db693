// What the voice rooms use of the reader and the library, handed in by the
// shell (the connected services sit below both and import neither): the
// e-book view, the reader's position, the open book's id, the library's
// loading of cloud books and its EPUB metadata reader.
import { atom, useAtomValue, type Atom } from "jotai";
import { createContext, useContext, type ReactNode } from "react";

/** The e-book view as the voice rooms use it. */
export interface VoiceBookView {
  addAnnotation(annotation: { value: string; color?: string }): Promise<unknown>;
  deleteAnnotation(annotation: { value: string }): Promise<unknown>;
  goTo(target: string): Promise<unknown>;
  addEventListener(type: string, listener: (event: Event) => void): void;
  removeEventListener(type: string, listener: (event: Event) => void): void;
}

export interface VoiceHost {
  viewAtom: Atom<unknown>;
  /** The reader's position: a record whose `cfi` is the EPUB CFI, or null. */
  locationAtom: Atom<{ cfi?: string } | null>;
  currentBookIdAtom: Atom<string | null>;
  /** A cloud book's bytes by storage path, or null. */
  loadBookBytes(storagePath: string): Promise<Uint8Array | null>;
  parseEpubMetadata(bytes: Uint8Array): Promise<{ metadata: { title?: string; author?: string }; cover: Blob | null; contentKey?: string }>;
}

const nothing = atom<null>(null);

const inertHost: VoiceHost = {
  viewAtom: nothing,
  locationAtom: nothing,
  currentBookIdAtom: nothing,
  loadBookBytes: async () => null,
  parseEpubMetadata: async () => {
    throw new Error("No EPUB reader here");
  },
};

const HostContext = createContext<VoiceHost>(inertHost);

export function VoiceHostProvider({ host, children }: { host: VoiceHost | undefined; children: ReactNode }) {
  return <HostContext.Provider value={host ?? inertHost}>{children}</HostContext.Provider>;
}

export function useVoiceHost(): VoiceHost {
  return useContext(HostContext);
}

/** The view as the voice rooms use it, or null. */
export function asBookView(view: unknown): VoiceBookView | null {
  const v = view as Partial<VoiceBookView> | null;
  return v && typeof v.addAnnotation === "function" && typeof v.goTo === "function" ? (v as VoiceBookView) : null;
}

/** The reader's e-book view and position, as the host hands them in. */
export function useReaderPosition(): { view: VoiceBookView | null; cfi: string | null } {
  const host = useVoiceHost();
  const view = asBookView(useAtomValue(host.viewAtom));
  const cfi = useAtomValue(host.locationAtom)?.cfi ?? null;
  return { view, cfi: cfi || null };
}
