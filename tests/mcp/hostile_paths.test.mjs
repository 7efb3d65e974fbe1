// Project paths an agent must not use, through the official client over
// stdio, with the editor under an address-space limit: each is refused as
// a tool error that names 'path', nothing is written or replaced, and the
// server goes on serving. A relative name lands in the home folder (never
// the program's own folder), and a folder of the setting
// mcp.project_folders is open to agents besides the home folder.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { callTool, connectEditor, editorEnv, memoryLimit, quorvelPath } from './editor.mjs';

// Far above what the editor needs, far below what reading a device would take.
const ADDRESS_SPACE = 3 * 1024 ** 3;
const CAP = 512 * 1024 * 1024;
let client;
let log;
let env;
let home;
let outside;   // a folder beside the home folder
let extra;     // another one, listed in the setting

before(async () => {
  env = editorEnv();
  home = env.HOME;
  outside = fs.mkdtempSync(path.join(os.tmpdir(), 'mcp-outside-'));
  extra = fs.mkdtempSync(path.join(os.tmpdir(), 'mcp-extra-'));
  const shipped = path.join(process.env.QUORVEL_SOURCE_DIR, 'Quorvel/config/project_configuration/app.config.json');
  const settings = JSON.parse(fs.readFileSync(shipped, 'utf8'));
  settings.mcp = { project_folders: [extra, 'relative/ignored', 17] };
  fs.mkdirSync(env.QUORVEL_SETTINGS_DIR, { recursive: true });
  fs.writeFileSync(path.join(env.QUORVEL_SETTINGS_DIR, 'app.config.json'), JSON.stringify(settings, null, 2));

  fs.writeFileSync(path.join(outside, 'existing.qvl'), 'keep me');
  fs.mkdirSync(path.join(outside, 'folder'));
  fs.symlinkSync(path.join(outside, 'folder'), path.join(home, 'link-out'));
  fs.symlinkSync(path.join(outside, 'existing.qvl'), path.join(home, 'linked.qvl'));
  fs.symlinkSync('/dev/zero', path.join(home, 'zero.qvl'));
  fs.symlinkSync('/dev/urandom', path.join(home, 'urandom.qvl'));
  execFileSync('mkfifo', [path.join(home, 'pipe.qvl')]);
  // One byte over the cap, without the disk space.
  fs.writeFileSync(path.join(home, 'huge.qvl'), '');
  fs.truncateSync(path.join(home, 'huge.qvl'), CAP + 1);

  ({ client, log } = await connectEditor(env, memoryLimit(env, ADDRESS_SPACE)));
});

after(async () => {
  await client?.close();
});

const call = (name, args) => callTool(client, name, args);

// The entries of `folder` that `keep` selects, with their sizes, for
// before-and-after checks (below it too when `deep`).
function listing(folder, { deep = false, keep = () => true } = {}) {
  const out = {};
  for (const entry of fs.readdirSync(folder, { recursive: deep })) {
    if (!keep(entry)) continue;
    const stat = fs.lstatSync(path.join(folder, entry));
    out[entry] = stat.isFile() ? stat.size : stat.isSymbolicLink() ? 'link' : 'other';
  }
  return out;
}

// What the editor keeps in the home folder of its own (settings, caches)
// changes while it runs; the agent's files are the others.
const agentFiles = (entry) => entry !== 'settings' && !entry.startsWith('.');
const projectFiles = (entry) => entry.endsWith('.qvl');

