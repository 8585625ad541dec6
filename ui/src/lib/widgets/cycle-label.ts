// Stepping of the two-arrow cycling label: arrows and the wheel change the category (wrapping,
// back to its first state); a click on the label steps through the category's states.

export interface CycleCategory {
  key: string;
  states: string[];
  labels: string[];
  isCustom?: boolean;
}

export interface CyclePosition {
  categoryIndex: number;
  stateIndex: number;
}

export function stepCategory(count: number, current: number, direction: 1 | -1): CyclePosition {
  return { categoryIndex: (((current + direction) % count) + count) % count, stateIndex: 0 };
}

export function isCustomCategory(c: CycleCategory): boolean {
  return !!c.isCustom || c.key === 'custom';
}

// The next state of the category, or none when the label does not step.
export function stepState(c: CycleCategory, stateIndex: number): number | null {
  if (isCustomCategory(c) || c.states.length <= 1) return null;
  return (stateIndex + 1) % c.states.length;
}

export function labelOf(c: CycleCategory, stateIndex: number): string {
  return c.labels[stateIndex] ?? c.labels[0] ?? '';
}

// The wheel steps the category down (+1) or up (-1); a sideways turn does nothing (0).
export function wheelDirection(deltaY: number): 1 | -1 | 0 {
  return deltaY === 0 ? 0 : deltaY > 0 ? 1 : -1;
}
