// Copying library assets into another Unreal project, seen from the page: the "Add to Project"
// submenus (target projects streamed while the scan finds them) and the import of a selection
// or of a whole collection tree (readiness, conflicts, the user's choice about files already
// there, the copy, the closing message). The copy itself and every path check are the core's.
// Everything the service needs of the page (the project list, the core, the dialog, the
// collection tree, timers) is a source, so that the page makes one instance and tests drive
// it with stand-ins.
import { pageClock, type Clock } from '../core/clock';
import {
  invoke,
  type ImportConflicts,
  type ImportReadiness,
  type ImportResult,
  type OpenEditorProject,
} from '../core/ipc';
import { repo, type CoreRepo, type PageRequest } from './core-repo';
import { isWindowsFormPath, projectPathKey } from './project-list';
import { isolatedName } from '../core/visible-name';

const TAG = '[ProjectImportService]';

// Several submenus opened within this time share one scan.
export const SCAN_DEBOUNCE_MS = 2000;
export const SUPERSEDED = 'Debounced: superseded by newer call';

// What the context menu shows. A blank label is a separator.
export interface SubmenuItem {
  id: string;
  label: string;
  disabled: boolean;
  action?: () => void;
  inlineChildren?: SubmenuItem[];
}

// The batch that tells the menu to clear what it shows before the next batch.
export const RESET_ID = '__RESET__';
const reset = (): SubmenuItem[] => [{ id: RESET_ID, label: '', disabled: true }];

// A project the submenus may offer as a target.
export interface TargetProject {
  name: string;
  path: string;
  engineVersion?: string | null;
  hasOrlixLink?: boolean;
  orlixAssetCount?: number;
}

export type EntryKind = 'open' | 'cached' | 'new';

// The project list as the scanner keeps it.
export interface ProjectSource {
  getCachedOrLoad(): Promise<TargetProject[]>;
  getActiveScan(): { scanId: string } | null;
  startStreamingScan(onUpdate: (project: TargetProject) => void): Promise<TargetProject[]>;
}

// The calls to the core.
export interface ImportDoor {
  requestImport(targetProjectPath: string): Promise<ImportReadiness>;
  checkImportConflicts(assetIds: number[], targetProjectPath: string): Promise<ImportConflicts>;
  performImport(
    assetIds: number[],
    targetProjectPath: string,
    liveRefreshPreferred: boolean,
    overwriteExisting: boolean,
  ): Promise<ImportResult>;
  page(
    request: PageRequest,
  ): Promise<{ items: Array<{ id: string; projectEngineVersion?: unknown }>; cursorNext: string | null }>;
  openProjects(): Promise<OpenEditorProject[]>;
  upsertProject(args: { projectPath: string; projectName: string; engineVersion: string | null }): Promise<unknown>;
}

// The door as the page has it: the repository's import calls and pages, the editor's open
// projects and the library's registration straight from the core.
export function coreImportDoor(r: CoreRepo = repo): ImportDoor {
  return {
    requestImport: (path) => r.requestImport(path),
    checkImportConflicts: (ids, path) => r.checkImportConflicts(ids, path),
    performImport: (ids, path, live, overwrite) => r.performImport(ids, path, live, overwrite),
    page: (request) => r.page(request),
    openProjects: () => invoke('get_open_unreal_projects', {}),
    upsertProject: (args) => invoke('upsert_project_in_db', args),
  };
}

export interface QuestionButton {
  label: string;
  variant: 'primary' | 'secondary';
}

// A modal question; answers the label of the button pressed, or null when it was closed
// without one.
export type Ask = (question: { title: string; message: string; buttons: QuestionButton[] }) => Promise<string | null>;

export interface ImportSources {
  projects: ProjectSource;
  door: ImportDoor;
  ask: Ask;
  // The collection and all its descendants, as ids.
  collectionTree(collectionId: string): string[];
  clock?: Pick<Clock, 'now' | 'setTimeout' | 'clearTimeout'>;
  random?: () => number;
  log?: Pick<Console, 'log' | 'info' | 'warn' | 'error'>;
  // Hears what each import did, as the core counted it.
  reportOutcome?: (outcome: ImportOutcome) => void;
}