test('hostile project paths are refused by name, and nothing is written', async () => {
  const bin = path.dirname(quorvelPath());
  const escape = `escape-${process.pid}.qvl`;
  // [tool, path, words of the error]
  const cases = [
    ['save_project', path.join(outside, 'new.qvl'), 'outside the folders'],
    ['save_project', path.join(outside, 'existing.qvl'), 'outside the folders'],
    ['save_project', `${home}/../${escape}`, 'outside the folders'],
    ['save_project', `../../${escape}`, 'outside the projects folder'],
    ['save_project', path.join(home, 'link-out', 'p.qvl'), 'outside the folders'],
    ['save_project', path.join(home, 'linked.qvl'), 'outside the folders'],
    ['save_project', `${home}/cut\u0000.qvl`, 'control character (U+0000'],
    ['save_project', `${home}/tab\u0009.qvl`, 'control character (U+0009'],
    ['save_project', '~/x.qvl', 'folder that does not exist'],
    ['save_project', path.join(home, 'new', 'sub', 'p.qvl'), 'folder that does not exist'],
    ['save_project', path.join(home, 'notes.txt'), 'must name a project file'],
    ['save_project', path.join(home, 'pipe.qvl'), 'not a regular file'],
    ['load_project', '/etc/passwd\u0000.qvl', 'control character (U+0000'],
    ['load_project', '/etc/passwd', 'must name a project file'],
    ['load_project', '/dev/zero', 'must name a project file'],
    ['load_project', path.join(outside, 'existing.qvl'), 'outside the folders'],
    ['load_project', path.join(home, 'linked.qvl'), 'outside the folders'],
    ['load_project', path.join(home, 'zero.qvl'), 'outside the folders'],
    ['load_project', path.join(home, 'urandom.qvl'), 'outside the folders'],
    ['load_project', path.join(home, 'pipe.qvl'), 'is a named pipe'],
    ['load_project', path.join(home, 'huge.qvl'), `holds ${CAP + 1} bytes`],
  ];
  const homeBefore = listing(home, { keep: agentFiles });
  const outsideBefore = listing(outside, { deep: true });
  const binBefore = listing(bin, { keep: projectFiles });
  assert.equal((await call('clear_workspace')).value.success, true);
  const nodesBefore = (await call('list_canvas_nodes')).value.nodes;
  for (const [tool, where, words] of cases) {
    const { isError, value } = await call(tool, { path: where });
    const label = `${tool} ${JSON.stringify(where)}: ${JSON.stringify(value)}`;
    assert.equal(isError, true, label);
    assert.equal(value.success, false, label);
    assert.ok(value.error.includes(words), label);
    if (!value.error.startsWith('Error saving') && !value.error.startsWith('Project file')) {
      assert.ok(value.error.includes("'path'"), label);
    }
  }
  assert.deepEqual(listing(home, { keep: agentFiles }), homeBefore);
  assert.deepEqual(listing(outside, { deep: true }), outsideBefore);
  assert.deepEqual(listing(bin, { keep: projectFiles }), binBefore);
  assert.equal(fs.readFileSync(path.join(outside, 'existing.qvl'), 'utf8'), 'keep me');
  assert.equal(fs.existsSync(path.join(os.tmpdir(), escape)), false);
  // The workspace is as it was, and the server answers.
  assert.deepEqual((await call('list_canvas_nodes')).value.nodes, nodesBefore);
  assert.deepEqual(await client.ping(), {});
});

test('a relative name lands in the home folder, and a listed folder is open', async () => {
  const bin = path.dirname(quorvelPath());
  const saved = await call('save_project', { path: 'relative.qvl' });
  assert.equal(saved.isError, false, JSON.stringify(saved.value));
  assert.equal(fs.statSync(path.join(home, 'relative.qvl')).isFile(), true);
  assert.equal(fs.existsSync(path.join(bin, 'relative.qvl')), false);
  assert.equal(fs.existsSync(path.join(process.cwd(), 'relative.qvl')), false);
  assert.equal((await call('load_project', { path: 'relative.qvl' })).isError, false);

  const listed = path.join(extra, 'shared.qvl');
  assert.equal((await call('save_project', { path: listed })).isError, false);
  assert.equal(fs.statSync(listed).isFile(), true);
  const loaded = await call('load_project', { path: listed });
  assert.equal(loaded.isError, false, JSON.stringify(loaded.value));
  assert.match(log.text, /\[MCP\]/);
});
