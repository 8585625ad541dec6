// The interface's one gateway for asset, collection, trash, statistics and import requests:
// it turns the interface's request shapes into command arguments, the answers into the
// interface's records, and every failure into a `RepoError`. Methods arrive with their
// commands; those here call commands the core answers today.
import {
  assetUrl as doorAssetUrl,
  invoke,
  invokeAbortable,
  type AggregatedProperties,
  type AssetPage,
  type AssetRecord,
  type CollectionRecord as CoreCollectionRecord,
  type CollectionStats,
  type DbStats,
  type FilterDSL,
  type ImportConflicts,
  type ImportReadiness,
  type ImportResult,
  type IndexedProjectSummary,
  type MembershipStep,
  type PageRequest as CorePageRequest,
} from '../core/ipc';
import { FAVORITES_ID, TRASH_ID } from './collection-ids';
import { withDrawableColor } from './stored-color';

export type RepoErrorCode = 'INTERNAL' | 'INVALID_ARGUMENT';

export class RepoError extends Error {
  code: RepoErrorCode;
  details?: unknown;

  constructor(message: string, code: RepoErrorCode, details?: unknown) {
    super(message);
    this.name = 'RepoError';
    this.code = code;
    this.details = details;
  }
}

const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

function wrap(prefix: string, e: unknown): RepoError {
  return new RepoError(prefix + errorText(e), 'INTERNAL', e);
}

// The `changeId` key of a change the caller names; none when it names none.
const named = (changeId: string | undefined): { changeId?: string } => (changeId ? { changeId } : {});

// Ids travel as decimal text or integers and reach the core as integers; of a text the decimal
// prefix counts ("12a" is 12), a text without one fails the whole call before anything is sent.
// An integer passes as it is, without a round trip through text: a select-all's ids are many
// hundred thousand, and that round trip alone held the page for a frame.
export function parseIdsStrict(ids: readonly AssetIdText[]): number[] {
  const out = new Array<number>(ids.length);
  for (let i = 0; i < ids.length; i++) {
    const id = ids[i];
    const n = typeof id === 'number' && Number.isSafeInteger(id) ? id : Number.parseInt(String(id), 10);
    if (Number.isNaN(n)) throw new RepoError(`Invalid asset ID: ${String(id)} (expected number)`, 'INVALID_ARGUMENT');
    out[i] = n;
  }
  return out;
}

// The same conversion where bad ids are simply left out.
export function parseIdsLenient(ids: string[]): number[] {
  return ids.map((id) => Number.parseInt(id, 10)).filter((n) => !Number.isNaN(n));
}

export type AssetKind = 'ue_material' | 'ue_staticmesh' | 'ue_blueprint' | 'other';

export function mapAssetType(type: unknown): AssetKind {
  const t = typeof type === 'string' ? type.toLowerCase() : '';
  if (t.includes('material')) return 'ue_material';
  if (t.includes('staticmesh') || t.includes('static_mesh')) return 'ue_staticmesh';
  if (t.includes('blueprint')) return 'ue_blueprint';
  return 'other';
}

export interface RepoAsset {
  id: string;
  path: string;
  name: string;
  ext: string;
  type: AssetKind;
  size: number;
  mtime: number;
  rating: number;
  thumbPath?: string;
  createdAt?: number;
  projectId: string;
  projectName: string;
  tags: unknown[];
  collections: unknown[];
  assetClass?: string;
  topLevelFolder?: string;
  fileSizeKb?: number;
  polyCount?: number;
  previewCount?: number;
  description?: string;
  assetGroup?: string;
  totalSize?: number;
  isFavorite: boolean;
  usesPluginContent?: unknown;
  projectEngineVersion?: unknown;
  projectPath?: unknown;
  approxSize?: { x: number; y: number; z: number };
  dependencyPaths?: unknown;
  dependencySizes?: unknown;
  pluginDependencies?: string[];
  typeData?: unknown;
}

function parseJsonMember(v: unknown): unknown {
  if (typeof v !== 'string' || v.trim() === '') return undefined;
  try {
    return JSON.parse(v);
  } catch {
    return undefined;
  }
}

