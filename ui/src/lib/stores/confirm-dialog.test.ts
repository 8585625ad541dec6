import { describe, expect, it } from 'vitest';
import { dialogButtons } from './confirm-dialog';

describe('dialog default buttons', () => {
  it.each([
    [
      {},
      [
        ['Cancel', 'secondary'],
        ['Confirm', 'primary'],
      ],
    ],
    [
      { confirmLabel: 'Go', cancelLabel: 'Back', variant: 'danger' as const },
      [
        ['Back', 'secondary'],
        ['Go', 'danger'],
      ],
    ],
    [{ buttons: [{ label: 'Only' }] }, [['Only', undefined]]],
  ])('%j', (options, expected) => {
    expect(dialogButtons(options).map((b) => [b.label, b.variant])).toEqual(expected);
  });
});
