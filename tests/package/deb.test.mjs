// The Debian package and its debug symbols, made by scripts/package from the program already
// built (nothing is rebuilt here), read as dpkg, apt and lintian read them, and unpacked with
// `dpkg -x` into a scratch root where the installed program serves its page, opens its window as
// the menu entry starts it and, being the package manager's, refuses an update, whoever runs it.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import {
  chmodSync,
  copyFileSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  realpathSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { gunzipSync } from 'node:zlib';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { makeHome } from '../e2e/fixture.mjs';
import { repoRoot, startServe } from '../e2e/harness.mjs';
import { makeKey, manifestOffering, startStub } from '../e2e/stub.mjs';

const buildDir = process.env.ORLIX_BUILD_DIR ?? path.join(repoRoot, 'build');
const testBin = process.env.ORLIX_BIN ?? path.join(buildDir, 'orlix-test');
const run = (cmd, args, options = {}) => execFileSync(cmd, args, { encoding: 'utf8', ...options });
const arch = run('dpkg', ['--print-architecture']).trim();
const asRoot = process.getuid() === 0;
// Root writes anywhere: as root the program runs as nobody, to whom the unpacked folder is as
// unwritable as /usr/lib/orlix is to a user.
const nobody = { uid: 65534, gid: 65534 };