// The interface's asset item from the core's asset record; a member the record lacks takes
// its default.
export function translateCoreAsset(raw: Partial<AssetRecord>): RepoAsset {
  if (!raw || typeof raw !== 'object') throw new TypeError('asset record is not an object');
  const path = typeof raw.path === 'string' ? raw.path : '';
  const dot = path.lastIndexOf('.');
  const out: RepoAsset = {
    id: raw.id != null ? String(raw.id) : '0',
    path,
    name: typeof raw.name === 'string' ? raw.name : '',
    ext: dot >= 0 ? path.slice(dot + 1).toLowerCase() : '',
    type: mapAssetType(raw.assetType),
    size: typeof raw.sizeBytes === 'number' ? raw.sizeBytes : 0,
    mtime: typeof raw.mtime === 'number' ? raw.mtime : 0,
    rating: typeof raw.rating === 'number' ? raw.rating : 0,
    projectId: raw.projectId != null ? String(raw.projectId) : '0',
    projectName: typeof raw.projectName === 'string' ? raw.projectName : '',
    tags: Array.isArray(raw.tags) ? raw.tags : [],
    collections: Array.isArray(raw.collections) ? raw.collections : [],
    isFavorite: raw.isFavorite === true,
  };
  if (typeof raw.previewPath === 'string' && raw.previewPath.trim() !== '') out.thumbPath = raw.previewPath;
  if (raw.createdAt != null) out.createdAt = raw.createdAt;
  // Members kept under the same name, when they have a value.
  if (raw.assetClass != null) out.assetClass = raw.assetClass;
  if (raw.topLevelFolder != null) out.topLevelFolder = raw.topLevelFolder;
  if (raw.fileSizeKb != null) out.fileSizeKb = raw.fileSizeKb;
  if (raw.polyCount != null) out.polyCount = raw.polyCount;
  if (raw.previewCount != null) out.previewCount = raw.previewCount;
  if (raw.description != null) out.description = raw.description;
  if (raw.assetGroup != null) out.assetGroup = raw.assetGroup;
  if (raw.totalSizeBytes != null) out.totalSize = raw.totalSizeBytes;
  if ('usesPluginContent' in raw) out.usesPluginContent = raw.usesPluginContent;
  if ('projectEngineVersion' in raw) out.projectEngineVersion = raw.projectEngineVersion;
  if ('projectPath' in raw) out.projectPath = raw.projectPath;
  const axis = (v: unknown) => (typeof v === 'number' ? v : 0);
  const approx = { x: axis(raw.approxSizeX), y: axis(raw.approxSizeY), z: axis(raw.approxSizeZ) };
  if (approx.x || approx.y || approx.z) out.approxSize = approx;
  const deps = parseJsonMember(raw.dependencyPathsJson);
  if (deps !== undefined) out.dependencyPaths = deps;
  const sizes = parseJsonMember(raw.dependencySizesJson);
  if (sizes !== undefined) out.dependencySizes = sizes;
  const plugins = parseJsonMember(raw.pluginDependenciesJson);
  if (Array.isArray(plugins)) {
    const kept = plugins.filter((p): p is string => typeof p === 'string' && p.trim() !== '');
    if (kept.length) out.pluginDependencies = kept;
  }
  const typeData = parseJsonMember(raw.typeDataJson);
  if (typeData !== undefined) out.typeData = typeData;
  return out;
}

export interface PageFilter {
  search?: string;
  types?: string[];
  collectionIdsAny?: string[];
  favorites?: boolean;
  unsorted?: boolean;
  randomSeed?: number;
}

// A run of a listing's places.
export interface IdPlaces {
  from: number;
  count: number;
}

export interface PageRequest {
  filter?: PageFilter;
  sort?: { key: string; dir: string };
  limit?: number;
  cursor?: string | null;
  // The 0-based position of the first row, for a page away from any loaded one; never with a
  // cursor.
  offset?: number;
}

// The core's page request, with the view's cursor as it stands (null at the start).
export type BackendPageRequest = Omit<CorePageRequest, 'cursor'> & { cursor?: string | null };

