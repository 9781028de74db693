// The reader's layout from the window and the device's screen layout.
export const SCROLLED_READER_MAX_WIDTH = 900;
export const MOBILE_READER_MAX_WIDTH = 1024;
export const BAR_SIDE_OVERLAP_PX = 36;

export interface DeviceLayout {
  viewportWidth: number;
  barEdge: "left" | "right" | null;
  foldWidth: number | null;
  insets: { top: number; right: number; bottom: number; left: number };
  mobilePlatform: boolean;
}

export interface ReaderLayout {
  flow: "paginated" | "scrolled";
  margin: string;
  gap: string;
  maxInlineSize: string;
  padding: { top: number; right: number; bottom: number; left: number };
  mobile: boolean;
  bar: boolean;
}

export function readerLayout(d: DeviceLayout): ReaderLayout {
  const mobile = d.viewportWidth < MOBILE_READER_MAX_WIDTH;
  const scrolled = d.viewportWidth < SCROLLED_READER_MAX_WIDTH;
  const bar = mobile && d.barEdge !== null;
  const spread = bar && !scrolled && d.foldWidth !== null;
  const { top, right, bottom, left } = d.insets;
  const sideOverlap = Math.max(0, Math.max(left, right) - BAR_SIDE_OVERLAP_PX);
  const usable = spread ? d.viewportWidth - 2 * sideOverlap : d.viewportWidth - left - right;
  const gap = spread && usable > 0 ? `${Math.max(7, Math.ceil((((d.foldWidth ?? 0) + 24) / usable) * 100))}%` : "7%";
  const maxInlineSize = bar && !scrolled && usable > 0 ? `${Math.floor(usable / 2)}px` : "720px";
  let padding = { top: 0, right, bottom: 0, left };
  if (bar) {
    if (spread) padding = { top, bottom, left: sideOverlap, right: sideOverlap };
    else if (scrolled) padding = { top, bottom, left, right };
    else if (d.barEdge === "right") padding = { top, bottom, left, right: Math.max(0, right - BAR_SIDE_OVERLAP_PX) };
    else padding = { top, bottom, right, left: Math.max(0, left - BAR_SIDE_OVERLAP_PX) };
  } else if (mobile && d.mobilePlatform) {
    padding = { ...padding, top };
  }
  return { flow: scrolled ? "scrolled" : "paginated", margin: bar ? "24px" : "48px", gap, maxInlineSize, padding, mobile, bar };
}
