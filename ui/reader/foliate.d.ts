// The parts of foliate-js's view element the reader uses.
declare module "foliate-js/view.js" {
  export class View extends HTMLElement {}
}
declare module "foliate-js/overlayer.js" {
  export const Overlayer: { underline: (range: unknown, options: { color?: string; width?: number }) => SVGElement };
}