const PASSING_SORT_KEYS = new Set(['mtime', 'size', 'rating', 'polyCount', 'createdAt', 'projectName', 'random']);

export function mapSortKey(key: string): string {
  return PASSING_SORT_KEYS.has(key) ? key : 'name';
}

export function mapFilterToBackend(f: PageFilter | undefined): FilterDSL | undefined {
  if (!f) return undefined;
  const out: FilterDSL = {};
  const search = typeof f.search === 'string' ? f.search.trim() : '';
  if (search) out.search = search;
  if (f.types?.length) out.types = f.types.map(String);
  if (f.collectionIdsAny?.length) out.collectionIdsAny = f.collectionIdsAny.map(String);
  if (f.favorites !== undefined) out.favorites = f.favorites;
  if (f.unsorted !== undefined) out.unsorted = f.unsorted;
  if (typeof f.randomSeed === 'number') out.randomSeed = f.randomSeed;
  return Object.keys(out).length ? out : undefined;
}

export function buildBackendPageRequest(req: PageRequest): BackendPageRequest {
  const out: BackendPageRequest = {};
  const filter = mapFilterToBackend(req.filter);
  if (filter) out.filter = filter;
  if (req.sort) out.sort = [{ field: mapSortKey(req.sort.key), direction: req.sort.dir === 'desc' ? 'desc' : 'asc' }];
  if (typeof req.limit === 'number') out.limit = req.limit;
  if ('cursor' in req) out.cursor = req.cursor;
  if (typeof req.offset === 'number' && req.cursor == null) out.offset = req.offset;
  return out;
}

// Pictures bundled with the page (category placeholders) load as they are.
const bundledPictures = new Set<string>(
  Object.values(
    import.meta.glob('../assets/**/*.{png,jpg,jpeg,webp,svg}', { eager: true, query: '?url', import: 'default' }),
  ) as string[],
);

// The address of a picture: pictures carried inline or bundled with the page as they are,
// remote addresses never (the placeholder shows instead), every file path through the asset
// protocol.
export function loadPreview(
  path: string | null | undefined,
  toAssetUrl: (p: string) => string = doorAssetUrl,
): string | null {
  if (!path) return null;
  if (path.startsWith('data:image/')) return path;
  if (bundledPictures.has(path)) return path;
  if (/^https?:/i.test(path)) return null;
  return toAssetUrl(path);
}

export interface IndexedProject {
  id: string;
  name: string;
  path: string;
  assetCount: unknown;
  createdAt: unknown;
  updatedAt: unknown;
}

// Asset ids as the views hold them: decimal text, or the number itself.
export type AssetIdText = string | number;

// What the page changed about collections: asset membership, or the tree's shape.
export type CollectionChange = 'membership' | 'hierarchy';

export type { CoreCollectionRecord };

export type { AggregatedProperties, CollectionStats };

// What the panel shows when the statistics could not be read.
export function emptyCollectionStats(): CollectionStats {
  return {
    name: 'Error',
    assetCount: 0,
    totalSize: 0,
    types: [],
    commonTags: [],
    commonCollections: [],
    nestedCollectionsCount: 0,
    tagsCount: 0,
    relatedCollectionsCount: 0,
    nestedAssetsCount: 0,
    totalPolyCount: 0,
    nestedSize: 0,
  };
}

// The aggregate of no assets, answered without a call.
export function emptyAggregate(): AggregatedProperties & { nestedSize: number } {
  return {
    totalSize: 0,
    types: [],
    commonTags: [],
    mixedTagsCount: 0,
    commonCollections: [],
    mixedCollectionsCount: 0,
    totalPolyCount: 0,
    nestedSize: 0,
  };
}

export class CoreRepo {
  readonly name = '[CoreRepo]';

  async getDatabaseStats(): Promise<unknown> {
    return invoke('get_db_stats', {});
  }

