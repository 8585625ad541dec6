// Whether this build can tag with AI. A build without a label vocabulary says why once, in the
// model card, until the user dismisses it; from then on the reason stays in the settings (Info)
// and as the tooltip of every AI action, which the menus disable.
import { writable } from 'svelte/store';

// The core's reason, once the model status has given one; null while tagging can work (or the
// status is not known yet).
export const aiUnavailable = writable<string | null>(null);

// The reason the user has dismissed, kept in the page's storage: the card does not come back
// for the same reason at the next start.
export const AI_UNAVAILABLE_SEEN_KEY = 'ov_ai_unavailable_seen';

export interface SeenReasons {
  has(reason: string): boolean;
  add(reason: string): void;
}

export function storedSeenReasons(
  storage: () => Pick<Storage, 'getItem' | 'setItem'> | undefined = () => globalThis.localStorage,
): SeenReasons {
  return {
    has: (reason) => {
      try {
        return storage()?.getItem(AI_UNAVAILABLE_SEEN_KEY) === reason;
      } catch {
        return false;
      }
    },
    add: (reason) => {
      try {
        storage()?.setItem(AI_UNAVAILABLE_SEEN_KEY, reason);
      } catch (e) {
        console.warn('[AiModelDownload] the dismissal was not kept:', e);
      }
    },
  };
}