// What an import did, from the core's answer: files copied, skipped because they were there
// already, not found in the source project, and failed.
export interface ImportOutcome {
  attempted: number;
  copied: number;
  skipped: number;
  notFound: number;
  failed: number;
}

export function importOutcome(result: ImportResult): ImportOutcome {
  return {
    attempted: result.totalFilesAttempted,
    copied: result.totalFilesCopied,
    skipped: result.totalFilesSkipped,
    notFound: result.totalFilesNotFound,
    failed: result.failedFiles.length,
  };
}

// Complete when every file was copied or skipped by the user's choice; otherwise some file
// was not found or failed, and the import completed with errors.
export function importComplete(o: ImportOutcome): boolean {
  return o.notFound === 0 && o.failed === 0;
}

// "1 copied, 3 not found": the copied count always, the others when there are any.
export function importCaption(o: ImportOutcome): string {
  const parts = [`${o.copied} copied`];
  if (o.skipped) parts.push(`${o.skipped} skipped`);
  if (o.notFound) parts.push(`${o.notFound} not found`);
  if (o.failed) parts.push(`${o.failed} failed`);
  return parts.join(', ');
}

// The engine version as one comparable number: "5.3" is 5.03, "4.27" is 4.27, "5.3.2" is
// 5.0302; missing parts count as 0, and a text whose first part is no number is 0.
export function engineVersionNumber(version: string | null | undefined): number {
  if (!version) return 0;
  const [major, minor, patch] = version.split('.').map((p) => Number.parseInt(p, 10));
  if (Number.isNaN(major)) return 0;
  const part = (n: number | undefined) => (n === undefined || Number.isNaN(n) ? 0 : n);
  return (major * 10000 + part(minor) * 100 + part(patch)) / 10000;
}

// The menu entry's id names the path as the key does, keeping its own separators.
const entryId = (kind: EntryKind, path: string) => `${kind}-${isWindowsFormPath(path) ? path.toLowerCase() : path}`;

function entry(project: TargetProject, kind: EntryKind, onSelect: (path: string) => void): SubmenuItem {
  const version = project.engineVersion ? ` (UE ${project.engineVersion})` : '';
  return {
    id: entryId(kind, project.path),
    label: `${kind === 'open' ? '🟢 ' : ''}${isolatedName(project.name)}${version}`,
    disabled: false,
    action: () => onSelect(project.path),
  };
}

const byLabel = (a: SubmenuItem, b: SubmenuItem) => a.label.localeCompare(b.label);

const separator = (id: string): SubmenuItem => ({ id, label: '', disabled: true });

export const NO_PROJECTS: SubmenuItem = { id: 'no-projects', label: 'No Unreal projects found', disabled: true };

// A project suits the assets when no minimum is given, when its own version is unknown, or
// when its version is at least the minimum.
export function isCompatible(project: TargetProject, minVersion: string | null | undefined): boolean {
  if (!minVersion || !project.engineVersion) return true;
  return engineVersionNumber(project.engineVersion) >= engineVersionNumber(minVersion);
}

// The submenu's list: compatible projects open in the editor first, then the other compatible
// ones, then the older ones in a group of their own; the assets' own project is left out.
export function buildProjectList(
  projects: Iterable<TargetProject>,
  openKeys: ReadonlySet<string>,
  onSelect: (path: string) => void,
  minVersion?: string | null,
  excludedPath?: string | null,
): SubmenuItem[] {
  const excluded = excludedPath ? projectPathKey(excludedPath) : null;
  const open: SubmenuItem[] = [];
  const other: SubmenuItem[] = [];
  const older: SubmenuItem[] = [];
  for (const p of projects) {
    const key = projectPathKey(p.path);
    if (key === excluded) continue;
    const kind = openKeys.has(key) ? 'open' : 'cached';
    const item = entry(p, kind, onSelect);
    if (!isCompatible(p, minVersion)) older.push(item);
    else (kind === 'open' ? open : other).push(item);
  }
  const out = [...open.sort(byLabel), ...other.sort(byLabel)];
  if (older.length) {
    out.push(separator('sep-older-versions'), {
      id: 'older-versions-group',
      label: 'Older Versions',
      disabled: false,
      inlineChildren: older.sort(byLabel),
    });
  }
  return out.length ? out : [NO_PROJECTS];
}

