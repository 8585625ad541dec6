// Where the Tags panel meets the page: the core's tag commands for asset and project tags,
// the workspace it follows, the project tags other views change, the saved sort's storage and
// the browser's confirmation.
import { invoke } from '../../core/ipc';
import { projectTags } from '../../stores/project-tags';
import { currentWorkspaceId } from '../../stores/workspace';
import { fromProjectTag } from './tags-logic';
import { TagsPanel, type TagsDoor } from './tags-panel';

const pageDoor: TagsDoor = {
  async list(projects, includeDeleted) {
    if (projects) return (await invoke('get_all_project_tags', { includeDeleted })).map(fromProjectTag);
    return invoke('get_all_tags', { includeDeleted });
  },
  async create(projects, name) {
    if (projects) return fromProjectTag(await invoke('create_project_tag', { name }));
    return invoke('create_tag', { name, tagType: 'custom' });
  },
  async remove(projects, tagId) {
    await invoke(projects ? 'delete_project_tag' : 'delete_tag', { tagId });
  },
  async restore(projects, tagId) {
    await invoke(projects ? 'restore_project_tag' : 'restore_tag', { tagId });
  },
};

// One Tags panel over the page's door, workspace, storage and confirmation: each mounted panel
// makes its own.
export function wireTagsPanel(): TagsPanel {
  return new TagsPanel({
    door: pageDoor,
    workspace: currentWorkspaceId,
    storage: globalThis.localStorage,
    confirm: (q) => window.confirm(q),
    projectTags,
  });
}
