import { describe, expect, it } from 'vitest';
import { uploadRefusal, UPLOAD_LIMIT_BYTES } from '../../repo/uploads';
import { withFreshness } from '../../widgets/lazy-image';
import { addedPicture } from '../../repo/previews';
import { categoryPicture } from './category-picture';
import { folderSvgIds, svgSafe } from '../../widgets/folder-svg-id';
import { shortNumber } from '../../widgets/short-number';

describe('categoryPicture', () => {
  it.each([
    ['SkeletalMesh', 'Skeletal'],
    ['SkeletalMeshComponent', 'Skeletal'], // before Mesh
    ['Texture2D', 'Texture'],
    ['TextureCube', 'Texture'],
    ['RenderTarget', 'Texture'],
    ['MaterialFunction', 'Material'],
    ['MaterialInstanceConstant', 'Material'],
    ['SoundClass', 'Sound'],
    ['DialogueWave', 'Sound'],
    ['PhysicsAsset', 'Skeletal'],
    ['AnimBlueprint', 'Animation'], // before Blueprint
    ['BlendSpace1D', 'Animation'],
    ['ControlRig', 'Animation'],
    ['LandscapeGrassType', 'Foliage'],
    ['StaticMesh', 'Mesh'],
    ['ParticleSystem', 'Niagara'],
    ['Emitter', 'Niagara'],
    ['LevelSequence', 'Sequencer'],
    ['FileMediaSource', 'Sequencer'],
    ['World', 'Level'],
    ['WorldSettings', 'Data'], // "world" only as the whole class
    ['WidgetBlueprint', 'Widget'], // before Blueprint
    ['SlateBrushAsset', 'Widget'],
    ['FontFace', 'Font'],
    ['PCGGraph', 'Blueprint'],
    ['Actor', 'Blueprint'],
    ['DataTable', 'Data'],
    ['SomethingNew', 'Data'],
  ])('%s → %s', (cls, picture) => {
    expect(categoryPicture(cls)).toBe(picture);
  });

  it('gives no picture for an empty or missing class', () => {
    expect(categoryPicture('')).toBeNull();
    expect(categoryPicture(null)).toBeNull();
    expect(categoryPicture(undefined)).toBeNull();
  });
});

describe('short numbers', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1_000, '1K'],
    [1_500, '1.5K'],
    [2_300, '2.3K'],
    [1_999, '1.9K'], // rounded down, never 2.0K
    [99_950, '99.9K'],
    [100_000, '100K'],
    [150_000, '150K'],
    [999_999, '999K'],
    [1_000_000, '1M'],
    [2_500_000, '2.5M'],
    [150_000_000, '150M'],
    [1_250_000_000, '1.2B'],
    [2_000_000_000, '2B'],
  ])('%d → %s', (n, text) => {
    expect(shortNumber(n)).toBe(text);
  });
});

describe('uploads', () => {
  it.each([
    [0, null],
    [UPLOAD_LIMIT_BYTES, null],
    [UPLOAD_LIMIT_BYTES + 1, 'Image is too large (limit 50 MB)'],
  ])('%d bytes → %s', (size, refusal) => {
    expect(uploadRefusal(size)).toBe(refusal);
  });

  it.each([
    ['the new name sorts last', ['/p/a.png', '/p/b.png'], ['/p/a.png', '/p/b.png', '/p/c_x9.png'], '/p/c_x9.png'],
    ['the new name sorts first', ['/p/m.png', '/p/n.png'], ['/p/A_q1.png', '/p/m.png', '/p/n.png'], '/p/A_q1.png'],
    ['the new name sorts in between', ['/p/a.png', '/p/z.png'], ['/p/a.png', '/p/k_7f.png', '/p/z.png'], '/p/k_7f.png'],
    ['the first picture of an asset', [], ['/p/only.png'], '/p/only.png'],
    ['nothing added', ['/p/a.png'], ['/p/a.png'], null],
  ])('%s', (_name, before, after, added) => {
    expect(addedPicture(before, after)).toBe(added);
  });

  it.each([
    ['/p/a.png', '/p/a.png?t=5'],
    ['http://asset.localhost/p?x=1', 'http://asset.localhost/p?x=1&t=5'],
    ['/p/a.png#frag', '/p/a.png?t=5#frag'],
  ])('fresh address of %s', (url, fresh) => {
    expect(withFreshness(url, 5)).toBe(fresh);
  });
});

describe('folder drawing ids', () => {
  it('keeps only characters url(#…) takes and numbers every card', () => {
    expect(svgSafe('system:all')).toBe('systemall');
    expect(svgSafe('a b/c"d)e_f-G9')).toBe('abcde_f-G9');
    const one = folderSvgIds('system:all');
    const two = folderSvgIds('system:all');
    expect(one.clip).toMatch(/^[A-Za-z0-9_-]+$/);
    expect(new Set([one.back, one.front, one.clip, two.back, two.front, two.clip]).size).toBe(6);
  });
});
