// The collections' data-version stamp as the collections store keeps it. The core raises its
// stamp for every change that alters what `list_collections` answers except two: assets
// moving between collections and cover changes. So a load with an unchanged stamp lists
// nothing, and the page's own membership, hierarchy and cover commands make the store forget
// its stamp, so that the load after them lists again.

export class CollectionsStamp {
  #stamp: string | null = null;
  #generation = 0;
  #running: { version: string; token: number; done: Promise<unknown> } | null = null;

  // A listing already on its way for the same stamp, with no forget since it began.
  listingFor(version: string | null, token: number): Promise<unknown> | null {
    const r = this.#running;
    return r && version !== null && r.version === version && r.token === token && token === this.#generation
      ? r.done
      : null;
  }

  listing(version: string | null, token: number, done: Promise<unknown>): void {
    this.#running = version === null ? null : { version, token, done };
    const clear = () => {
      if (this.#running?.done === done) this.#running = null;
    };
    done.then(clear, clear);
  }

  // Whether a load that read `version` must list the collections.
  needsList(version: string | null): boolean {
    return version === null || version !== this.#stamp;
  }

  // A load begins: the token it hands back to `listed`.
  begin(): number {
    return this.#generation;
  }

  // A load listed the collections after reading `version`. A forget that came while it ran
  // wins: what it listed may predate the page's own command.
  listed(version: string | null, token: number): void {
    if (token === this.#generation) this.#stamp = version;
  }

  forget(): void {
    this.#stamp = null;
    this.#generation++;
  }
}

export interface StampedLoadDeps<T> {
  readVersion: () => Promise<string>;
  list: () => Promise<T>;
}

// One load: answers the listed value, or null when the stamp says nothing changed (or a load
// already listing for the same stamp will show it). A failed version read lists anyway; a
// failed list remembers nothing and fails to the caller.
export async function loadIfChanged<T>(stamp: CollectionsStamp, deps: StampedLoadDeps<T>): Promise<T | null> {
  const token = stamp.begin();
  let version: string | null = null;
  try {
    version = await deps.readVersion();
  } catch (e) {
    console.warn('[Collections] Failed to read the data version:', e);
  }
  if (!stamp.needsList(version)) return null;
  const running = stamp.listingFor(version, token);
  if (running) {
    await running.catch(() => {});
    return null;
  }
  const listing = deps.list();
  stamp.listing(version, token, listing);
  const value = await listing;
  stamp.listed(version, token);
  return value;
}
