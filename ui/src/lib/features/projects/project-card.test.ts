import { describe, expect, it } from 'vitest';
import { assetCountText, projectCardView, type CardProject } from './project-card';

describe('the project card', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1.0k'],
    [1234, '1.2k'],
    [1250, '1.3k'],
    [125000, '125.0k'],
  ])('%s exported assets read %s', (count, text) => {
    expect(assetCountText(count)).toBe(text);
  });

  const base: CardProject = {
    name: 'Arena',
    engineVersion: '5.3',
    hasOrlixLink: true,
    orlixAssetCount: 1234,
    isFavorite: false,
  };

  it.each([
    ['a versioned project at rest', base, false, { text: '5.3', running: false }],
    ['a versioned project open in the editor', base, true, { text: '5.3', running: true }],
    ['no version, open: only the dot', { ...base, engineVersion: null }, true, { text: '', running: true }],
    ['no version, at rest: no badge', { ...base, engineVersion: null }, false, null],
    ['an empty version counts as none', { ...base, engineVersion: '' }, false, null],
  ])('engine badge: %s', (_name, project, running, badge) => {
    expect(projectCardView(project, running).badge).toEqual(badge);
  });

  it.each([
    ['exported assets', base, { text: '1.2k', title: '1234 indexed assets' }],
    ['no link data', { ...base, hasOrlixLink: false }, null],
    ['a link folder with nothing exported', { ...base, orlixAssetCount: 0 }, null],
    ['no count at all', { name: 'Bare' }, null],
  ])('count badge with %s', (_name, project, count) => {
    const view = projectCardView(project, false);
    expect(view.count).toEqual(count);
    expect(view.nameCentered).toBe(count === null);
  });

  it('labels the favourite button by the project state', () => {
    expect(projectCardView({ ...base, isFavorite: true }, false)).toMatchObject({
      favoriteLabel: 'Remove from favorites',
      favoriteActive: true,
    });
    expect(projectCardView(base, false)).toMatchObject({ favoriteLabel: 'Add to favorites', favoriteActive: false });
  });
});