  async stats(): Promise<{ assets: number; tags: number }> {
    try {
      // A missing answer or count reads as none.
      const s: Partial<DbStats> | null = await invoke('get_db_stats', {});
      const count = (n: unknown) => (typeof n === 'number' ? n : 0);
      return { assets: count(s?.totalAssets), tags: count(s?.totalTags) };
    } catch (e) {
      throw wrap('Failed to get stats: ', e);
    }
  }

  async listIndexedProjects(): Promise<IndexedProject[]> {
    try {
      const rows: readonly IndexedProjectSummary[] = (await invoke('get_all_projects', {})) ?? [];
      // The core's summary carries no times.
      return rows.map((p) => ({
        id: String(p.id),
        name: p.name,
        path: p.path,
        assetCount: p.asset_count,
        createdAt: undefined,
        updatedAt: undefined,
      }));
    } catch (e) {
      throw wrap('Failed to list indexed projects: ', e);
    }
  }

  // Collections. Membership and hierarchy changes the page makes are announced to the
  // listeners (the collections store raises its change counter and forgets its stamp).
  readonly #collectionListeners = new Set<(change: CollectionChange) => void>();

  onCollectionChange(listener: (change: CollectionChange) => void): () => void {
    this.#collectionListeners.add(listener);
    return () => this.#collectionListeners.delete(listener);
  }

  #announce(change: CollectionChange): void {
    for (const listener of [...this.#collectionListeners]) {
      try {
        listener(change);
      } catch (e) {
        console.error(this.name, 'collection change listener failed:', e);
      }
    }
  }

  async collectionsDataVersion(): Promise<string> {
    return (await invoke('get_collections_data_version', {})).version;
  }

  async listCollections(): Promise<CoreCollectionRecord[]> {
    try {
      return (await invoke('list_collections', {})).map(withDrawableColor);
    } catch (e) {
      console.error(this.name, '❌ Помилка listCollections:', e);
      throw wrap('Failed to list collections: ', e);
    }
  }

  async createCollection(name: string, parentId: string | null = null, id?: string): Promise<CoreCollectionRecord> {
    try {
      return await invoke('create_collection', id === undefined ? { name, parentId } : { name, parentId, id });
    } catch (e) {
      throw wrap('Failed to create collection: ', e);
    }
  }

  async renameCollection(id: string, newName: string): Promise<void> {
    try {
      await invoke('rename_collection', { id, newName });
    } catch (e) {
      throw wrap('Failed to rename collection: ', e);
    }
  }

  async deleteCollection(id: string): Promise<void> {
    try {
      await invoke('delete_collection', { id });
    } catch (e) {
      throw wrap('Failed to delete collection: ', e);
    }
  }

  async updateCollectionHierarchy(collectionId: string, parentId: string | null, orderIndex: number): Promise<void> {
    try {
      await invoke('update_collection_hierarchy', { collectionId, parentId, orderIndex });
    } catch (e) {
      throw wrap('Failed to update collection hierarchy: ', e);
    } finally {
      // Even a failed call may have moved some rows: the next load lists afresh.
      this.#announce('hierarchy');
    }
  }

  async updateCollectionColor(collectionId: string, color: string | null): Promise<void> {
    try {
      await invoke('update_collection_color', { collectionId, color });
    } catch (e) {
      throw wrap('Failed to update collection color: ', e);
    }
  }

  // Deletes the trashed assets with their files; answers how many went. An item the core
  // refuses to delete keeps its files and its place in the trash.
  async emptyTrash(): Promise<number> {
    try {
      return await invoke('empty_trash', {});
    } catch (e) {
      throw wrap('Failed to empty trash: ', e);
    }
  }

  // `changeId`, when given, names the change in the core's progress reports of it.
  async addToCollection(collectionId: string, assetIds: readonly AssetIdText[], changeId?: string): Promise<void> {
    try {
      await invoke('add_assets_to_collection', {
        collectionId,
        assetIds: parseIdsStrict(assetIds),
        ...named(changeId),
      });
    } catch (e) {
      throw wrap('Failed to add assets to collection: ', e);
    }
    this.#announce('membership');
  }

