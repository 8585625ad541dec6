import { describe, expect, it } from 'vitest';
import {
  ActionQueue,
  ActionRefused,
  changeIds,
  OUTCOMES_KEPT,
  waitingText,
  type ProgressListen,
} from './action-queue.svelte';
import { progressLine, progressPercent } from '../features/actions/action-progress';
import type { CoreEvents } from '../core/ipc';
import { RepoError } from '../repo/core-repo';

// A progress report as the core sends it.
type Report = CoreEvents['assets_change_progress'];

// A queue whose progress events the test sends; `progress` reports for the running action's
// own change unless told another id.
function queue() {
  let send: ((p: Report) => void) | null = null;
  const listen: ProgressListen = (_event, cb) => {
    send = cb;
    return () => (send = null);
  };
  const q = new ActionQueue(listen, changeIds('page-a'));
  const progress = (
    done: number,
    total: number,
    changeId: string | null = q.running?.changeId ?? null,
    more: Partial<Report> = {},
  ) => send?.({ command: 'x', done, total, changeId, ...more });
  return { q, progress };
}

// A piece of work the test ends.
function gate<T>() {
  let open!: (v: T) => void;
  let fail!: (e: Error) => void;
  const promise = new Promise<T>((res, rej) => {
    open = res;
    fail = rej;
  });
  return { work: () => promise, open, fail };
}

