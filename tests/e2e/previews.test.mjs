// The preview editor's commands through the loopback door, on a generated project indexed
// before the door starts (so its OrlixLinkData folder is in the asset scope).
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import zlib from 'node:zlib';
import { generatedProjects } from './fixture.mjs';

// A PNG of one colour, written by hand: 8-bit RGB rows, each with filter byte 0.
function solidPng(width, height, [r, g, b]) {
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) row.set([r, g, b], 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// The frame markers of a JPEG stream up to its first scan, with the size of its frame.
function jpegFrame(bytes) {
  const markers = [];
  let size = null;
  for (let i = 2; i + 4 <= bytes.length && bytes[i] === 0xff;) {
    const m = bytes[i + 1];
    markers.push(m);
    if (m === 0xc0 || m === 0xc2) size = [bytes.readUInt16BE(i + 7), bytes.readUInt16BE(i + 5)];
    if (m === 0xda) break;
    i += 2 + bytes.readUInt16BE(i + 2);
  }
  return { markers, size };
}

describe('preview pictures through the loopback door', () => {
  const app = generatedProjects({
    projects: ['--assets', '30', '--seed', '5', '--malformed', '0', '--path-variants', '0'],
  });
  const { invoke, sql } = app;
  // An asset with at least one listed picture, its id, name and folder.
  const assetWithPictures = (skip = 0) => {
    const rows = sql(
      "SELECT a.id || '|' || a.name || '|' || a.meta_dir_rel || '|' || p.path FROM assets a JOIN projects p ON p.id = a.project_id ORDER BY a.id",
    ).split('\n');
    const found = [];
    for (const row of rows) {
      const [id, name, rel, uproject] = row.split('|');
      const folder = path.join(path.dirname(uproject), rel);
      if (!existsSync(folder)) continue;
      if (!readdirSync(folder).some((f) => /\.(jpe?g|png|webp)$/i.test(f))) continue;
      found.push({ id: Number(id), name, folder });
    }
    return found[skip];
  };

  it('get_asset_previews lists the pictures of the folder in byte order', async () => {
    const { id, folder } = assetWithPictures();
    const expected = readdirSync(folder)
      .filter((f) => /\.(jpe?g|png|webp)$/i.test(f))
      .map((f) => `${folder}/${f}`)
      .sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    assert.deepEqual((await invoke('get_asset_previews', { assetId: id })).ok, expected);
  });

  it('set_asset_preview changes the main preview', async () => {
    const { id } = assetWithPictures();
    const listed = (await invoke('get_asset_previews', { assetId: id })).ok;
    const chosen = listed.at(-1);
    assert.deepEqual(await invoke('set_asset_preview', { assetId: id, previewPath: chosen }), { ok: null });
    assert.equal(sql(`SELECT preview_path FROM assets WHERE id = ${id}`), chosen);
  });

  it('add_asset_preview adds a picture from a file path', async () => {
    const { id, name, folder } = assetWithPictures(1);
    const source = path.join(app.root, 'source.png');
    writeFileSync(source, solidPng(64, 48, [10, 200, 30]));
    const before = (await invoke('get_asset_previews', { assetId: id })).ok;
    const after = (await invoke('add_asset_preview', { assetId: id, imagePath: source })).ok;
    const added = after.filter((p) => !before.includes(p));
    assert.equal(added.length, 1);
    assert.match(path.basename(added[0]), new RegExp(`^.+_[A-Za-z0-9_-]{8}\\.jpg$`));
    assert.equal(path.dirname(added[0]), folder);
    assert.ok(path.basename(added[0]).startsWith(name.replace(/[/\\:*?"<>|]/g, '_').replace(/^\.+/, '')));
  });

  it('add_asset_preview_bytes writes a 2000x2000 baseline JPEG that the asset protocol serves', async () => {
    const { id, name, folder } = assetWithPictures(2);
    const png = solidPng(3000, 2000, [200, 40, 40]);
    const before = (await invoke('get_asset_previews', { assetId: id })).ok;
    const answer = await invoke('add_asset_preview_bytes', { assetId: id, imageData: Array.from(png) });
    assert.ok(answer.ok, JSON.stringify(answer));
    const added = answer.ok.filter((p) => !before.includes(p));
    assert.equal(added.length, 1);
    assert.equal(path.dirname(added[0]), folder);
    assert.match(path.basename(added[0]), /_[A-Za-z0-9_-]{8}\.jpg$/);
    assert.ok(path.basename(added[0]).length > 13, name);
    const res = await app.fetchAsset(added[0]);
    assert.equal(res.status, 200);
    const bytes = Buffer.from(await res.arrayBuffer());
    assert.deepEqual([...bytes.subarray(0, 2)], [0xff, 0xd8]);
    const frame = jpegFrame(bytes);
    assert.ok(frame.markers.includes(0xc0), 'a baseline frame');
    assert.ok(!frame.markers.includes(0xc2), 'not progressive');
    assert.deepEqual(frame.size, [2000, 2000]);
  });

  it('delete_asset_preview refuses a path outside the asset folder and keeps the file', async () => {
    const { id, folder } = assetWithPictures();
    const outside = path.join(app.root, 'outside.jpg');
    copyFileSync(
      path.join(
        folder,
        readdirSync(folder).find((f) => /\.(jpe?g|png|webp)$/i.test(f)),
      ),
      outside,
    );
    const answer = await invoke('delete_asset_preview', { assetId: id, previewPath: outside });
    assert.deepEqual(answer, { err: `Preview file does not belong to asset ${id}` });
    assert.ok(existsSync(outside));
    const sneaky = `${folder}/${path.relative(folder, outside)}`;
    assert.ok(existsSync(sneaky));
    assert.deepEqual(await invoke('delete_asset_preview', { assetId: id, previewPath: sneaky }), {
      err: `Preview file does not belong to asset ${id}`,
    });
    assert.ok(existsSync(outside));
  });

  it('open_image_file_dialog sends the page to its own file input', async () => {
    assert.deepEqual(await invoke('open_image_file_dialog'), {
      err: 'File dialog not available here: choose the file in the page',
    });
  });
});
