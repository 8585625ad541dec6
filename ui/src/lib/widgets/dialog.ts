// The modal question's button press and the settings dialog's closing: each a store factory
// whose state the view reads and whose methods it calls.
import { writable, type Readable } from 'svelte/store';
import type { DialogButton } from '../stores/confirm-dialog';

// One press at a time: a button's action runs to its end before the dialog closes (unless the
// button keeps it open), and presses meanwhile are ignored.
export function createButtonPress(close: () => void): { busy: Readable<boolean>; press(button: DialogButton): Promise<void> } {
  const busy = writable(false);
  let running = false;
  return {
    busy: { subscribe: busy.subscribe },
    async press(button) {
      if (running) return;
      running = true;
      busy.set(true);
      try {
        await button.action?.();
      } finally {
        running = false;
        busy.set(false);
      }
      if (button.autoClose !== false) close();
    },
  };
}

// A closing that plays for `ms` before `onClose`; asking again meanwhile changes nothing.
export function createClosing(ms: number, onClose: () => void): { closing: Readable<boolean>; close(): void } {
  const closing = writable(false);
  let pending = false;
  return {
    closing: { subscribe: closing.subscribe },
    close() {
      if (pending) return;
      pending = true;
      closing.set(true);
      setTimeout(() => {
        onClose();
        pending = false;
        closing.set(false);
      }, ms);
    },
  };
}
