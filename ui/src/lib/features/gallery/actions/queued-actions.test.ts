import { describe, expect, it } from 'vitest';
import { ActionQueue, changeIds } from '../../../stores/action-queue.svelte';
import { ViewChangedError } from '../selection-resolve';
import type { PageRequest } from '../../../repo/core-repo';
import type { MembershipStep } from '../../../core/ipc';
import { queued, type CoreAssetRepo } from './queued-actions';

// A repository as the page's is: its methods on its class, its state private.
class ClassRepo implements CoreAssetRepo {
  #calls: string[] = [];
  gate: Promise<void> = Promise.resolve();
  get calls(): string[] {
    return this.#calls;
  }
  async moveToTrash(ids: readonly number[], changeId?: string) {
    this.#calls.push(`trash ${ids.join()}${changeId ? ` as ${changeId}` : ''}`);
    await this.gate;
  }
  async restoreFromTrash(ids: readonly number[]) {
    this.#calls.push(`restore ${ids.join()}`);
  }
  async deleteAssetsFromTrash(ids: readonly number[]) {
    this.#calls.push(`delete ${ids.join()}`);
    return ids.length;
  }
  async toggleFavorites(ids: readonly number[], on: boolean) {
    this.#calls.push(`favorite ${on} ${ids.join()}`);
  }
  async addToCollection(collectionId: string, ids: readonly number[], changeId?: string) {
    this.#calls.push(`add ${collectionId} ${ids.join()}${changeId ? ` as ${changeId}` : ''}`);
  }
  async removeFromCollection(collectionId: string, ids: readonly number[]) {
    this.#calls.push(`remove ${collectionId} ${ids.join()}`);
  }
  async changeAssetMemberships(ids: readonly number[], steps: MembershipStep[]) {
    this.#calls.push(`change ${ids.join()} ${steps.map((s) => `${s.op} ${s.collectionId ?? ''}`.trim()).join(', ')}`);
    await this.gate;
  }
  async aiTagByFilter(request: PageRequest) {
    this.#calls.push(`ai ${request.limit}`);
    return 7;
  }
}

const quietQueue = () =>
  new ActionQueue(
    () => () => {},
    () => '',
  );

describe('the gallery repository behind the action queue', () => {
  it('reaches every method of a repository that keeps them on its class', async () => {
    const repo = new ClassRepo();
    const q = queued(repo, quietQueue());
    await q.moveToTrash([1, 2]);
    await q.restoreFromTrash([3]);
    expect(await q.deleteAssetsFromTrash([4, 5])).toBe(2);
    await q.toggleFavorites([6], true);
    await q.addToCollection('c', [7]);
    await q.removeFromCollection('c', [8]);
    await q.changeMemberships(
      'Move to Collection',
      [9],
      [
        { op: 'remove', collectionId: 'c' },
        { op: 'add', collectionId: 'd' },
      ],
    );
    expect(await q.aiTagByFilter({ limit: 500000 } as PageRequest)).toBe(7);
    expect(repo.calls).toEqual([
      'trash 1,2',
      'restore 3',
      'delete 4,5',
      'favorite true 6',
      'add c 7',
      'remove c 8',
      'change 9 remove c, add d',
      'ai 500000',
    ]);
  });

  it('queues the changes by their menu names; AI tagging does not wait for them', async () => {
    const repo = new ClassRepo();
    const queue = quietQueue();
    const q = queued(repo, queue);
    let open!: () => void;
    repo.gate = new Promise((r) => (open = r));
    const trashing = q.moveToTrash([1]);
    expect(queue.running?.name).toBe('Move to Trash');
    const adding = q.addToCollection('c', [2]);
    const moving = q.changeMemberships(
      'Move to Collection',
      [3],
      [{ op: 'removeFromAllUserCollections' }, { op: 'add', collectionId: 'c' }],
    );
    expect(queue.waitingNames).toEqual(['Add to Collection', 'Move to Collection']);
    expect(await q.aiTagByFilter({ limit: 10 } as PageRequest)).toBe(7);
    expect(repo.calls).toEqual(['trash 1', 'ai 10']);
    open();
    await Promise.all([trashing, adding, moving]);
    expect(repo.calls).toEqual(['trash 1', 'ai 10', 'add c 2', 'change 3 removeFromAllUserCollections, add c']);
    expect(queue.busy).toBe(false);
  });

  it("checks a select-all's view when its action starts, after the one before it, and sends the change's id", async () => {
    const repo = new ClassRepo();
    const queue = new ActionQueue(() => () => {}, changeIds('page-a'));
    const q = queued(repo, queue);
    let open!: () => void;
    repo.gate = new Promise((r) => (open = r));
    const checked: string[] = [];
    const trashing = q.moveToTrash([1, 2], async () => void checked.push('trash'));
    const refused = new ViewChangedError(2, 0);
    const adding = q.addToCollection('c', [1, 2], async () => {
      checked.push('add');
      throw refused;
    });
    await Promise.resolve();
    expect(checked).toEqual(['trash']);
    open();
    await trashing;
    await expect(adding).rejects.toBe(refused);
    expect(checked).toEqual(['trash', 'add']);
    expect(repo.calls).toEqual(['trash 1,2 as page-a:1']);
    expect(queue.busy).toBe(false);
  });
});
