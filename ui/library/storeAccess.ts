// What the Store reaches of the library: the book files, their change
// notices and the import, which runs for the page's download queue outside
// any screen, with the sign-in state of the moment it starts.
import { db, setStoreLibrary, type StoreImportArgs } from "../connected";
import { activityActions, appStore, isOnlineAtom, showToast } from "../common";
import { getLocalBooks, subscribeToLocalLibraryChanges } from "./bookCache";
import { importEpubDataWith } from "./bookImport";

async function importForStore(args: StoreImportArgs) {
  const user = await db.getAuth();
  return importEpubDataWith(
    {
      toast: (message, type) => void showToast(message, type),
      activities: activityActions(appStore),
      user: () => user,
      online: () => appStore.get(isOnlineAtom),
      // Not known outside a screen; the import asks the service itself.
      cloudBooks: () => [],
    },
    args,
  );
}

let registered = false;

/** Lets the Store list and import books; once per page. */
export function registerStoreLibrary(): void {
  if (registered) return;
  registered = true;
  setStoreLibrary({
    getLocalBooks: async () => (await getLocalBooks()).map(({ filename, contentKey }) => ({ filename, contentKey })),
    subscribeToLocalLibraryChanges,
    importEpubData: importForStore,
  });
}
