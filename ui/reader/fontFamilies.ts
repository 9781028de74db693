// The reader's font list, in menu order. The page's build ships a Latin
// face of each (see tools/fonts), so this module stays free of imports.
export const FONT_FAMILIES = [
  "Roboto",
  "Open Sans",
  "Lato",
  "Montserrat",
  "Merriweather",
  "Libre Baskerville",
  "Playfair Display",
  "Cormorant Garamond",
  "Cardo",
  "Source Code Pro",
  "Fira Code",
  "Inconsolata",
  "Lexend Deca",
  "Lexend Giga",
  "Atkinson Hyperlegible",
  "Raleway",
  "Bebas Neue",
  "Abril Fatface",
] as const;
