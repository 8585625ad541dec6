// The gallery's paging rules: the card record of a listed asset, the columns a scroll view
// holds, and which ids one source check takes.
import type { RepoAsset } from '../../repo/core-repo';
import type { GridSpacing } from '../../widgets/virtual-grid/geometry';

export interface CardRecord {
  id: number;
  name: string;
  preview_path: string | null;
  preview_count?: number;
  asset_type: string;
  project_id: number;
  isFavorite: boolean;
  projectEngineVersion?: unknown;
  projectPath?: unknown;
}

const finiteOrZero = (v: unknown): number => {
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : 0;
};

export function cardRecord(a: RepoAsset): CardRecord {
  return {
    id: finiteOrZero(a.id),
    name: a.name ?? '',
    preview_path: typeof a.thumbPath === 'string' && a.thumbPath.trim() !== '' ? a.thumbPath : null,
    preview_count: a.previewCount,
    asset_type: a.assetClass || a.type || '',
    project_id: finiteOrZero(a.projectId),
    isFavorite: a.isFavorite ?? false,
    projectEngineVersion: a.projectEngineVersion,
    projectPath: a.projectPath,
  };
}

export interface ScrollView {
  scrollTop: number; // the virtual offset
  clientHeight: number;
  clientWidth: number;
  thumbnailSize: number;
}

// The gallery grid's spacing, in one place: the virtual grid draws its cells with it, and the
// grid plans its load window and estimates its columns from it.
export const GALLERY_LAYOUT: Readonly<GridSpacing> = { gap: 8, horizontalPadding: 50, verticalPadding: 50 };

export function estimatedColumns(v: ScrollView, layout: Readonly<GridSpacing> = GALLERY_LAYOUT): number {
  return Math.max(
    1,
    Math.floor((v.clientWidth - 2 * layout.horizontalPadding + layout.gap) / (v.thumbnailSize + layout.gap)),
  );
}

export const VALIDATION_BATCH = 50;

// The ids one source check takes, grouped by project: those not yet validated or marked
// missing, at most 50, only loaded ones with a project.
export function validationBatch(
  ids: readonly number[],
  validated: ReadonlySet<number>,
  missing: ReadonlySet<number>,
  records: ReadonlyMap<number, CardRecord>,
): Map<number, number[]> {
  const byProject = new Map<number, number[]>();
  const due = ids.filter((id) => !validated.has(id) || missing.has(id)).slice(0, VALIDATION_BATCH);
  for (const id of due) {
    const project = records.get(id)?.project_id;
    if (!project) continue;
    byProject.set(project, [...(byProject.get(project) ?? []), id]);
  }
  return byProject;
}

export interface SourceCheck {
  id: number;
  status: string;
}

export interface ValidationOutcome {
  removed: Set<number>;
  missing: Set<number>;
  validated: Set<number>;
}

// Applies source-check answers: "Removed" leaves the grid, "MissingSource" is marked, any other
// status clears the mark; all but removed count as validated. Answers new sets.
export function applySourceChecks(
  answers: readonly SourceCheck[],
  missing: ReadonlySet<number>,
  validated: ReadonlySet<number>,
): ValidationOutcome {
  const out: ValidationOutcome = { removed: new Set(), missing: new Set(missing), validated: new Set(validated) };
  for (const a of answers) {
    if (a.status === 'Removed') {
      out.removed.add(a.id);
      out.missing.delete(a.id);
      continue;
    }
    if (a.status === 'MissingSource') out.missing.add(a.id);
    else out.missing.delete(a.id);
    out.validated.add(a.id);
  }
  return out;
}
