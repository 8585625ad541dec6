// Small questions about pointer and key events that several views ask.

// Whether a click at `target` lands outside every one of `inside`.
export function isOutside(target: EventTarget | null, ...inside: (Node | null | undefined)[]): boolean {
  return !inside.some((n) => n?.contains(target as Node));
}

// A click on a modal's backdrop itself, not on anything inside it.
export function isBackdropClick(e: Pick<Event, 'target' | 'currentTarget'>): boolean {
  return e.target === e.currentTarget;
}

export function isEscape(e: Pick<KeyboardEvent, 'key'>): boolean {
  return e.key === 'Escape';
}

// Enter activates a focused row.
export function isActivationKey(e: Pick<KeyboardEvent, 'key'>): boolean {
  return e.key === 'Enter';
}