  async removeFromCollection(collectionId: string, assetIds: readonly AssetIdText[], changeId?: string): Promise<void> {
    try {
      await invoke('remove_assets_from_collection', {
        collectionId,
        assetIds: parseIdsStrict(assetIds),
        ...named(changeId),
      });
    } catch (e) {
      throw wrap('Failed to remove assets from collection: ', e);
    }
    this.#announce('membership');
  }

  // Several membership steps over the same assets as one change: all of them or none.
  async changeAssetMemberships(
    assetIds: readonly AssetIdText[],
    steps: MembershipStep[],
    changeId?: string,
  ): Promise<void> {
    try {
      await invoke('change_asset_memberships', { assetIds: parseIdsStrict(assetIds), steps, ...named(changeId) });
    } catch (e) {
      throw wrap('Failed to change collections: ', e);
    }
    this.#announce('membership');
  }

  async toggleFavorites(assetIds: readonly AssetIdText[], on: boolean, changeId?: string): Promise<void> {
    if (!assetIds.length) return;
    try {
      if (on) await this.addToCollection(FAVORITES_ID, assetIds, changeId);
      else await this.removeFromCollection(FAVORITES_ID, assetIds, changeId);
    } catch (e) {
      throw wrap('Failed to toggle favorites: ', e);
    }
  }

  async moveToTrash(assetIds: readonly AssetIdText[], changeId?: string): Promise<void> {
    if (!assetIds.length) return;
    try {
      await this.addToCollection(TRASH_ID, assetIds, changeId);
    } catch (e) {
      throw wrap('Failed to move assets to trash: ', e);
    }
  }

  async restoreFromTrash(assetIds: readonly AssetIdText[], changeId?: string): Promise<void> {
    if (!assetIds.length) return;
    try {
      await this.removeFromCollection(TRASH_ID, assetIds, changeId);
    } catch (e) {
      throw wrap('Failed to restore assets from trash: ', e);
    }
  }

  // Deletes trashed assets with their files for good; answers how many went. An asset not in
  // the trash, or one the core refuses to delete, stays.
  async deleteAssetsFromTrash(assetIds: readonly AssetIdText[]): Promise<number> {
    if (!assetIds.length) return 0;
    let sent = false;
    try {
      const ids = parseIdsStrict(assetIds);
      sent = true;
      return await invoke('delete_assets_from_trash', { assetIds: ids });
    } catch (e) {
      throw wrap('Failed to delete assets from trash: ', e);
    } finally {
      // Deleted rows leave every collection they were in, even when a later one failed.
      if (sent) this.#announce('membership');
    }
  }

  // The gallery's pages, the ids of a whole request, the source checks and the trash.

