// An e-book view for tests: keeps annotations by CFI (a new one for the same
// CFI replaces the old), refuses CFIs it cannot resolve, records every go-to,
// and raises draw-annotation and create-overlay like the reader's view.
export class FakeBookView extends EventTarget {
  annotations = new Map<string, string | undefined>();
  drawn: Element[] = [];
  goTos: string[] = [];
  deletes: string[] = [];
  unresolvable = new Set<string>();

  async addAnnotation({ value, color }: { value: string; color?: string }) {
    if (this.unresolvable.has(value)) throw new TypeError(`Cannot resolve ${value}`);
    this.annotations.set(value, color);
    const rects = [{ left: 10, top: 20, right: 110, bottom: 40 }];
    this.dispatchEvent(new CustomEvent("draw-annotation", { detail: { annotation: { value, color }, draw: (fn: (r: typeof rects) => Element) => this.drawn.push(fn(rects)) } }));
  }
  async deleteAnnotation({ value }: { value: string }) {
    this.deletes.push(value);
    this.annotations.delete(value);
  }
  async goTo(target: string) {
    this.goTos.push(target);
  }
  /** A section's overlay was rebuilt: it starts empty. */
  rebuildOverlay() {
    this.annotations.clear();
    this.dispatchEvent(new CustomEvent("create-overlay", { detail: { index: 0 } }));
  }
}
