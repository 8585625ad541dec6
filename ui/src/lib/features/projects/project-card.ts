// What a project card shows beside its picture: the favourite button's label, the engine
// badge with the running mark, and the exported-asset count.

export interface CardProject {
  name: string;
  engineVersion?: string | null;
  hasOrlixLink?: boolean;
  orlixAssetCount?: number;
  isFavorite?: boolean;
}

export const RUNNING_TEXT = 'Running in UE';

// 999 stays 999; from 1000 on, thousands with one decimal: 1234 → "1.2k".
export function assetCountText(count: number): string {
  return count < 1000 ? String(count) : `${(count / 1000).toFixed(1)}k`;
}

export interface ProjectCardView {
  favoriteLabel: 'Remove from favorites' | 'Add to favorites';
  favoriteActive: boolean;
  // The engine badge: absent for a project with no version that is not running; a running
  // project's badge leads with the dot (titled RUNNING_TEXT), and without a version shows
  // only the dot.
  badge: { text: string; running: boolean } | null;
  // The exported-asset count, when the project has any.
  count: { text: string; title: string } | null;
  // The name bar is centred when there is no count badge.
  nameCentered: boolean;
}

export function projectCardView(project: CardProject, isRunning: boolean): ProjectCardView {
  const version = project.engineVersion ?? '';
  const assets = project.orlixAssetCount ?? 0;
  const counted = project.hasOrlixLink === true && Number.isFinite(assets) && assets > 0;
  return {
    favoriteLabel: project.isFavorite ? 'Remove from favorites' : 'Add to favorites',
    favoriteActive: project.isFavorite === true,
    badge: version !== '' || isRunning ? { text: version, running: isRunning } : null,
    count: counted ? { text: assetCountText(assets), title: `${assets} indexed assets` } : null,
    nameCentered: !counted,
  };
}
