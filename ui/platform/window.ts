// The window the page lives in. There is one, "main".
export const MAIN_WINDOW_LABEL = "main";

export interface CurrentWindow {
  readonly label: string;
}

export function getCurrentWindow(): CurrentWindow {
  return { label: MAIN_WINDOW_LABEL };
}
