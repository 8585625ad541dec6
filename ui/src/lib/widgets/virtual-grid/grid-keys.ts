// Which keys and buttons the gallery grid answers.

export type GridKeyAction = 'select-all' | 'move-back' | 'escape' | 'clear' | 'rename' | null;

export interface KeyInput {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  // The event's target: an input, a text area or an editable element takes Backspace itself.
  targetIsEditable: boolean;
  // The target is the grid's scroll element itself, not a card.
  targetIsGrid: boolean;
  // The pointer is over the grid.
  pointerInside: boolean;
}

export function gridKeyAction(k: KeyInput): GridKeyAction {
  const mod = k.ctrlKey || k.metaKey;
  if (mod && (k.key === 'a' || k.key === 'A' || k.key === 'ф' || k.key === 'Ф' || k.code === 'KeyA'))
    return k.pointerInside && !k.targetIsEditable ? 'select-all' : null;
  if (k.key === 'F2') return 'rename';
  if (k.key === 'Backspace') return k.targetIsEditable ? null : 'move-back';
  if (k.key === 'Escape') return 'escape';
  if ((k.key === 'Enter' || k.key === ' ') && !k.ctrlKey && k.targetIsGrid) return 'clear';
  return null;
}

// Whether an element takes typing (Backspace edits it rather than going back).
export function isEditableTarget(t: EventTarget | null): boolean {
  const el = t as (HTMLElement & { isContentEditable?: boolean }) | null;
  if (!el || typeof el.tagName !== 'string') return false;
  const tag = el.tagName.toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable === true;
}

// The mouse's Back button.
export const isBackButton = (e: Pick<MouseEvent, 'button'>) => e.button === 3;

// What a grid does for each of its keys.
export interface GridKeyHandlers {
  selectAll(): void;
  // Whether a step back was taken (the key is then the grid's alone).
  moveBack(): boolean;
  escape(): void;
  clear(): void;
}

// Answers a key pressed anywhere in the window for the grid whose scroll element is given.
export function handleGridKey(
  e: Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'target' | 'preventDefault'>,
  scrollElement: Element | null | undefined,
  pointerInside: boolean,
  on: GridKeyHandlers,
): void {
  const action = gridKeyAction({
    key: e.key,
    code: e.code,
    ctrlKey: e.ctrlKey,
    metaKey: e.metaKey,
    targetIsEditable: isEditableTarget(e.target),
    targetIsGrid: scrollElement != null && e.target === scrollElement,
    pointerInside,
  });
  if (action === 'select-all') {
    e.preventDefault();
    on.selectAll();
  } else if (action === 'move-back') {
    if (on.moveBack()) e.preventDefault();
  } else if (action === 'escape') on.escape();
  else if (action === 'clear') {
    e.preventDefault();
    on.clear();
  }
}
