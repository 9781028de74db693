// Every signed-in user has one `accounts` record; it is made the first time
// the settings page shows for that user. A failed look-up writes nothing and
// is left to the shell's handling of unhandled failures; the next mount or
// user change tries again. The service refuses a second record for a user.
import { useEffect } from "react";
import { db } from "../db";

export async function ensureAccount(userId: string): Promise<void> {
  const { data } = await db.queryOnce({ accounts: { $: { where: { userId } } } });
  if ((data.accounts ?? []).length > 0) return;
  const now = new Date();
  try {
    await db.transact(db.tx.accounts[db.id()].update({ userId, createdAt: now, updatedAt: now }).link({ user: userId }));
  } catch (error) {
    console.error("Failed to create account:", error);
  }
}

export function useEnsureAccount(): void {
  const userId = db.useAuth().user?.id ?? null;
  useEffect(() => {
    if (userId) void ensureAccount(userId);
  }, [userId]);
}
