// Writes a style property only when it differs from the last value written to that element, so
// a frame that changes nothing touches nothing.
export class StyleWriter {
  private readonly written = new WeakMap<HTMLElement, Map<string, string>>();
  writes = 0;

  set(element: HTMLElement | null, property: string, value: string): void {
    if (element === null) return;
    let last = this.written.get(element);
    if (last === undefined) {
      last = new Map();
      this.written.set(element, last);
    }
    if (last.get(property) === value) return;
    last.set(property, value);
    element.style.setProperty(property, value);
    this.writes += 1;
  }

  text(element: HTMLElement | null, value: string): void {
    if (element === null || element.textContent === value) return;
    element.textContent = value;
    this.writes += 1;
  }
}
