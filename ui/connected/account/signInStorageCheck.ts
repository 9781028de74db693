// After a sign-in: can the web view keep it? When its IndexedDB fails the
// sign-in lasts only until the program closes; on Linux the warning names
// the folder whose owner or disk is the usual cause.
import { checkWebviewStorage, reportError } from "../../common";
import { appLocalDataDir, getPlatform } from "../../platform";

/** Null when the sign-in will be kept; else the warning, with the folder to check when known. */
export async function checkSignInStorage(): Promise<{ directory: string | null } | null> {
  const failure = await checkWebviewStorage();
  if (!failure) return null;
  console.warn("Sign-in will not be saved:", failure);
  reportError(failure);
  return { directory: await localDataDirectoryOnLinux() };
}

async function localDataDirectoryOnLinux(): Promise<string | null> {
  try {
    if ((await getPlatform()) !== "linux") return null;
    return await appLocalDataDir();
  } catch {
    return null;
  }
}
