// The autocomplete input's keys: the arrows move through the suggestions (Up from the first
// returns to none), Enter takes the chosen suggestion or confirms the typed text, Escape
// cancels. Other keys are left to the input.
export interface Suggestion {
  name: string;
  count: number;
}

export type KeyOutcome =
  | { kind: 'move'; index: number }
  | { kind: 'select'; suggestion: Suggestion }
  | { kind: 'confirm' }
  | { kind: 'cancel' }
  | { kind: 'none' };

export function autocompleteKey(key: string, index: number, suggestions: readonly Suggestion[]): KeyOutcome {
  switch (key) {
    case 'ArrowDown':
      return suggestions.length
        ? { kind: 'move', index: Math.min(index + 1, suggestions.length - 1) }
        : { kind: 'none' };
    case 'ArrowUp':
      return suggestions.length ? { kind: 'move', index: Math.max(index - 1, -1) } : { kind: 'none' };
    case 'Enter': {
      const chosen = index >= 0 ? suggestions[index] : undefined;
      return chosen ? { kind: 'select', suggestion: chosen } : { kind: 'confirm' };
    }
    case 'Escape':
      return { kind: 'cancel' };
    default:
      return { kind: 'none' };
  }
}

// Whether a key is the input's own (kept from the page).
export const ownsKey = (key: string): boolean =>
  key === 'ArrowDown' || key === 'ArrowUp' || key === 'Enter' || key === 'Escape';

export const canConfirm = (value: string, disabled: boolean): boolean => !disabled && value.trim() !== '';
