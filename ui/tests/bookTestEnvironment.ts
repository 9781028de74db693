// For unit tests that read EPUBs with foliate-js under jsdom: jsdom's Blob
// cannot be read back and it has no object URLs (each gives "blob:cover"),
// and this Node predates Object.groupBy and Map.groupBy, which the web views
// have. Call at the top of a test file.
import { Blob as NodeBlob } from "node:buffer";
import { beforeAll } from "vitest";

export function useBookTestEnvironment(): void {
  beforeAll(() => {
    const objects = Object as unknown as { groupBy?: unknown };
    objects.groupBy ??= <T,>(items: Iterable<T>, key: (item: T) => string) => {
      const groups: Record<string, T[]> = Object.create(null);
      for (const item of items) (groups[key(item)] ??= []).push(item);
      return groups;
    };
    const maps = Map as unknown as { groupBy?: unknown };
    maps.groupBy ??= <T,>(items: Iterable<T>, key: (item: T) => unknown) => {
      const groups = new Map<unknown, T[]>();
      for (const item of items) groups.set(key(item), [...(groups.get(key(item)) ?? []), item]);
      return groups;
    };
    globalThis.Blob = NodeBlob as unknown as typeof Blob;
    URL.createObjectURL = () => "blob:cover";
    URL.revokeObjectURL = () => {};
  });
}
