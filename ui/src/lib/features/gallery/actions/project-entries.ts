// The project entries of the gallery's menus: "Add to Project" for assets and "Add Collection to
// Project" for folders. Until the project import is built their submenus list nothing, so no
// import can start; the import service takes their place here.
import type { MenuItem } from '../../../stores/context-menu';

export interface ProjectEntries {
  // The target projects, streamed; `onSelect` gets the chosen project's path.
  loadProjectSubmenu(onSelect: (projectPath: string) => void, minEngineVersion?: string, excludedProjectPath?: string): AsyncIterable<MenuItem[]>;
  importAssetsToProject(projectPath: string, assetIds: number[]): Promise<void>;
  collectionProjectSubmenu(collectionId: string): () => AsyncIterable<MenuItem[]>;
}

const nothing = (): AsyncIterable<MenuItem[]> => ({
  [Symbol.asyncIterator]: () => ({ next: async () => ({ done: true, value: undefined }) }),
});

export const projectEntries: ProjectEntries = {
  loadProjectSubmenu: () => nothing(),
  importAssetsToProject: async () => {},
  collectionProjectSubmenu: () => nothing,
};
