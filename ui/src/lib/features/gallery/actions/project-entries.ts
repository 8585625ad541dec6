// The project entries of the gallery's menus: "Add to Project" for assets and "Add Collection to
// Project" for folders, served by the page's import service.
import type { MenuItem } from '../../../stores/context-menu';
import { projectImport } from '../../../stores/project-import';

export interface ProjectEntries {
  // The target projects, streamed; `onSelect` gets the chosen project's path.
  loadProjectSubmenu(
    onSelect: (projectPath: string) => void,
    minEngineVersion?: string,
    excludedProjectPath?: string,
  ): AsyncIterable<MenuItem[]>;
  importAssetsToProject(projectPath: string, assetIds: number[]): Promise<void>;
  collectionProjectSubmenu(collectionId: string): () => AsyncIterable<MenuItem[]>;
}

export const projectEntries: ProjectEntries = projectImport;
