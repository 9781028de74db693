// A small drawing of the reading companion, looping while `playing`. Drawn
// on a coarse pixel grid so it matches the companion's pixel look.
const CAT = ["..#.....#..", ".###...###.", ".#########.", "##.#####.##", "###########", ".#########.", "..#######..", "..##...##.."];
const DOG = ["##.......##", "###.....###", ".#########.", ".##.###.##.", ".#########.", "..###.###..", "..#######..", "..##...##.."];

export function CompanionSprite({ type, playing, size = 56 }: { type: "cat" | "dog"; playing: boolean; size?: number }) {
  const rows = type === "dog" ? DOG : CAT;
  return (
    <svg
      className={`companion-sprite${playing ? " is-playing" : ""}`}
      data-type={type}
      width={size}
      height={size}
      viewBox="0 0 11 11"
      shapeRendering="crispEdges"
      role="img"
      aria-label={type === "dog" ? "Dog" : "Cat"}
    >
      {rows.flatMap((row, y) =>
        [...row].map((c, x) => (c === "#" ? <rect key={`${x}-${y}`} x={x} y={y + 2} width={1} height={1} fill="#B8B2A5" /> : null)),
      )}
      <rect x={3} y={5} width={1} height={1} fill="#4E7CFF" />
      <rect x={7} y={5} width={1} height={1} fill="#4E7CFF" />
    </svg>
  );
}