// Projects the scan found after the list was shown, below it: the compatible ones, then the
// older ones in their own group.
export function scannedBatches(
  found: readonly TargetProject[],
  onSelect: (path: string) => void,
  minVersion?: string | null,
  excludedPath?: string | null,
): SubmenuItem[][] {
  const excluded = excludedPath ? projectPathKey(excludedPath) : null;
  const fits: SubmenuItem[] = [];
  const older: SubmenuItem[] = [];
  for (const p of found) {
    if (projectPathKey(p.path) === excluded) continue;
    (isCompatible(p, minVersion) ? fits : older).push(entry(p, 'new', onSelect));
  }
  const out: SubmenuItem[][] = [];
  if (fits.length) out.push([separator('sep-scanned-new'), ...fits.sort(byLabel)]);
  if (older.length) {
    out.push([
      separator('sep-scanned-older'),
      {
        id: 'scanned-older-group',
        label: `Other Older Versions (${older.length})`,
        disabled: false,
        inlineChildren: older.sort(byLabel),
      },
    ]);
  }
  return out;
}

const SHOWN_CONFLICTS = 5;

// The question about files already in the target: how many of how many, the first five, and
// how many more.
export function conflictMessage(conflicts: ImportConflicts): string {
  const files = conflicts.existingFiles;
  const lines = files.slice(0, SHOWN_CONFLICTS).map((f) => `• ${isolatedName(f)}`);
  if (files.length > SHOWN_CONFLICTS) lines.push(`... and ${files.length - SHOWN_CONFLICTS} more`);
  return `${files.length} of ${conflicts.totalFiles} files already exist in the target project:\n\n${lines.join('\n')}\n\nDo you want to overwrite them?`;
}

const CANCEL = 'Cancel';
const SKIP = 'Skip Existing';
const OVERWRITE = 'Overwrite All';
const OK: QuestionButton[] = [{ label: 'OK', variant: 'primary' }];

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

interface Waiter {
  onUpdate: (project: TargetProject) => void;
  resolve: (scan: Promise<TargetProject[]>) => void;
  reject: (e: unknown) => void;
}

// The page makes one service, so that every submenu shares its scan debounce.
export class ImportService {
  readonly #projects: ProjectSource;
  readonly #door: ImportDoor;
  readonly #ask: Ask;
  readonly #collectionTree: (collectionId: string) => string[];
  readonly #clock: Pick<Clock, 'now' | 'setTimeout' | 'clearTimeout'>;
  readonly #random: () => number;
  readonly #log: Pick<Console, 'log' | 'info' | 'warn' | 'error'>;
  readonly #reportOutcome: ((outcome: ImportOutcome) => void) | undefined;

  // Scans asked for within the debounce time wait together; the last one drives the scan.
  #waiting: Waiter[] = [];
  // A timer of its own: the repository reaches core/ only, not the widgets' timer holder.
  #timer: unknown = null;

  constructor(sources: ImportSources) {
    this.#projects = sources.projects;
    this.#door = sources.door;
    this.#ask = sources.ask;
    this.#collectionTree = sources.collectionTree;
    this.#clock = sources.clock ?? pageClock;
    this.#random = sources.random ?? Math.random;
    this.#log = sources.log ?? console;
    this.#reportOutcome = sources.reportOutcome;
  }

