// The mark colours of reading positions in the book: each participant's own
// colour, and the leader's.

const CURSOR_COLORS = [
  "rgb(239, 68, 68)",
  "rgb(34, 197, 94)",
  "rgb(59, 130, 246)",
  "rgb(168, 85, 247)",
  "rgb(249, 115, 22)",
  "rgb(236, 72, 153)",
  "rgb(20, 184, 166)",
  "rgb(245, 158, 11)",
] as const;

export const LEADER_FOCAL_COLOR = "rgb(99, 102, 241)";

/** The mark colour of a user: a 31-hash of the UTF-16 units, wrapped to 32 bits at every step. */
export function getColorForUser(userId: string): string {
  let h = 0;
  for (let i = 0; i < userId.length; i++) h = (Math.imul(h, 31) + userId.charCodeAt(i)) | 0;
  return CURSOR_COLORS[Math.abs(h) % CURSOR_COLORS.length];
}
