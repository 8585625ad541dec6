// The user's consent to a package manager's copy checking for updates at start, kept in the
// page's storage: off until the settings turn it on, as a packaged program contacts no host of
// its own unasked. A copy that updates itself checks whatever this says.
export const UPDATE_CHECK_KEY = 'ov_update_check';

export interface UpdateConsent {
  allowed(): boolean;
  set(on: boolean): void;
}

export function storedUpdateConsent(
  storage: () => Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | undefined = () => globalThis.localStorage,
): UpdateConsent {
  return {
    allowed: () => {
      try {
        return storage()?.getItem(UPDATE_CHECK_KEY) === 'on';
      } catch {
        return false;
      }
    },
    set: (on) => {
      try {
        if (on) storage()?.setItem(UPDATE_CHECK_KEY, 'on');
        else storage()?.removeItem(UPDATE_CHECK_KEY);
      } catch (e) {
        console.warn('[UpdateNotification] the update setting was not kept:', e);
      }
    },
  };
}