describe('the action queue', () => {
  it('runs a second action only after the first, and says what it waits for', async () => {
    const { q } = queue();
    const first = gate<string>();
    const second = gate<string>();
    const started: string[] = [];
    const a = q.run('Move to Trash', 100000, () => (started.push('trash'), first.work()));
    const b = q.run('Add to Collection', 3, () => (started.push('add'), second.work()));
    expect(started).toEqual(['trash']);
    expect(q.busy).toBe(true);
    expect(q.waitingNames).toEqual(['Add to Collection']);
    expect(waitingText(q.running!.name)).toBe('Waits for Move to Trash');

    first.open('moved');
    await expect(a).resolves.toBe('moved');
    expect(started).toEqual(['trash', 'add']);
    expect(q.running?.name).toBe('Add to Collection');
    expect(q.waitingNames).toEqual([]);
    second.open('added');
    await expect(b).resolves.toBe('added');
    expect(q.busy).toBe(false);
  });

  it('a failed action ends alone: the next one still runs', async () => {
    const { q } = queue();
    const first = gate<void>();
    const a = q.run('Move to Trash', 5, first.work);
    const b = q.run('Restore from Trash', 5, async () => 'restored');
    first.fail(new Error('database is locked'));
    await expect(a).rejects.toThrow('database is locked');
    await expect(b).resolves.toBe('restored');
    expect(q.busy).toBe(false);
  });

  it("shows a card for a long action and follows the core's count, never backwards", async () => {
    const { q, progress } = queue();
    const long = gate<void>();
    const running = q.run('Move to Trash', 100000, long.work);
    expect(q.showsCard).toBe(true);
    expect(progressLine(q.running!)).toBe('0 / 100,000 assets');
    progress(25000, 100000);
    progress(20000, 100000);
    expect(progressPercent(q.running!)).toBe(25);
    expect(progressLine(q.running!)).toBe('25,000 / 100,000 assets');
    long.open();
    await running;
    const short = gate<void>();
    const small = q.run('Add to Collection', 12, short.work);
    expect(q.showsCard).toBe(false);
    short.open();
    await small;
  });

  it('gives each action an id of its own to send its change with', async () => {
    const { q } = queue();
    const seen: string[] = [];
    await q.run('Move to Trash', 5, async (id) => void seen.push(id));
    await q.run('Move to Trash', 5, async (id) => void seen.push(id));
    expect(seen).toEqual(['page-a:1', 'page-a:2']);
    const other = new ActionQueue(() => () => {});
    await other.run('Restore from Trash', 5, async (id) => void seen.push(id));
    expect(new Set(seen).size).toBe(3);
  });

  // The card of a running Restore of 1,990 assets, at 500 done, and a report that must change
  // nothing: it is of another change, or counts more done than there are.
  it.each([
    ["another page's change", 12_986, 198_010, 'page-b:1'],
    ['a change that names none', 1_000, 1_990, null],
    ["this page's change that ended before", 1_990, 1_990, 'page-a:1'],
    ['more done than there are', 2_000_000_000, 10, 'own'],
    ['more done than there are, of the same total', 1_991, 1_990, 'own'],
    ['fewer done than reported before', 400, 1_990, 'own'],
  ])('ignores a report of %s', async (_case, done, total, changeId) => {
    const { q, progress } = queue();
    await q.run('Move to Trash', 5, async () => {});
    const restore = gate<void>();
    const running = q.run('Restore from Trash', 1_990, restore.work);
    progress(500, 1_990);
    progress(done, total, changeId === 'own' ? q.running!.changeId : changeId);
    expect(progressLine(q.running!)).toBe('500 / 1,990 assets');
    expect(progressPercent(q.running!)).toBe(25);
    // The card goes on with its own change's reports.
    progress(1_500, 1_990);
    expect(progressLine(q.running!)).toBe('1,500 / 1,990 assets');
    restore.open();
    await running;
  });

  it('says on the card while the core holds the change for another window, and drops it once the change runs', async () => {
    const { q, progress } = queue();
    const move = gate<void>();
    const running = q.run('Move to Trash', 50, move.work);
    expect(q.showsCard).toBe(false);
    progress(0, 50, undefined, { waitsFor: 'add_assets_to_collection', waitsForChangeId: 'page-b:4' });
    expect(q.running).toMatchObject({ waitsElsewhere: true, shown: true });
    expect(q.showsCard).toBe(true);
    progress(0, 50, 'page-b:4');
    expect(q.running?.waitsElsewhere).toBe(true);
    progress(20, 50);
    expect(q.running).toMatchObject({ waitsElsewhere: false, done: 20 });
    move.open();
    await running;
    expect(q.outcomes).toEqual([]);
  });

  // How an action ended, and what its card then says until it is closed.
  it.each([
    [
      'a long action that fails',
      198_010,
      new Error('database or disk is full'),
      null,
      'Move to Trash failed: database or disk is full',
      true,
    ],
    [
      'a long action refused up front by the core',
      198_010,
      'needs about 2,048 MB free on /home',
      null,
      'Move to Trash failed: needs about 2,048 MB free on /home',
      true,
    ],
    [
      'a long action whose failure the repository wraps',
      198_010,
      new RepoError('Failed to move assets to trash: disk I/O error', 'INTERNAL', 'disk I/O error'),
      null,
      'Move to Trash failed: disk I/O error',
      true,
    ],
    ['a short action whose failure its dialog says', 12, new Error('database is locked'), null, null, false],
    ['a long action refused before it was sent', 198_010, new ActionRefused('The view changed'), null, null, false],
    [
      'a long action the core notes on',
      198_010,
      null,
      '5 assets no longer exist and were skipped',
      '5 assets no longer exist and were skipped',
      false,
    ],
    ['a long action that ends without a note', 198_010, null, null, null, false],
  ])('%s', async (_case, count, failure, note, text, failed) => {
    const { q, progress } = queue();
    const move = gate<void>();
    const running = q.run('Move to Trash', count, move.work);
    // The core reports on long changes only.
    if (count >= 2000) progress(count, count, undefined, note === null ? {} : { note });
    if (failure !== null) {
      move.fail(failure as Error);
      await expect(running).rejects.toBe(failure);
    } else {
      move.open();
      await running;
    }
    expect(q.outcomes.map((o) => [o.text, o.failed])).toEqual(text === null ? [] : [[text, failed]]);
    if (text !== null) {
      q.dismiss(q.outcomes[0].id);
      expect(q.outcomes).toEqual([]);
    }
  });

  it("takes a note that comes after its change's answer, and keeps the last outcomes only", async () => {
    const { q, progress } = queue();
    const first = gate<void>();
    const a = q.run('Move to Trash', 198_010, first.work);
    const { changeId } = q.running!;
    const b = q.run('Add to Collection', 5, async () => {});
    first.open();
    await a;
    await b;
    progress(198_010, 198_010, changeId, { note: '5 assets no longer exist and were skipped' });
    progress(198_010, 198_010, changeId, { note: 'said twice' });
    expect(q.outcomes.map((o) => o.text)).toEqual(['5 assets no longer exist and were skipped']);
    for (let i = 0; i < OUTCOMES_KEPT + 1; i++)
      await q.run(`Restore ${i}`, 3000, async () => Promise.reject(new Error(`disk I/O error ${i}`))).catch(() => {});
    expect(q.outcomes.map((o) => o.text)).toEqual(
      Array.from({ length: OUTCOMES_KEPT }, (_, i) => `Restore ${i + 1} failed: disk I/O error ${i + 1}`),
    );
  });
});
