import { writable } from 'svelte/store';

export type ButtonVariant = 'primary' | 'secondary' | 'danger';

export interface DialogButton {
  label: string;
  action?: () => unknown;
  variant?: ButtonVariant;
  autoClose?: boolean;
}

export interface ConfirmDialogState {
  isOpen: boolean;
  title: string;
  message: string;
  buttons: DialogButton[];
}

export interface ConfirmOptions {
  title?: string;
  message?: string;
  buttons?: DialogButton[];
  confirmLabel?: string;
  cancelLabel?: string;
  onConfirm?: () => unknown;
  onCancel?: () => unknown;
  variant?: ButtonVariant;
}

const CLOSED: ConfirmDialogState = { isOpen: false, title: '', message: '', buttons: [] };

// The buttons a dialog shows: the given ones, else Cancel then Confirm.
export function dialogButtons(options: ConfirmOptions): DialogButton[] {
  if (options.buttons) return options.buttons;
  return [
    { label: options.cancelLabel ?? 'Cancel', action: options.onCancel, variant: 'secondary', autoClose: true },
    {
      label: options.confirmLabel ?? 'Confirm',
      action: options.onConfirm,
      variant: options.variant ?? 'primary',
      autoClose: true,
    },
  ];
}

function createConfirmDialog() {
  const { subscribe, set } = writable<ConfirmDialogState>({ ...CLOSED });
  const open = (options: ConfirmOptions) =>
    set({ isOpen: true, title: options.title ?? '', message: options.message ?? '', buttons: dialogButtons(options) });
  return {
    subscribe,
    open,
    confirmDelete: (options: ConfirmOptions) =>
      open({ ...options, confirmLabel: options.confirmLabel ?? 'Delete', cancelLabel: 'Cancel', variant: 'danger' }),
    close: () => set({ ...CLOSED }),
  };
}

// The one modal question of the interface.
export const confirmDialog = createConfirmDialog();
