// A value made on first use instead of when its module loads: what a module
// sets up at load time (an Intl formatter's first use sets up the locale
// data, several milliseconds) runs before the first screen can show.
export function lazyValue<T>(make: () => T): () => T {
  let made = false;
  let value: T;
  return () => {
    if (!made) {
      value = make();
      made = true;
    }
    return value;
  };
}
