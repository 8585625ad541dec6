// Move Back (Backspace, the mouse's Back button, the background menu): one step up from the
// collection the gallery shows.
import { isSystemId } from '../../repo/collection-ids';
import type { NavigationHistory } from '../../stores/collections.svelte';

export type MoveBackStep =
  | { kind: 'none' }
  | { kind: 'restore'; history: NavigationHistory }
  | { kind: 'clear' }
  | { kind: 'select'; id: string };

export interface MoveBackInput {
  history: NavigationHistory | null;
  activeId: string | null;
  selectedCount: number; // collections selected in the tree
  parentOf: (id: string) => string | null;
}

export function moveBackStep(m: MoveBackInput): MoveBackStep {
  if (m.history) return { kind: 'restore', history: m.history };
  if (m.selectedCount > 1 || !m.activeId) return { kind: 'none' };
  if (isSystemId(m.activeId)) return { kind: 'clear' };
  const parent = m.parentOf(m.activeId);
  return parent ? { kind: 'select', id: parent } : { kind: 'clear' };
}
