// The avatars of the call's participants: a background colour by id and the
// initials of the name.

const AVATAR_COLORS = ["bg-blue-500", "bg-green-500", "bg-purple-500", "bg-pink-500", "bg-orange-500", "bg-teal-500"] as const;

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
