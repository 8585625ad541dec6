import { get } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { UploadRefused } from '../../../repo/uploads';
import { carriesFiles, CoverDrop, NameEdit, type CoverApi } from './folder-card';

afterEach(() => vi.restoreAllMocks());

const file = (type: string) => ({ type, size: 3, arrayBuffer: async () => new ArrayBuffer(3) });

function fakeApi(saveCover: CoverApi['saveCover'] = async (id) => `/covers/${id}.jpg`) {
  const calls: string[] = [];
  const api: CoverApi = {
    saveCover: vi.fn(async (id, f) => {
      calls.push(`save ${id} ${f.type}`);
      return saveCover(id, f);
    }),
    updateCover: (id, path) => void calls.push(`update ${id} ${path}`),
    alert: (text) => void calls.push(`alert ${text}`),
  };
  return { api, calls };
}

describe('a cover dropped on a folder card', () => {
  it.each([
    [['Files'], true],
    [['text/plain', 'Files'], true],
    [['application/x-asset-ids'], false],
    [[], false],
  ])('a drag of %j is counted: %s', (types, yes) => {
    expect(carriesFiles(types)).toBe(yes);
  });

  it('saves the first file when it is a picture and puts the stored path into the collections', async () => {
    const { api, calls } = fakeApi();
    const drop = new CoverDrop(api);
    drop.dragEnter(['Files']);
    drop.dragEnter(['Files']);
    drop.dragLeave(['Files']);
    expect(get(drop.dragDepth)).toBe(1);
    await drop.drop('c-9', [file('image/png'), file('text/plain')]);
    expect(get(drop.dragDepth)).toBe(0);
    expect(calls).toEqual(['save c-9 image/png', 'update c-9 /covers/c-9.jpg']);
  });

  it.each([
    ['a text file first', [file('text/plain'), file('image/png')]],
    ['no file', []],
  ])('does nothing with %s', async (_name, files) => {
    const { api, calls } = fakeApi();
    await new CoverDrop(api).drop('c', files);
    expect(calls).toEqual([]);
  });

  it.each([
    ['the core refuses', () => Promise.reject('Unsupported image format'), 'Unsupported image format'],
    [
      'the file is too large',
      () => Promise.reject(new UploadRefused('Image is too large (limit 50 MB)')),
      'Image is too large (limit 50 MB)',
    ],
  ])('tells the user when %s and keeps the cover', async (_name, save, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { api, calls } = fakeApi(save);
    await new CoverDrop(api).drop('c', [file('image/png')]);
    expect(calls).toEqual(['save c image/png', `alert Failed to upload cover: ${text}`]);
    expect(console.error).toHaveBeenCalledWith('Failed to upload cover:', expect.anything());
  });
});

describe('editing a folder name', () => {
  function editing() {
    const ends: string[] = [];
    const edit = new NameEdit({
      save: (name) => void ends.push(`save ${name}`),
      cancel: () => void ends.push('cancel'),
    });
    edit.begin();
    return { edit, ends };
  }

  it.each([
    ['Enter, then the field goes', ['Enter'], true, ['save Props']],
    ['Escape, then the field goes', ['Escape'], true, ['cancel']],
    ['leaving the field', [], true, ['save Props']],
    ['letters and Ctrl+A', ['a', 'A'], false, []],
    ['Enter twice', ['Enter', 'Enter'], false, ['save Props']],
  ])('%s', (_name, keys, blur, expected) => {
    const { edit, ends } = editing();
    for (const key of keys) edit.key(key, 'Props');
    if (blur) edit.blur('Props');
    expect(ends).toEqual(expected);
  });

  it('a new editing listens again', () => {
    const { edit, ends } = editing();
    edit.key('Escape', 'x');
    edit.begin();
    edit.blur('y');
    expect(ends).toEqual(['cancel', 'save y']);
  });
});
