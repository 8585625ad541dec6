// Collection colours: saving a colour for several collections and showing only what the core
// kept. Saves run one after the other, each change waiting for the one before it, so that a
// slider's quick changes reach the core in the order they were made.
import type { Clock } from '../../core/clock';
import { get, type Writable } from 'svelte/store';
import type { TreeNode } from './tree';
import { collectionPalette, normalizeColor } from './palette';
import { reloadWhenGone } from './collection-gone';

interface ColouredRecord {
  id: string;
  color?: string | null;
  updatedAt?: number;
  isSystem?: boolean;
}

export interface ColourRepo {
  updateCollectionColor(collectionId: string, color: string | null): Promise<void>;
}

// What became of each collection asked for: saved, already of that colour, not found, the
// save the core refused, or not tried after that refusal.
export type ColourOutcome = 'saved' | 'unchanged' | 'missing' | 'failed' | 'skipped';

export interface ColourPlan {
  color: string | null;
  // The collections whose colour changes, in the order asked.
  targets: string[];
  outcomes: Map<string, ColourOutcome>;
}

const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e ?? ''));

// Which of `ids` change to `color` (null clears it): each id once, empty ones dropped. Null
// when nothing can be done (no id, or a colour that is none), with the reason logged.
export function planColourChange(
  records: readonly ColouredRecord[],
  ids: readonly string[],
  color: string | null,
): ColourPlan | null {
  const unique = [...new Set(ids.filter((id) => typeof id === 'string' && id !== ''))];
  if (unique.length === 0) {
    console.warn('[Collections] setCollectionsColor called without valid IDs');
    return null;
  }
  const wanted = color === null ? null : normalizeColor(color);
  if (color !== null && wanted === null) {
    console.warn('[Collections] setCollectionsColor received invalid color:', color);
    return null;
  }
  const byId = new Map(records.map((r) => [r.id, r]));
  const outcomes = new Map<string, ColourOutcome>();
  const targets: string[] = [];
  for (const id of unique) {
    const record = byId.get(id);
    if (!record) {
      console.warn('[Collections] setCollectionsColor: collection not found:', id);
      outcomes.set(id, 'missing');
    } else if (normalizeColor(record.color) === wanted) {
      outcomes.set(id, 'unchanged');
    } else {
      targets.push(id);
    }
  }
  return { color: wanted, targets, outcomes };
}

export interface ColourOpsContext<R extends ColouredRecord> {
  collections: Writable<readonly R[]>;
  nodes: Writable<readonly TreeNode[]>;
  recentCollectionColors: Writable<readonly string[]>;
  error: Writable<string | null>;
  repo: ColourRepo;
  clock: Pick<Clock, 'now'>;
}

// The colour saves of one collections store. Public methods are arrow fields, so that the
// store can hand them on.
export class ColourOps<R extends ColouredRecord> {
  readonly #ctx: ColourOpsContext<R>;
  #queue: Promise<unknown> = Promise.resolve();

  constructor(ctx: ColourOpsContext<R>) {
    this.#ctx = ctx;
  }

  // Saves one collection after the other and stops at the first refusal; only the collections
  // the core saved change in the store (their records, tree nodes and the palette). Answers each
  // id's outcome; a refusal is passed on after the saved ones are shown.
  async #saveColours(ids: readonly string[], color: string | null): Promise<Map<string, ColourOutcome>> {
    const ctx = this.#ctx;
    const plan = planColourChange(get(ctx.collections), ids, color);
    if (!plan) return new Map();
    const { outcomes } = plan;
    const saved = new Set<string>();
    let failure: unknown = null;
    for (const id of plan.targets) {
      if (failure !== null) {
        outcomes.set(id, 'skipped');
        continue;
      }
      try {
        await ctx.repo.updateCollectionColor(id, plan.color);
        saved.add(id);
        outcomes.set(id, 'saved');
      } catch (e) {
        console.error('[Collections] Failed to persist color:', e);
        reloadWhenGone(e);
        failure = e ?? new Error('Failed to persist color');
        outcomes.set(id, 'failed');
      }
    }
    if (saved.size > 0) {
      const at = ctx.clock.now();
      const records = get(ctx.collections).map((r) =>
        saved.has(r.id) ? { ...r, color: plan.color, updatedAt: at } : r,
      );
      ctx.collections.set(records);
      ctx.recentCollectionColors.set(collectionPalette(records));
      ctx.nodes.update((list) => list.map((n) => (saved.has(n.id) ? { ...n, color: plan.color } : n)));
    }
    if (failure !== null) {
      ctx.error.set(errorText(failure) || 'Failed to persist color');
      throw failure;
    }
    return outcomes;
  }

  setCollectionsColor = (ids: readonly string[], color: string | null): Promise<Map<string, ColourOutcome>> => {
    const run = this.#queue.then(() => this.#saveColours(ids, color));
    this.#queue = run.catch(() => undefined);
    return run;
  };

  // The colour menus offer the colours in use, read afresh from the collections.
  refreshRecentCollectionColors = (): void => {
    this.#ctx.recentCollectionColors.set(collectionPalette(get(this.#ctx.collections)));
  };
}
