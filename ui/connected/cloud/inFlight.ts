// Uploads of books running now, one entry per user and content key
// ("<userId>:<contentKey>"). The import's upload and the library sync both
// claim a book here first, so one book is never uploaded twice at once.

export const IN_FLIGHT = new Set<string>();

export function flightKey(userId: string, contentKey: string): string {
  return `${userId}:${contentKey}`;
}

/** Claims the upload of a book; null when it is already running, else the release. */
export function claimUpload(userId: string, contentKey: string): (() => void) | null {
  const key = flightKey(userId, contentKey);
  if (IN_FLIGHT.has(key)) return null;
  IN_FLIGHT.add(key);
  return () => void IN_FLIGHT.delete(key);
}