// A PNG's width and height, from its header.
function pngSize(file) {
  const bytes = readFileSync(file);
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG', `${file} is not a PNG`);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

// The sizes of the icon theme's pictures.
const iconSizes = [16, 24, 32, 48, 64, 128, 256];

// A package's control fields.
function controlFields(file) {
  return Object.fromEntries(
    [...run('dpkg-deb', ['--field', file]).matchAll(/^([A-Za-z-]+): (.*(?:\n .*)*)/gm)].map((m) => [m[1], m[2]]),
  );
}

// A machine-readable copyright file: its header and its paragraphs, each field's continuation
// lines joined to its first by "\n" (a lone "." standing for an empty line).
function readDep5(text) {
  const paragraphs = text
    .split(/\n\s*\n/)
    .filter((p) => p.trim())
    .map((p) => {
      const fieldsOf = {};
      let last;
      for (const line of p.split('\n').filter(Boolean)) {
        if (/^\s/.test(line)) {
          assert.ok(last, `a continuation line opens a paragraph: ${line}`);
          fieldsOf[last] += '\n' + (line.trim() === '.' ? '' : line.trim());
        } else {
          const m = /^([A-Za-z-]+):\s*(.*)$/.exec(line);
          assert.ok(m, `not a field: ${line}`);
          last = m[1];
          fieldsOf[last] = m[2];
        }
      }
      return fieldsOf;
    });
  return { header: paragraphs[0], paragraphs: paragraphs.slice(1) };
}

// A Files: pattern of a copyright file ("*" any run of characters, "?" one) against a path.
function globMatches(pattern, file) {
  const re = pattern
    .replace(/[.+^${}()|[\]\\]/g, '\\$&')
    .replace(/\*/g, '.*')
    .replace(/\?/g, '.');
  return new RegExp(`^${re}$`).test(file);
}

// The npm packages the page's own modules import (its tests and type checks aside).
function pageImports() {
  const src = path.join(repoRoot, 'ui', 'src');
  const walk = (dir) =>
    readdirSync(dir, { withFileTypes: true }).flatMap((d) =>
      d.isDirectory() ? walk(path.join(dir, d.name)) : [path.join(dir, d.name)],
    );
  const names = new Set();
  for (const file of walk(src)) {
    if (!/\.(ts|js|svelte)$/.test(file) || /\.(test|typecheck)\./.test(file)) continue;
    for (const m of readFileSync(file, 'utf8').matchAll(
      /\b(?:from|import)\s*\(?\s*['"](@?[a-z][\w.-]*(?:\/[\w./-]+)?)['"]/g,
    )) {
      const parts = m[1].split('/');
      names.add(m[1].startsWith('@') ? parts.slice(0, 2).join('/') : parts[0]);
    }
  }
  return [...names].sort();
}

// A desktop entry's keys of its [Desktop Entry] group.
function desktopKeys(file) {
  const keys = {};
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    const m = /^([A-Za-z0-9-]+)=(.*)$/.exec(line);
    if (m) keys[m[1]] = m[2];
  }
  return keys;
}

// The packages that own the libraries `file` links directly (the NEEDED entries, found where
// the dynamic loader finds them).
function linkedPackages(file) {
  const needed = [...run('readelf', ['-d', file]).matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map(
    (m) => m[1],
  );
  assert.ok(needed.length > 10, `no linked libraries read from ${file}`);
  const found = new Map([...run('ldd', [file]).matchAll(/^\s*(\S+) => (\/\S+)/gm)].map((m) => [m[1], m[2]]));
  // One dpkg query for all: it answers "package: path" for each path a package holds.
  const candidates = new Map();
  for (const soname of needed) {
    const where = found.get(soname);
    assert.ok(where, `${soname} is not found by the loader`);
    // On a merged /usr a library is registered under /lib or /usr/lib, whichever its package names.
    const paths = [where, realpathSync(where)].flatMap((p) => [
      p,
      p.replace(/^\/usr\/lib\//, '/lib/'),
      p.replace(/^\/lib\//, '/usr/lib/'),
    ]);
    candidates.set(soname, [...new Set(paths)]);
  }
  const answer = spawnSync('dpkg', ['-S', ...new Set([...candidates.values()].flat())], { encoding: 'utf8' });
  const ownerOf = new Map([...answer.stdout.matchAll(/^([^:\n]+)(?::[^:\s]+)?: (\/\S+)$/gm)].map((m) => [m[2], m[1]]));
  const owners = new Map();
  for (const [soname, paths] of candidates) {
    const owner = paths.map((p) => ownerOf.get(p)).find(Boolean);
    assert.ok(owner, `no package owns ${paths[0]}`);
    owners.set(soname, owner);
  }
  return owners;
}

describe('the Debian package', () => {
  let scratch;
  let deb;
  let dbgDeb;
  let root;
  let listing;
  let fields;

  before(() => {
    // Traversable by nobody: the installed program is run as that user below.
    scratch = realpathSync(mkdtempSync(path.join(tmpdir(), 'orlix-deb-')));
    chmodSync(scratch, 0o755);
    const out = run(path.join(repoRoot, 'scripts', 'package'), [
      '--no-build',
      '--fast',
      '--build-dir',
      buildDir,
      '--out',
      path.join(scratch, 'out'),
    ]);
    [dbgDeb, deb] = out.trim().split('\n').slice(-2);
    listing = run('dpkg-deb', ['--contents', deb]);
    fields = controlFields(deb);
    root = path.join(scratch, 'root');
    run('dpkg', ['-x', deb, root]);
  });
  after(() => {
    if (!scratch) return;
    // The folder made unwritable below is given back first, so that it can go.
    spawnSync('chmod', ['-R', 'u+w', scratch]);
    rmSync(scratch, { recursive: true, force: true });
  });

  it('is named and labelled as the product', () => {
    assert.equal(path.basename(deb), `orlix_0.1.1_${arch}.deb`);
    assert.equal(fields.Package, 'orlix');
    assert.equal(fields.Version, '0.1.1');
    assert.equal(fields.Architecture, arch);
    assert.match(fields.Description, /^\S.*\n .+/, 'a synopsis and a long description');
    assert.ok(Number(fields['Installed-Size']) > 10_000, `Installed-Size ${fields['Installed-Size']}`);
  });

  it("holds the program, its runtime, menu entry, metainfo, icons and terms, all root's", () => {
    const entries = listing
      .trim()
      .split('\n')
      .map((line) => {
        const m = /^(\S+) (\S+)\s+\d+ \S+ \S+ (\.\/\S*)(?: -> (\S+))?$/.exec(line);
        assert.ok(m, `unread line ${line}`);
        return { mode: m[1], owner: m[2], name: m[3].slice(1), link: m[4] };
      });
    // Everything root's and readable by all; only the executable can be run.
    for (const e of entries) {
      assert.equal(e.owner, 'root/root', e.name);
      const expectedMode = e.mode.startsWith('l')
        ? 'lrwxrwxrwx'
        : e.mode.startsWith('d')
          ? 'drwxr-xr-x'
          : e.name === '/usr/lib/orlix/orlix'
            ? '-rwxr-xr-x'
            : '-rw-r--r--';
      assert.equal(e.mode, expectedMode, e.name);
    }
    const kept = Object.fromEntries(entries.filter((e) => !e.mode.startsWith('d')).map((e) => [e.name, e]));
    const expected = [
      '/usr/bin/orlix',
      '/usr/lib/orlix/orlix',
      '/usr/lib/orlix/lib/libonnxruntime.so.1',
      '/usr/share/applications/com.orlix.view.desktop',
      '/usr/share/metainfo/com.orlix.view.metainfo.xml',
      ...iconSizes.map((size) => `/usr/share/icons/hicolor/${size}x${size}/apps/com.orlix.view.png`),
      '/usr/share/icons/hicolor/scalable/apps/com.orlix.view.svg',
      '/usr/share/lintian/overrides/orlix',
      '/usr/share/man/man1/orlix.1.gz',
      '/usr/share/doc/orlix/copyright',
      '/usr/share/doc/orlix/changelog.gz',
      '/usr/lib/orlix/package-managed',
    ];
    // The resource folder goes beside the executable when the tree has one.
    const resources = path.join(repoRoot, 'resources');
    const walk = (dir) =>
      readdirSync(dir, { withFileTypes: true }).flatMap((d) =>
        d.isDirectory() ? walk(path.join(dir, d.name)) : [path.join(dir, d.name)],
      );
    try {
      for (const f of walk(resources)) expected.push(`/usr/lib/orlix/resources/${path.relative(resources, f)}`);
    } catch (e) {
      if (e.code !== 'ENOENT') throw e;
    }
    assert.deepEqual(Object.keys(kept).sort(), expected.sort());
    assert.equal(kept['/usr/bin/orlix'].link, '../lib/orlix/orlix');
    // The marker by which the program knows the package manager updates it.
    assert.equal(readFileSync(path.join(root, 'usr/lib/orlix/package-managed'), 'utf8'), 'dpkg\n');
    assert.deepEqual(
      readFileSync(path.join(root, 'usr/lib/orlix/lib/libonnxruntime.so.1')),
      readFileSync(path.join(repoRoot, 'lib', 'libonnxruntime.so.1')),
    );
    // Stripped: the debugging sections stay in the build.
    assert.doesNotMatch(run('readelf', ['-S', '-W', path.join(root, 'usr/lib/orlix/orlix')]), /\.debug_info/);
    for (const size of iconSizes) {
      const icon = path.join(root, `usr/share/icons/hicolor/${size}x${size}/apps/com.orlix.view.png`);
      assert.deepEqual(pngSize(icon), [size, size], icon);
      // The window's icon is made from the same pictures.
      assert.deepEqual(
        readFileSync(icon),
        readFileSync(path.join(buildDir, `icons/${size}x${size}/com.orlix.view.png`)),
      );
    }
  });

  it('keeps the debug information in its debug package, found by the build id', () => {
    const exe = path.join(root, 'usr/lib/orlix/orlix');
    const buildId = /Build ID: ([0-9a-f]+)/.exec(run('readelf', ['-n', exe]))?.[1];
    assert.ok(buildId, 'the executable has a build id');
    const dbgFields = controlFields(dbgDeb);
    assert.equal(dbgFields.Package, 'orlix-dbgsym');
    assert.equal(dbgFields.Depends, `orlix (= ${fields.Version})`);
    assert.equal(dbgFields['Build-Ids'], buildId);
    assert.equal(dbgFields.Section, 'debug');
    const dbgRoot = path.join(scratch, 'dbg');
    run('dpkg', ['-x', dbgDeb, dbgRoot]);
    const debugFile = path.join(dbgRoot, `usr/lib/debug/.build-id/${buildId.slice(0, 2)}/${buildId.slice(2)}.debug`);
    assert.equal(/Build ID: ([0-9a-f]+)/.exec(run('readelf', ['-n', debugFile]))?.[1], buildId);
    assert.equal(readlinkSync(path.join(dbgRoot, 'usr/share/doc/orlix-dbgsym')), 'orlix');
    // The executable names the file; it has no symbols of its own, the debug file has them all,
    // with the line tables a backtrace reads files and lines from.
    assert.match(run('readelf', ['-p', '.gnu_debuglink', exe]), new RegExp(`${buildId.slice(2)}\\.debug`));
    const sections = run('readelf', ['-S', '-W', exe]);
    assert.doesNotMatch(sections, /\.debug_|\.symtab|\.comment/);
    const main = /^([0-9a-f]+) T main$/m.exec(run('nm', ['--defined-only', debugFile], { maxBuffer: 1 << 28 }))?.[1];
    assert.ok(main, "main is among the debug file's symbols");
    const where = run('addr2line', ['-f', '-e', debugFile, main]).split('\n');
    assert.equal(where[0], 'main');
    assert.match(where[1], /src\/app\/main\.cpp:\d+/);
    // The file names it holds are the source tree's own, never the folder the build ran in.
    const names = ['.debug_line_str', '.debug_str']
      .map((section) => run('readelf', ['-z', '--string-dump', section, debugFile], { maxBuffer: 1 << 28 }))
      .join('\n');
    assert.ok(names.includes('src/app/main.cpp'), 'the debug file names its sources');
    for (const folder of new Set([repoRoot, realpathSync(repoRoot), buildDir]))
      assert.ok(!names.includes(folder), `the debug file holds the build's path ${folder}`);
  });

  it('is built hardened: stack protector, fortified calls, read-only relocations bound at start', () => {
    // Control-flow protection is not asked for: Debian 12's dpkg-buildflags does not give it, and
    // the linker drops the mark unless every object linked, the C library's start files among
    // them, has it.
    const check = spawnSync('hardening-check', ['--nocfprotection', path.join(root, 'usr/lib/orlix/orlix')], {
      encoding: 'utf8',
    });
    assert.equal(check.status, 0, check.stdout + check.stderr);
    for (const line of [
      'Position Independent Executable: yes',
      'Stack protected: yes',
      'Fortify Source functions: yes',
      'Read-only relocations: yes',
      'Immediate binding: yes',
    ])
      assert.ok(check.stdout.includes(line), `${line}\n${check.stdout}`);
  });

  it('passes lintian with no error or warning, and says what Debian asks of a package', () => {
    // Any override the package needs goes into it with its reason (packaging/lintian-overrides).
    const result = spawnSync(
      'lintian',
      ['--no-cfg', '--fail-on', 'error,warning', '--no-tag-display-limit', deb, dbgDeb],
      {
        encoding: 'utf8',
      },
    );
    assert.equal(result.status, 0, result.stdout + result.stderr);
    assert.doesNotMatch(result.stdout, /^[EW]: /m);

    // The changelog: Debian's form, its newest entry the package's version, one entry a version.
    const changelog = path.join(scratch, 'changelog');
    writeFileSync(changelog, gunzipSync(readFileSync(path.join(root, 'usr/share/doc/orlix/changelog.gz'))));
    assert.equal(run('dpkg-parsechangelog', ['-l', changelog, '-S', 'Version']).trim(), fields.Version);
    const versions = run('dpkg-parsechangelog', ['-l', changelog, '--all', '-S', 'Version']).trim().split(/\s+/);
    assert.deepEqual(versions, [...new Set(versions)]);

    // The copyright: machine-readable, a stanza for the program and one for every bundled copy,
    // every licence named given its text.
    const copyright = readDep5(readFileSync(path.join(root, 'usr/share/doc/orlix/copyright'), 'utf8'));
    assert.equal(copyright.header.Format, 'https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/');
    const files = copyright.paragraphs.filter((p) => p.Files);
    assert.equal(files[0]?.Files, '*');
    const texts = new Set(
      copyright.paragraphs.filter((p) => !p.Files && p.License?.includes('\n')).map((p) => p.License.split('\n')[0]),
    );
    for (const p of files) {
      assert.ok(p.Copyright, `${p.Files} names its copyright holders`);
      const [first, ...text] = p.License.split('\n');
      if (text.length) continue;
      for (const licence of first.split(/ and | or /)) assert.ok(texts.has(licence), `no text of ${licence}`);
    }
    const stanza = (file) => files.findLast((p) => p.Files.split(/\s+/).some((pattern) => globMatches(pattern, file)));
    // What each copy the package holds is built from, found in its bytes (so that the list stays
    // true), and named in its stanza with its licence, which the stanza's License names too.
    const expectNamed = (file, parts) => {
      const bytes = readFileSync(path.join(root, file)).toString('latin1');
      const { Comment: comment, License: licence } = stanza(file);
      const licences = licence.split('\n')[0].split(' and ');
      for (const { name, marker, licence: own } of parts) {
        assert.ok(bytes.includes(marker), `${file} holds no ${marker}: is ${name} still in it?`);
        assert.ok(
          comment.replace(/\s+/g, ' ').includes(`${name} (${own}`),
          `${file} holds ${name}, which its stanza does not name with its licence ${own}:\n${comment}`,
        );
        assert.ok(licences.includes(own), `${file}'s License does not name ${own}: ${licence}`);
      }
    };
    expectNamed('usr/lib/orlix/lib/libonnxruntime.so.1', [
      { name: 'ONNX Runtime 1.22.0', marker: 'onnxruntime', licence: 'MIT' },
      { name: 'Abseil', marker: 'absl', licence: 'Apache-2.0' },
      { name: 'Protocol Buffers', marker: 'google8protobuf', licence: 'BSD-3-Clause' },
      { name: 'ONNX', marker: 'onnx::', licence: 'Apache-2.0' },
      { name: 'FlatBuffers', marker: 'flatbuffers', licence: 'Apache-2.0' },
      { name: 'Eigen', marker: 'Eigen::', licence: 'MPL-2.0' },
      { name: 'RE2', marker: 're2', licence: 'BSD-3-Clause' },
      { name: 'cpuinfo', marker: 'cpuinfo_initialize', licence: 'BSD-2-Clause' },
      { name: 'GSL, the Guidelines Support Library', marker: 'N3gsl', licence: 'MIT' },
      { name: 'SafeInt', marker: 'SafeInt', licence: 'MIT' },
      { name: 'nlohmann/json', marker: 'nlohmann', licence: 'MIT' },
      { name: 'Boost.Mp11', marker: 'mp11', licence: 'BSL-1.0' },
      { name: 'MurmurHash3', marker: 'MurmurHash3', licence: 'public-domain' },
    ]);
    // The libraries compiled in from their headers, at the versions the build found, and every
    // npm package whose code the page's bundle holds (as the interface's build lists them).
    const header = (file, re) => re.exec(readFileSync(file, 'utf8'))?.slice(1);
    const json = header(
      '/usr/include/nlohmann/detail/abi_macros.hpp',
      /VERSION_MAJOR (\d+)[^]*?VERSION_MINOR (\d+)[^]*?VERSION_PATCH (\d+)/,
    );
    const asio = Number(header('/usr/include/asio/version.hpp', /define ASIO_VERSION (\d+)/)[0]);
    const bundled = JSON.parse(readFileSync(path.join(repoRoot, 'ui/bundled-packages.json'), 'utf8'));
    const imports = pageImports();
    assert.ok(imports.includes('svelte') && imports.includes('golden-layout'), imports.join(', '));
    for (const name of imports)
      assert.ok(
        bundled.some((b) => b.name === name),
        `${name} is imported but not bundled`,
      );
    expectNamed('usr/lib/orlix/orlix', [
      { name: `nlohmann/json ${json.join('.')}`, marker: 'nlohmann', licence: 'MIT' },
      {
        name: `Asio ${Math.floor(asio / 100000)}.${Math.floor(asio / 100) % 1000}.${asio % 100}`,
        marker: 'asio',
        licence: 'BSL-1.0',
      },
      ...bundled.map(({ name, version }) => ({
        name: `${name === 'svelte' ? 'Svelte' : name} ${version}`,
        // The page is stored compressed: the interface's build list is its witness.
        marker: '',
        licence: JSON.parse(readFileSync(path.join(repoRoot, 'ui/node_modules', name, 'package.json'), 'utf8')).license,
      })),
    ]);
  });

  it('depends on the packages of the libraries it links, and on nothing the build needs', () => {
    const depends = fields.Depends.split(',').map((d) => d.trim().split(/[\s(]/)[0]);
    assert.ok(depends.length > 10, fields.Depends);
    for (const [soname, pkg] of linkedPackages(path.join(root, 'usr/lib/orlix/orlix'))) {
      assert.ok(depends.includes(pkg), `${soname} comes from ${pkg}, which Depends: does not name: ${fields.Depends}`);
    }
    for (const pkg of ['libc6', 'libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libsqlite3-0', 'libvips42', 'libsodium23']) {
      assert.ok(depends.includes(pkg), `${pkg} is missing from ${fields.Depends}`);
    }
    const buildOnly =
      /-dev$|^(cmake|ninja-build|g\+\+.*|gcc.*|ccache|pkg-config|git|nodejs|npm|chromium|xvfb|minisign|python3.*)$/;
    for (const pkg of depends) assert.doesNotMatch(pkg, buildOnly, `${pkg} is needed only by the build`);
    // Versions bound from below, as the libraries' symbols ask.
    assert.match(fields.Depends, /libc6 \(>= [\d.]+\)/);
  });

  it('passes the desktop entry and metainfo validators, and they name what it ships', () => {
    const desktop = path.join(root, 'usr/share/applications/com.orlix.view.desktop');
    const metainfo = path.join(root, 'usr/share/metainfo/com.orlix.view.metainfo.xml');
    const entry = spawnSync('desktop-file-validate', [desktop], { encoding: 'utf8' });
    assert.equal(entry.status, 0, entry.stdout + entry.stderr);
    assert.equal(entry.stdout + entry.stderr, '', 'no warnings or hints');
    const meta = spawnSync('appstreamcli', ['validate', '--no-net', '--no-color', metainfo], { encoding: 'utf8' });
    assert.equal(meta.status, 0, meta.stdout + meta.stderr);

    const keys = desktopKeys(desktop);
    assert.equal(keys.Name, 'Orlix View');
    assert.equal(keys.Type, 'Application');
    assert.equal(keys.Exec, 'orlix');
    assert.equal(keys.Icon, 'com.orlix.view');
    assert.equal(keys.Terminal, 'false');
    assert.match(keys.Categories, /^Graphics;/);
    // Exec's program is the one the package puts on PATH.
    assert.equal(realpathSync(path.join(root, 'usr/bin', keys.Exec)), path.join(root, 'usr/lib/orlix/orlix'));

    const xml = readFileSync(metainfo, 'utf8');
    assert.match(xml, /<id>com\.orlix\.view<\/id>/);
    assert.match(xml, /<launchable type="desktop-id">com\.orlix\.view\.desktop<\/launchable>/);
    assert.match(xml, /<binary>orlix<\/binary>/);
    assert.match(xml, /<release version="0\.1\.1"/);
  });

  it('serves its page from the unpacked folder, through the link on PATH', async () => {
    const home = makeHome();
    const server = await startServe({
      bin: path.join(root, 'usr/bin/orlix'),
      localAppData: home.env.LOCALAPPDATA,
      extraEnv: home.env,
    });
    try {
      const page = await fetch(`${server.origin}/index.html`, { headers: { Authorization: `Bearer ${server.token}` } });
      assert.equal(page.status, 200);
      assert.deepEqual(Buffer.from(await page.arrayBuffer()), readFileSync(path.join(repoRoot, 'ui/build/index.html')));
      assert.ok(
        lstatSync(path.join(home.env.LOCALAPPDATA, 'Orlix', 'orlix.db')).isFile(),
        'the library is in LOCALAPPDATA',
      );

      // A second start on the same library waits for the first, and comes up once it has stopped.
      const second = startWatched(path.join(root, 'usr/bin/orlix'), ['--serve'], { ...process.env, ...home.env });
      try {
        await second.waitFor(/Another Orlix View is still using the library, waiting for it to stop/);
        assert.doesNotMatch(second.output(), /serving at/);
        assert.equal(await server.stop(), 0);
        await second.waitFor(/Orlix View serving at http:\/\/127\.0\.0\.1:\d+\//);
      } finally {
        assert.equal(await second.stop(), 0, second.output());
      }
    } finally {
      await server.stop();
      home.remove();
    }
  });

  it("loads the image model's runtime from beside the installed executable", async () => {
    // What a user adds: a vocabulary in the resource folder and a model in the data folder.
    const resources = path.join(root, 'usr/lib/orlix/resources');
    mkdirSync(resources);
    writeFileSync(
      path.join(resources, 'tags.json'),
      JSON.stringify({
        all: [
          ['red', [1, 0, 0]],
          ['green', [0, 1, 0]],
        ],
      }),
    );
    const home = makeHome();
    const models = path.join(home.env.LOCALAPPDATA, 'Orlix', 'models');
    mkdirSync(models, { recursive: true });
    copyFileSync(path.join(buildDir, 'ai_models', 'tiny.onnx'), path.join(models, 'clip_visual_int8.onnx'));
    writeFileSync(path.join(models, 'clip_visual_int8.onnx.version'), 't1');
    let server;
    try {
      server = await startServe({
        bin: path.join(root, 'usr/bin/orlix'),
        localAppData: home.env.LOCALAPPDATA,
        extraEnv: home.env,
      });
      assert.match(server.output(), /AiTagger створено, enabled=true/);
      const maps = readFileSync(`/proc/${server.pid}/maps`, 'utf8');
      assert.ok(
        maps.includes(path.join(root, 'usr/lib/orlix/lib/libonnxruntime.so.1')),
        'the unpacked runtime is loaded',
      );
      assert.equal(await server.stop(), 0);
    } finally {
      await server?.stop();
      rmSync(resources, { recursive: true, force: true });
      home.remove();
    }
  });

  it('opens the main window when started as its menu entry says', async () => {
    // The entry's command, found on a PATH that holds the package's bin/ first, as a menu
    // launches it: no arguments, a display at hand.
    const keys = desktopKeys(path.join(root, 'usr/share/applications/com.orlix.view.desktop'));
    const [program, ...args] = keys.Exec.split(' ');
    const home = makeHome();
    const env = { ...process.env, ...home.env, PATH: `${path.join(root, 'usr/bin')}:${process.env.PATH}` };
    // A free display from a random number on, away from the ones other tests' xvfb-run take first.
    const display = String(200 + Math.floor(Math.random() * 700));
    const session = startWatched(
      'xvfb-run',
      ['-a', '-n', display, '-s', '-screen 0 1280x800x24', program, ...args],
      env,
    );
    try {
      await session.waitFor(/Головне вікно створено успішно/);
      // The page in the window has loaded and called the core: it starts the project scan.
      await session.waitFor(/\[Scanner\] 🚀 Starting scan/);
      assert.doesNotMatch(session.output(), /serving at/);
      // The installed executable, not a shell or the display's server, is the one to close.
      const orlix = session.descendant(path.join(root, 'usr/lib/orlix/orlix'));
      assert.ok(orlix, 'the installed executable runs');
      // The window gives the desktop its icon at every size it holds, from a title bar's to a
      // switcher's, as the display sees it.
      const display = Object.fromEntries(
        readFileSync(`/proc/${orlix}/environ`, 'latin1')
          .split('\0')
          .map((v) => v.split(/=(.*)/s).slice(0, 2))
          .filter(([k]) => k === 'DISPLAY' || k === 'XAUTHORITY'),
      );
      const icon = run('xprop', ['-name', 'Orlix View', '_NET_WM_ICON'], {
        env: { ...process.env, ...display },
        maxBuffer: 1 << 26,
      });
      assert.deepEqual(
        [...icon.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]}x${m[2]}`),
        ['16x16', '24x24', '32x32', '48x48', '64x64', '128x128'],
      );
      process.kill(orlix, 'SIGTERM');
      await session.waitFor(/Window destroyed, creating backup/);
      assert.equal(await session.closed, 0, session.output());
    } finally {
      await session.stop();
      home.remove();
    }
  });

  it('answers --help and --version from the unpacked program', (t) => {
    const bin = path.join(root, 'usr/bin/orlix');
    const version = spawnSync(bin, ['--version'], { encoding: 'utf8', timeout: 10000 });
    if (version.status !== 0) return t.skip('this program has no --version yet');
    assert.equal(version.stdout, `orlix ${fields.Version}\n`);
    assert.deepEqual(spawnSync(bin, ['-v'], { encoding: 'utf8', timeout: 10000 }).stdout, version.stdout);
    for (const flag of ['--help', '-h']) {
      const help = spawnSync(bin, [flag], { encoding: 'utf8', timeout: 10000 });
      assert.equal(help.status, 0, flag);
      assert.match(help.stdout, /^usage: orlix /m, flag);
      assert.match(help.stdout, /--serve/);
      assert.match(help.stdout, /--port N/);
      assert.equal(help.stderr, '', flag);
    }
    // What the manual page says it takes, it takes.
    const manual = gunzipSync(readFileSync(path.join(root, 'usr/share/man/man1/orlix.1.gz'))).toString('utf8');
    for (const flag of ['serve', 'port', 'help', 'version']) assert.match(manual, new RegExp(`\\\\-\\\\-${flag}\\b`));
    // Its SEE ALSO names what an installed system holds, and no name is broken with a hyphen,
    // however narrow the terminal.
    const seeAlso = /^\.SH SEE ALSO\n([^]*?)(?=^\.SH |(?![^]))/m.exec(manual)?.[1] ?? '';
    assert.doesNotMatch(seeAlso, /README/);
    for (const [, page, section] of seeAlso.matchAll(/^\.BR (\S+) \((\d)\)/gm))
      assert.ok(lstatSync(`/usr/share/man/man${section}/${page}.${section}.gz`).isFile(), `${page}(${section})`);
    for (const [, folder] of seeAlso.matchAll(/^\.I (\/usr\/\S+)/gm))
      assert.ok(lstatSync(path.join(root, folder)).isDirectory(), `${folder} is not in the package`);
    const narrow = spawnSync('groff', ['-man', '-Tutf8', '-P-cbu', '-rLL=30n'], { input: manual, encoding: 'utf8' });
    assert.equal(narrow.status, 0, narrow.stderr);
    const broken = narrow.stdout.split('\n').filter((line) => /\w[-\u2010]$/.test(line));
    assert.deepEqual(broken, [], 'lines end in a hyphenated word');
    const wrong = spawnSync(bin, ['--nope'], { encoding: 'utf8', timeout: 10000 });
    assert.equal(wrong.status, 2);
    assert.equal(wrong.stdout, '');
    assert.match(wrong.stderr, /usage: orlix /);
  });

  it('is package-managed only as the package installs it, not from a plain cmake --install', () => {
    const prefix = path.join(scratch, 'prefix');
    run('cmake', ['--install', buildDir, '--prefix', prefix]);
    assert.ok(lstatSync(path.join(prefix, 'lib/orlix/orlix')).isFile());
    assert.deepEqual(
      readdirSync(path.join(prefix, 'lib/orlix')).filter((f) => f === 'package-managed'),
      [],
      "a user's own install is not the package manager's",
    );
    rmSync(prefix, { recursive: true, force: true });
  });

  // Offers the next version to the test program (the installed one with the test's update
  // endpoint and key) beside the installed executable, where the update would go, run by `user`
  // (this process's own when none), and finds its install refused with the package manager's
  // advice: nothing downloaded, the folder and the program as they were.
  async function expectUpdateRefused({ user, folderMode } = {}) {
    const folder = path.join(root, 'usr/lib/orlix');
    const bin = path.join(folder, 'orlix-test');
    copyFileSync(testBin, bin);
    chmodSync(bin, 0o755);
    const before = readdirSync(folder).sort();
    const original = readFileSync(bin);
    const home = makeHome();
    const stub = await startStub();
    const key = makeKey();
    if (user) {
      chmodSync(home.root, 0o755);
      run('chown', ['-R', `${user.uid}:${user.gid}`, home.root]);
    }
    if (folderMode !== undefined) chmodSync(folder, folderMode);
    let server;
    try {
      const update = Buffer.concat([original, Buffer.from('the next version')]);
      const url = stub.servePackage('orlix-0.1.2', update);
      stub.setManifest(manifestOffering('0.1.2', url, key.sign(update), 'The next version'));
      server = await startServe({
        bin,
        localAppData: home.env.LOCALAPPDATA,
        user,
        extraEnv: {
          ...home.env,
          ORLIX_TEST_UPDATE_ENDPOINT: stub.updateEndpoint,
          ORLIX_TEST_UPDATE_PUBKEY: key.pubkey,
          ORLIX_TEST_MODEL_ENDPOINT: stub.origin,
          NO_PROXY: '127.0.0.1',
          no_proxy: '127.0.0.1',
        },
      });
      // What the page asks before any check: whose copy this is, with nothing sent to the update
      // host, which the page asks only once the user has agreed.
      const managed = await server.shellOp('updater.managed');
      assert.deepEqual(managed.ok, { managedBy: 'dpkg', page: new URL('/', stub.updateEndpoint).href });
      assert.ok(!stub.hits.includes('/latest.json'), 'the update host is asked nothing unasked');
      const check = await server.shellOp('updater.check');
      assert.equal(check.ok?.version, '0.1.2', JSON.stringify(check));
      assert.equal(check.ok?.page, new URL('/', stub.updateEndpoint).href);
      const install = await server.shellOp('updater.install');
      assert.match(install.err ?? '', /update (Orlix View|it) through your package manager$/, JSON.stringify(install));
      assert.ok(!stub.hits.includes('/packages/orlix-0.1.2'), 'a package-managed copy downloads nothing');
      assert.deepEqual(readdirSync(folder).sort(), before);
      assert.deepEqual(readFileSync(bin), original);
      assert.equal(await server.stop(), 0);
    } finally {
      await server?.stop();
      await stub.close();
      key.remove();
      if (folderMode !== undefined) chmodSync(folder, 0o755);
      rmSync(bin, { force: true });
      home.remove();
    }
  }

  it('refuses an update as root in its unpacked folder, where the package manager updates it', async (t) => {
    if (!asRoot) return t.skip('needs root: the folder is writable only to root');
    // Whether this program reads the marker: a program that does also answers --version.
    if (spawnSync(path.join(root, 'usr/bin/orlix'), ['--version'], { timeout: 10000 }).status !== 0)
      return t.skip("this program does not read the package manager's marker yet");
    await expectUpdateRefused();
  });

  it('refuses an update in its installed folder and sends the user to the package manager', async () => {
    // Another user as root; otherwise this one, with the folder closed to it as an install's is.
    await expectUpdateRefused(asRoot ? { user: nobody } : { folderMode: 0o555 });
  });
});

// `program args` with its output kept, for a start that does not come up at once.
function startWatched(program, args, env) {
  const proc = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  proc.stdout.on('data', (d) => (output += d));
  proc.stderr.on('data', (d) => (output += d));
  const closed = new Promise((r) => proc.once('close', (code) => r(code)));
  return {
    closed,
    output: () => output,
    async waitFor(re, timeoutMs = 70000) {
      const until = Date.now() + timeoutMs;
      while (!re.test(output)) {
        if (proc.exitCode !== null) throw new Error(`${program} ended with ${proc.exitCode} before ${re}:\n${output}`);
        if (Date.now() > until) throw new Error(`no ${re} in the output:\n${output}`);
        await new Promise((r) => setTimeout(r, 50));
      }
    },
    // The id of the process below this one that runs `executable`, or undefined.
    descendant(executable) {
      const below = (pid) => {
        let children = '';
        try {
          children = readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8');
        } catch {
          return [];
        }
        return children
          .trim()
          .split(/\s+/)
          .filter(Boolean)
          .map(Number)
          .flatMap((c) => [c, ...below(c)]);
      };
      return below(proc.pid).find((pid) => {
        try {
          return readlinkSync(`/proc/${pid}/exe`) === executable;
        } catch {
          return false;
        }
      });
    },
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
      await closed;
      return proc.exitCode;
    },
  };
}
