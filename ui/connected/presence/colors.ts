// Colours and initials of participants: the mark colour of a user's position
// in the leader's book, and the avatar background and initials in the lists.

export const CURSOR_COLORS = [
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

export const AVATAR_COLORS = ["bg-blue-500", "bg-green-500", "bg-purple-500", "bg-pink-500", "bg-orange-500", "bg-teal-500"] as const;

/** The mark colour of a user: a 31-hash of the UTF-16 units, wrapped to 32 bits at every step. */
export function getColorForUser(userId: string): string {
  let h = 0;
  for (let i = 0; i < userId.length; i++) h = (Math.imul(h, 31) + userId.charCodeAt(i)) | 0;
  return CURSOR_COLORS[Math.abs(h) % CURSOR_COLORS.length];
}

/**
 * The avatar background of a participant id. Only the shifted term is taken
 * to 32 bits; the sum itself stays a double, as the lists have always drawn it.
 */
export function getAvatarColor(id: string): string {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = id.charCodeAt(i) + (((h | 0) << 5) - h);
  return AVATAR_COLORS[Math.abs(h) % AVATAR_COLORS.length];
}

/** The first letters of the first two words (split at single blanks), in capitals. */
export function getInitials(name: string): string {
  return name
    .split(" ")
    .map((piece) => piece.charAt(0))
    .join("")
    .toUpperCase()
    .slice(0, 2);
}
