// The unit tests' shorthand for the gallery's selection: cards of the click order, the click
// modifiers, and a selection as plain arrays to compare.
import type { ClickEntry, GridSelection } from './grid-selection';

export const F = (id: string): ClickEntry => ({ type: 'folder', id });
export const A = (id: number): ClickEntry => ({ type: 'asset', id });
export const plain = { shift: false, ctrl: false };
export const ctrl = { shift: false, ctrl: true };
export const shift = { shift: true, ctrl: false };

export const selectionShape = (s: GridSelection) => ({
  folders: [...s.folders],
  assets: [...s.assets],
  selectAll: s.selectAll,
  deselected: [...s.deselected],
  anchor: s.anchor,
});
