// The modal question's button press and the dialogs' closing: each a class whose store the
// view reads and whose method it calls.
import { readonly as readOnly, writable, type Readable } from 'svelte/store';
import type { DialogButton } from '../stores/confirm-dialog';
import { pageClock, type Clock } from '../core/clock';

// One press at a time: a button's action runs to its end before the dialog closes (unless the
// button keeps it open), and presses meanwhile are ignored. The dialog takes `press` apart from
// its object, so it is an own field.
export class ButtonPress {
  readonly #close: () => void;
  readonly #busy = writable(false);
  readonly busy: Readable<boolean> = readOnly(this.#busy);
  #running = false;

  constructor(close: () => void) {
    this.#close = close;
  }

  press = async (button: DialogButton): Promise<void> => {
    if (this.#running) return;
    this.#running = true;
    this.#busy.set(true);
    try {
      await button.action?.();
    } finally {
      this.#running = false;
      this.#busy.set(false);
    }
    if (button.autoClose !== false) this.#close();
  };
}

// A closing that plays for `ms` before `onClose`; asking again meanwhile changes nothing.
export class Closing {
  readonly #ms: number;
  readonly #onClose: () => void;
  readonly #closing = writable(false);
  readonly closing: Readable<boolean> = readOnly(this.#closing);
  #pending = false;

  readonly #clock: Pick<Clock, 'setTimeout'>;

  constructor(ms: number, onClose: () => void, clock: Pick<Clock, 'setTimeout'> = pageClock) {
    this.#ms = ms;
    this.#onClose = onClose;
    this.#clock = clock;
  }

  close = (): void => {
    if (this.#pending) return;
    this.#pending = true;
    this.#closing.set(true);
    this.#clock.setTimeout(() => {
      this.#onClose();
      this.#pending = false;
      this.#closing.set(false);
    }, this.#ms);
  };
}
