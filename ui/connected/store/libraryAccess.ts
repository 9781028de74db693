// What the Store needs of the library, which sits beside the connected
// services and registers itself here when the shell mounts it: its book
// files, its change notices and its import.
import type { LocalBookReference } from "./inLibrary";

export interface StoreImportArgs {
  data: Uint8Array;
  filePath: string;
  source: "store";
  activityId: string;
  openAfterImport: false;
}

export interface StoreLibraryAccess {
  getLocalBooks(): Promise<LocalBookReference[]>;
  subscribeToLocalLibraryChanges(listener: () => void): () => void;
  importEpubData(args: StoreImportArgs): Promise<{ imported: boolean; bookId: string }>;
}

const missing: StoreLibraryAccess = {
  getLocalBooks: async () => [],
  subscribeToLocalLibraryChanges: () => () => {},
  importEpubData: async () => {
    throw new Error("The library is not ready to import books");
  },
};

let access: StoreLibraryAccess = missing;

export function setStoreLibrary(library: StoreLibraryAccess | null): void {
  access = library ?? missing;
}

export function storeLibrary(): StoreLibraryAccess {
  return access;
}
