import { describe, expect, it, vi } from 'vitest';
import { CollectionsStamp, loadIfChanged } from './stamp';

function core(initial = 'v1_1_0_0_0_0_0_0') {
  let version = initial;
  const lists: number[] = [];
  return {
    bump: (v: string) => (version = v),
    lists,
    deps: {
      readVersion: vi.fn(async () => version),
      list: vi.fn(async () => {
        lists.push(lists.length + 1);
        return lists.length;
      }),
    },
  };
}

describe('collections stamp', () => {
  it('lists once for two reloads with an unchanged stamp, again when it changes', async () => {
    const stamp = new CollectionsStamp();
    const c = core();
    expect(await loadIfChanged(stamp, c.deps)).toBe(1);
    expect(await loadIfChanged(stamp, c.deps)).toBeNull();
    c.bump('v1_2_0_0_0_0_0_0');
    expect(await loadIfChanged(stamp, c.deps)).toBe(2);
  });

  it('lists once for two overlapping reloads of the same stamp', async () => {
    const stamp = new CollectionsStamp();
    const c = core();
    let release!: () => void;
    c.deps.list.mockImplementationOnce(() => new Promise<number>((r) => (release = () => r(1))));
    const first = loadIfChanged(stamp, c.deps);
    await vi.waitFor(() => expect(c.deps.list).toHaveBeenCalled());
    const second = loadIfChanged(stamp, c.deps);
    await vi.waitFor(() => expect(c.deps.readVersion).toHaveBeenCalledTimes(2));
    release();
    expect([await first, await second]).toEqual([1, null]);
    expect(c.deps.list).toHaveBeenCalledTimes(1);
    // A forget while a listing runs: the next load lists for itself.
    c.deps.list.mockImplementationOnce(() => new Promise<number>((r) => (release = () => r(2))));
    stamp.forget();
    const third = loadIfChanged(stamp, c.deps);
    await vi.waitFor(() => expect(c.deps.list).toHaveBeenCalledTimes(2));
    stamp.forget();
    const fourth = loadIfChanged(stamp, c.deps);
    await vi.waitFor(() => expect(c.deps.list).toHaveBeenCalledTimes(3));
    release();
    await Promise.all([third, fourth]);
  });

  it("lists again after the page's own command although the stamp stayed", async () => {
    const stamp = new CollectionsStamp();
    const c = core();
    await loadIfChanged(stamp, c.deps);
    stamp.forget(); // an asset moved between collections: the core's stamp does not change
    expect(await loadIfChanged(stamp, c.deps)).toBe(2);
    expect(await loadIfChanged(stamp, c.deps)).toBeNull();
  });

  it('does not keep the stamp of a load that a command overtook', async () => {
    const stamp = new CollectionsStamp();
    const c = core();
    let release!: () => void;
    c.deps.list.mockImplementationOnce(() => new Promise<number>((r) => (release = () => r(1))));
    const slow = loadIfChanged(stamp, c.deps);
    await vi.waitFor(() => expect(c.deps.list).toHaveBeenCalled());
    stamp.forget(); // a cover changed while the list was on its way
    release();
    await slow;
    expect(await loadIfChanged(stamp, c.deps)).not.toBeNull();
  });

  it('remembers nothing when listing fails, and lists when the version cannot be read', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const stamp = new CollectionsStamp();
    const c = core();
    c.deps.list.mockRejectedValueOnce(new Error('database is locked'));
    await expect(loadIfChanged(stamp, c.deps)).rejects.toThrow('locked');
    expect(await loadIfChanged(stamp, c.deps)).not.toBeNull();
    c.deps.readVersion.mockRejectedValueOnce(new Error('gone'));
    expect(await loadIfChanged(stamp, c.deps)).not.toBeNull();
    vi.restoreAllMocks();
  });
});
