// Registering a project folder through the loopback door stamps the project id into its
// `.uproject`, keeping the editor's tab-indented layout and a backup of the previous content.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { generatedProjects } from './fixture.mjs';

const original = [
  '{',
  '\t"FileVersion": 3,',
  '\t"EngineAssociation": "5.3",',
  '\t"Category": "",',
  '\t"Modules": [',
  '\t\t{',
  '\t\t\t"Name": "Generated",',
  '\t\t\t"Type": "Runtime"',
  '\t\t}',
  '\t]',
  '}',
  '',
].join('\n');

describe('project registration through the loopback door', () => {
  const app = generatedProjects();
  const { invoke } = app;

  it('answers the row id and stamps the id into the project file with a backup', async () => {
    const folder = path.join(app.root, 'Projects', 'Generated');
    mkdirSync(folder, { recursive: true });
    const uproject = path.join(folder, 'Generated.uproject');
    writeFileSync(uproject, original);

    const args = { projectPath: uproject, projectName: 'Generated', engineVersion: '5.3' };
    const first = await invoke('upsert_project_in_db', args);
    assert.ok(Number.isInteger(first.ok), JSON.stringify(first));

    const stamped = readFileSync(uproject, 'utf8');
    const id = JSON.parse(stamped).Orlix?.ProjectId;
    assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(stamped, original.replace(/\n}\n$/, `,\n\t"Orlix": {\n\t\t"ProjectId": "${id}"\n\t}\n}\n`));

    const backups = path.join(app.dataDir, 'Orlix', 'uproject-backups');
    const names = readdirSync(backups);
    assert.equal(names.length, 1);
    assert.match(names[0], /^Generated_[0-9a-f]{1,16}\.uproject\.bak$/);
    assert.equal(readFileSync(path.join(backups, names[0]), 'utf8'), original);

    // The same place again: the same row, the file left as it is.
    assert.deepEqual(await invoke('upsert_project_in_db', args), first);
    assert.equal(readFileSync(uproject, 'utf8'), stamped);
  });

  it('refuses a path that is not a project file', async () => {
    const other = path.join(app.root, 'notes.txt');
    writeFileSync(other, '{}');
    const answer = await invoke('upsert_project_in_db', { projectPath: other, projectName: 'Notes' });
    assert.deepEqual(answer, { err: `Not a .uproject file: ${other}` });
    assert.equal(readFileSync(other, 'utf8'), '{}');
  });
});