  #tell(title: string, message: string): void {
    void this.#ask({ title, message, buttons: OK }).catch(() => {});
  }

  importAssetsToProject = async (targetProjectPath: string, assetIds: readonly number[]): Promise<void> => {
    const log = this.#log;
    if (!assetIds.length) {
      log.log(TAG, 'No assets selected');
      return;
    }
    const ids = [...assetIds];
    log.log(TAG, '🔍 Checking for conflicts', { targetProjectPath, assetIds: ids });
    try {
      const readiness = await this.#door.requestImport(targetProjectPath);
      const liveRefreshPreferred = readiness?.status === 'ready';
      if (!liveRefreshPreferred) log.log(TAG, 'ℹ️ Live refresh not available:', readiness?.status);

      const conflicts = await this.#door.checkImportConflicts(ids, targetProjectPath);
      log.log(TAG, '📋 Conflict check:', conflicts);

      let overwriteExisting = true;
      if (conflicts.existingFiles.length) {
        const choice = await this.#ask({
          title: 'Files Already Exist',
          message: conflictMessage(conflicts),
          buttons: [
            { label: CANCEL, variant: 'secondary' },
            { label: SKIP, variant: 'secondary' },
            { label: OVERWRITE, variant: 'primary' },
          ],
        });
        // A question closed without a button is no consent to anything.
        if (choice !== SKIP && choice !== OVERWRITE) {
          log.log(TAG, 'ℹ️ Import cancelled by user');
          return;
        }
        overwriteExisting = choice === OVERWRITE;
      }

      log.log(TAG, '🚀 performImport', { targetProjectPath, assetIds: ids, liveRefreshPreferred, overwriteExisting });
      const result = await this.#door.performImport(ids, targetProjectPath, liveRefreshPreferred, overwriteExisting);
      const outcome = importOutcome(result);
      this.#reportOutcome?.(outcome);
      if (importComplete(outcome)) {
        log.log(TAG, `✅ Import finished: ${importCaption(outcome)} of ${outcome.attempted}`);
      } else {
        log.warn(TAG, `⚠️ Import finished with errors: ${importCaption(outcome)} of ${outcome.attempted}`, result);
        const errors = outcome.failed + outcome.notFound;
        this.#tell('Import Completed with Errors', `Import finished with ${errors} errors. Check console for details.`);
      }
    } catch (e) {
      log.error(TAG, '❌ Failed to import assets', e);
      this.#tell('Import Failed', 'Failed to import assets. See console for details.');
    }
  };

  // Every asset of a collection tree, a page at a time.
  async #forEachTreeAsset(
    collectionIds: string[],
    limit: number,
    visit: (item: { id: string; projectEngineVersion?: unknown }) => void,
  ) {
    let cursor: string | null = null;
    do {
      const page = await this.#door.page({
        filter: { collectionIdsAny: collectionIds },
        sort: { key: 'name', dir: 'asc' },
        limit,
        cursor,
      });
      page.items.forEach(visit);
      cursor = page.cursorNext;
    } while (cursor !== null);
  }

  async #collectionAssetIds(collectionId: string): Promise<number[]> {
    const tree = this.#collectionTree(collectionId);
    this.#log.log(TAG, `Getting assets from ${tree.length} collections (including nested):`, tree);
    const ids: number[] = [];
    await this.#forEachTreeAsset(tree, 500, (item) => {
      const n = Number.parseInt(item.id, 10);
      if (!Number.isNaN(n)) ids.push(n);
    });
    this.#log.log(TAG, `Found ${ids.length} total assets in collection hierarchy`);
    return ids;
  }

  importCollectionToProject = async (collectionId: string, targetProjectPath: string): Promise<void> => {
    const log = this.#log;
    log.log(TAG, '🗂️ Starting collection import', { collectionId, targetProjectPath });
    try {
      const ids = await this.#collectionAssetIds(collectionId);
      if (!ids.length) {
        log.log(TAG, 'Collection is empty, nothing to import');
        this.#tell('Collection Empty', 'This collection has no assets to import.');
        return;
      }
      log.log(TAG, `📦 Found ${ids.length} assets in collection`);
      await this.importAssetsToProject(targetProjectPath, ids);
    } catch (e) {
      log.error(TAG, '❌ Failed to import collection', e);
      this.#tell('Import Failed', `Failed to import collection: ${messageOf(e)}`);
    }
  };

  // The lowest engine version among the tree's assets (the first found among equals), or null.
  findMinEngineVersion = async (collectionId: string): Promise<string | null> => {
    const tree = this.#collectionTree(collectionId);
    this.#log.log(TAG, `Looking for min engine version in ${tree.length} collections:`, tree);
    let min: string | null = null;
    let minNumber = Infinity;
    await this.#forEachTreeAsset(tree, 100, (item) => {
      const v = item.projectEngineVersion;
      if (typeof v !== 'string' || !v) return;
      const n = engineVersionNumber(v);
      if (n < minNumber) {
        minNumber = n;
        min = v;
      }
    });
    this.#log.log(TAG, `Min engine version found: ${min}`);
    return min;
  };

  #debouncedStreamingScan(onUpdate: (project: TargetProject) => void): Promise<TargetProject[]> {
    const active = this.#projects.getActiveScan();
    if (active) {
      this.#log.log(TAG, '⏭️ Active scan found, reusing (bypassing debounce):', active.scanId);
      return this.#projects.startStreamingScan(onUpdate);
    }
    return new Promise<TargetProject[]>((resolve, reject) => {
      this.#waiting.push({ onUpdate, resolve, reject });
      if (this.#timer !== null) this.#clock.clearTimeout(this.#timer);
      this.#timer = this.#clock.setTimeout(() => this.#fireScan(), SCAN_DEBOUNCE_MS);
    });
  }

  #fireScan(): void {
    this.#timer = null;
    const callers = this.#waiting;
    this.#waiting = [];
    const projects = this.#projects;
    const active = projects.getActiveScan();
    if (active) {
      this.#log.log(TAG, '⏭️ Active scan found during debounce, reusing:', active.scanId);
      for (const c of callers) c.resolve(projects.startStreamingScan(c.onUpdate));
      return;
    }
    const last = callers[callers.length - 1];
    let scan: Promise<TargetProject[]>;
    try {
      scan = projects.startStreamingScan(last.onUpdate);
    } catch (e) {
      for (const c of callers) c.reject(e);
      return;
    }
    last.resolve(scan);
    for (const c of callers.slice(0, -1)) c.reject(new Error(SUPERSEDED));
  }

  loadProjectSubmenu = (
    onSelect: (projectPath: string) => void,
    minEngineVersion?: string | null,
    excludedProjectPath?: string | null,
  ): AsyncGenerator<SubmenuItem[]> => this.#loadProjectSubmenu(onSelect, minEngineVersion, excludedProjectPath);

  async *#loadProjectSubmenu(
    onSelect: (projectPath: string) => void,
    minEngineVersion?: string | null,
    excludedProjectPath?: string | null,
  ): AsyncGenerator<SubmenuItem[]> {
    const log = this.#log;
    try {
      log.log(TAG, '🚀 Starting optimized load (Cache First)...');
      const known = new Map<string, TargetProject>();
      for (const p of await this.#projects.getCachedOrLoad()) known.set(projectPathKey(p.path), p);
      const list = (openKeys: ReadonlySet<string>) =>
        buildProjectList(known.values(), openKeys, onSelect, minEngineVersion, excludedProjectPath);

      yield list(new Set());

      try {
        const open = await this.#door.openProjects();
        const openKeys = new Set<string>();
        let changed = false;
        for (const o of open) {
          const key = projectPathKey(o.path);
          openKeys.add(key);
          const had = known.get(key);
          if (!had) {
            known.set(key, {
              name: o.name,
              path: o.path,
              engineVersion: o.engineVersion || null,
              hasOrlixLink: false,
              orlixAssetCount: 0,
            });
            changed = true;
          } else if (o.engineVersion && o.engineVersion !== had.engineVersion) {
            known.set(key, { ...had, engineVersion: o.engineVersion });
            changed = true;
          }
        }
        if (open.length || changed) {
          yield reset();
          yield list(openKeys);
        }
      } catch (e) {
        log.warn(TAG, 'Failed to check open projects:', e);
      }

      const found: TargetProject[] = [];
      try {
        await this.#debouncedStreamingScan((p) => {
          const key = projectPathKey(p.path);
          if (known.has(key)) return;
          known.set(key, p);
          this.#door
            .upsertProject({ projectPath: p.path, projectName: p.name, engineVersion: p.engineVersion ?? null })
            .catch((e: unknown) => {
              log.warn(TAG, '⚠️ Failed to persist project:', e);
            });
          found.push(p);
        });
      } catch (e) {
        if (messageOf(e) === SUPERSEDED) log.log(TAG, 'ℹ️ Scan call was superseded by newer call (debounced)');
        else log.warn(TAG, '⚠️ Streaming scan error:', e);
      }

      for (const batch of scannedBatches(found, onSelect, minEngineVersion, excludedProjectPath)) yield batch;
    } catch (e) {
      if (messageOf(e) === SUPERSEDED) {
        log.log(TAG, 'ℹ️ Menu load was superseded by newer call (debounced)');
        return;
      }
      log.error(TAG, '❌ Failed to load projects submenu:', e);
      const suffix = this.#random().toString(36).substring(2, 11);
      yield [{ id: `error-projects-${this.#clock.now()}-${suffix}`, label: 'Error loading projects', disabled: true }];
    }
  }

  // "Add Collection to Project": the full list at once, narrowed to the projects that suit
  // the collection's oldest asset once that is known.
  collectionProjectSubmenu = (collectionId: string): (() => AsyncIterable<SubmenuItem[]>) => {
    return () => this.#collectionProjectSubmenu(collectionId);
  };

  async *#collectionProjectSubmenu(collectionId: string): AsyncGenerator<SubmenuItem[]> {
    const choose = (path: string) => void this.importCollectionToProject(collectionId, path);
    const minimum = this.findMinEngineVersion(collectionId).catch((e: unknown) => {
      this.#log.warn(TAG, '⚠️ Failed to find min engine version:', e);
      return null;
    });
    const first = this.#loadProjectSubmenu(choose);
    try {
      const head = await first.next();
      if (!head.done) yield head.value;
      const min = await minimum;
      if (min) {
        await first.return(undefined);
        yield reset();
        yield* this.#loadProjectSubmenu(choose, min);
      } else {
        yield* first;
      }
    } finally {
      await first.return(undefined);
    }
  }
}

// The store-backed dialog the page shows its questions in.
export interface QuestionDialog {
  subscribe(run: (state: { isOpen: boolean }) => void): () => void;
  open(options: {
    title: string;
    message: string;
    buttons: Array<QuestionButton & { action: () => void; autoClose: boolean }>;
  }): void;
}

// Asks through the page's dialog: a button answers its label; the dialog closed any other way
// (Escape, a click beside it, another question taking its place) answers null.
export function askThrough(dialog: QuestionDialog): Ask {
  return (question) =>
    new Promise<string | null>((resolve) => {
      let settled = false;
      let shown: { isOpen: boolean } | null = null;
      let stop: (() => void) | null = null;
      const finish = (choice: string | null) => {
        if (settled) return;
        settled = true;
        stop?.();
        resolve(choice);
      };
      dialog.open({
        ...question,
        buttons: question.buttons.map((b) => ({ ...b, autoClose: true, action: () => finish(b.label) })),
      });
      stop = dialog.subscribe((state) => {
        if (shown === null) shown = state;
        else if (!state.isOpen || state !== shown) finish(null);
      });
      if (settled) stop();
    });
}
