// A write that runs once, `ms` after the last call, with the last value.
export interface TrailingWriter<T> {
  (value: T): void;
  cancel(): void;
}

export function trailingWriter<T>(ms: number, write: (value: T) => void): TrailingWriter<T> {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const call = ((value: T) => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      write(value);
    }, ms);
  }) as TrailingWriter<T>;
  call.cancel = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };
  return call;
}