  // The backend request as the command map types it: a missing cursor is left out.
  static #coreRequest(request: PageRequest): CorePageRequest {
    const { cursor, ...rest } = buildBackendPageRequest(request);
    return cursor == null ? rest : { ...rest, cursor };
  }

  // Every id of the request's listing, or those of a run of its places (`from`, 0-based, and
  // at most `count` of them).
  async getAssetIdsByPage(request: PageRequest, places?: IdPlaces): Promise<number[]> {
    const core = CoreRepo.#coreRequest(request);
    return invoke('get_asset_ids_by_page', places ? { request: core, ...places } : { request: core });
  }

  // Queues AI tagging for every asset of a request (the core reads at most 500,000 of them);
  // answers how many were queued.
  async aiTagByFilter(request: PageRequest): Promise<number> {
    return invoke('ai_tag_by_filter', { request: CoreRepo.#coreRequest(request) });
  }

  // `signal` cancels the request on its way; the promise then rejects with the abort.
  async page(
    request: PageRequest,
    signal?: AbortSignal,
  ): Promise<{ items: RepoAsset[]; total: number; cursorNext: string | null }> {
    try {
      const answer: AssetPage | null = await invokeAbortable(
        'page',
        { request: CoreRepo.#coreRequest(request) },
        signal,
      );
      if (!answer || !Array.isArray(answer.items)) {
        console.error(this.name, '❌ Invalid response:', answer);
        throw new Error('Invalid response from backend');
      }
      const items = answer.items.map((raw, i) => {
        try {
          return translateCoreAsset(raw);
        } catch (e) {
          console.error(this.name, `❌ Failed to translate asset at index ${i}:`, e);
          throw e;
        }
      });
      return {
        items,
        total: answer.total,
        cursorNext: typeof answer.cursorNext === 'string' ? answer.cursorNext : null,
      };
    } catch (e) {
      throw wrap('Failed to load paginated assets: ', e);
    }
  }

  async validateAssetSources(projectId: number, assetIds: number[]): Promise<Array<{ id: number; status: string }>> {
    const checks = await invoke('validate_asset_sources', { assetIds, projectId });
    return checks.map((c) => ({ id: c.assetId, status: c.status }));
  }

  // Figures for the properties panel. The statistics and the selection size never fail: the
  // panel always has something to draw.

  async getCollectionStats(collectionIds: string[], filter?: PageFilter): Promise<CollectionStats> {
    try {
      const mapped = mapFilterToBackend(filter);
      return await invoke('get_collection_stats', mapped ? { collectionIds, filter: mapped } : { collectionIds });
    } catch (e) {
      console.error(this.name, '❌ Failed to get collection stats:', e);
      return emptyCollectionStats();
    }
  }

  // Ids go as they are converted, without the strict check: one that is not a number reaches
  // the core as null, the call fails and the size is 0.
  async calculateSelectionSize(assetIds: readonly AssetIdText[]): Promise<number> {
    try {
      const ids = assetIds.map((id) => {
        const n = Number.parseInt(String(id), 10);
        return Number.isNaN(n) ? null : n;
      });
      return await invoke('calculate_selection_size', { assetIds: ids as number[] });
    } catch (e) {
      console.error(this.name, 'Error calculating selection size:', e);
      return 0;
    }
  }

  async getAssetDetails(assetId: AssetIdText): Promise<RepoAsset> {
    const id = Number(assetId);
    if (!Number.isFinite(id)) throw new RepoError(`Invalid asset ID: ${assetId}`, 'INVALID_ARGUMENT');
    try {
      return translateCoreAsset(await invoke('get_asset_details', { assetId: id }));
    } catch (e) {
      throw wrap('Failed to get asset details: ', e);
    }
  }

  // Import into a project. Ids are parsed strictly: a bad id fails the call before anything is
  // sent, so nothing is copied for a selection the page could not read.
  async requestImport(targetProjectPath: string): Promise<ImportReadiness> {
    try {
      return await invoke('request_import', { targetProjectPath });
    } catch (e) {
      throw wrap('Failed to request import: ', e);
    }
  }

  async checkImportConflicts(assetIds: readonly AssetIdText[], targetProjectPath: string): Promise<ImportConflicts> {
    try {
      return await invoke('check_import_conflicts', { assetIds: parseIdsStrict(assetIds), targetProjectPath });
    } catch (e) {
      throw wrap('Failed to check import conflicts: ', e);
    }
  }

  async performImport(
    assetIds: readonly AssetIdText[],
    targetProjectPath: string,
    liveRefreshPreferred: boolean,
    overwriteExisting = true,
  ): Promise<ImportResult> {
    try {
      return await invoke('perform_import', {
        assetIds: parseIdsStrict(assetIds),
        targetProjectPath,
        liveRefreshPreferred,
        overwriteExisting,
      });
    } catch (e) {
      throw wrap('Failed to perform import: ', e);
    }
  }

  async getAggregatedProperties(
    assetIds: readonly AssetIdText[],
  ): Promise<AggregatedProperties & { nestedSize?: number }> {
    if (!assetIds.length) return emptyAggregate();
    try {
      // Integers pass as they are; only texts are parsed (a selection can be half a million).
      const ids: number[] = [];
      for (const id of assetIds) {
        const n = typeof id === 'number' && Number.isSafeInteger(id) ? id : Number.parseInt(String(id), 10);
        if (!Number.isNaN(n)) ids.push(n);
      }
      return await invoke('get_aggregated_properties', { assetIds: ids });
    } catch (e) {
      throw wrap('Failed to get aggregated properties: ', e);
    }
  }
}

export const repo = new CoreRepo();
