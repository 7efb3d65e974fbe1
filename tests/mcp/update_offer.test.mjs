// `quorvel --mcp` while the fake web service offers an update at once, offscreen
// and on a display of its own: the server answers `initialize` and a tool call,
// the offer is a line on standard error and no dialog opens; SIGTERM, and the end
// of its input, end the program with status 0.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import { editorEnv, quorvelPath } from './editor.mjs';

let fake;
let fakeUrl;
const displays = [];

// A line of a child's output that matches, once it comes.
function lineMatching(stream, pattern, timeout, describe) {
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`no line matching ${pattern}; got:\n${describe()}`)), timeout);
    stream.on('data', (chunk) => {
      seen += chunk;
      const found = seen.split('\n').find((line) => pattern.test(line));
      if (found !== undefined) {
        clearTimeout(timer);
        resolve(found);
      }
    });
  });
}

// Resolves once `check` holds, polling.
async function until(check, timeout, describe) {
  const end = Date.now() + timeout;
  while (!check()) {
    if (Date.now() > end) throw new Error(`gave up waiting; got:\n${describe()}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

before(async () => {
  const script = path.join(process.env.QUORVEL_SOURCE_DIR, 'tests', 'fakes', 'fake_web_service.py');
  fake = spawn('/usr/bin/python3', [script, '--exit-on-stdin-eof'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = (await lineMatching(fake.stdout, /^PORT \d+/, 60_000, () => '')).split(' ')[1];
  fakeUrl = `http://127.0.0.1:${port}`;
  const rule = {
    method: 'GET', path: '/updates/version.json',
    json: { version: '9999.1.0', release_notes: 'Faster starts.', download_url_linux: `${fakeUrl}/files/pkg.zip` },
  };
  const added = await fetch(`${fakeUrl}/__fake__/replies`, { method: 'POST', body: JSON.stringify(rule) });
  assert.equal(added.status, 200);
});

after(() => {
  fake?.stdin.end();
  for (const display of displays) display.kill();
});

// A private Xvfb display, ":N".
async function startDisplay() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1280x800x24'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  displays.push(server);
  const number = await lineMatching(server.stdio[3], /^\d+$/, 60_000, () => '');
  return `:${number.trim()}`;
}

// The titles of the editor's visible windows on `display`.
function editorWindows(display) {
  const env = { ...process.env, DISPLAY: display };
  let ids = [];
  try {
    ids = execFileSync('xdotool', ['search', '--onlyvisible', '--class', '^quorvel$'], { env }).toString().split(/\s+/);
  } catch {
    return [];
  }
  return ids.filter(Boolean).map((id) => {
    try {
      return execFileSync('xdotool', ['getwindowname', id], { env }).toString().trim();
    } catch {
      return null;
    }
  }).filter((name) => name !== null);
}

function startEditor(extraEnv) {
  const env = { ...editorEnv(), QUORVEL_BASE_URL: fakeUrl, ...extraEnv };
  const editor = spawn(quorvelPath(), ['--mcp'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  editor.stderrText = '';
  editor.stderr.on('data', (chunk) => { editor.stderrText += chunk; });
  editor.answers = new Map();
  editor.waiters = new Map();
  let pending = '';
  editor.stdout.on('data', (chunk) => {
    pending += chunk;
    let end;
    while ((end = pending.indexOf('\n')) >= 0) {
      const message = JSON.parse(pending.slice(0, end));
      pending = pending.slice(end + 1);
      editor.answers.set(message.id, message);
      editor.waiters.get(message.id)?.(message);
    }
  });
  editor.call = (id, method, params, timeout = 400_000) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no answer to ${method}; stderr:\n${editor.stderrText}`)), timeout);
    editor.waiters.set(id, (message) => { clearTimeout(timer); resolve(message); });
    editor.stdin.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
  });
  return editor;
}

async function servesWithTheOfferOnStandardError(editor) {
  const init = await editor.call('init', 'initialize',
    { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'update-test', version: '1' } }, 180_000);
  assert.equal(init.result.serverInfo.name, 'Harvolinde');
  editor.stdin.write(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) + '\n');
  // The offer reaches standard error, and the tools are served while and after it comes.
  const tabs = await editor.call('tabs', 'tools/call', { name: 'list_tabs', arguments: {} });
  assert.equal(tabs.result.isError, false, JSON.stringify(tabs));
  await until(() => /\[Update Available\] Quorvel 9999\.1\.0 is available/.test(editor.stderrText), 300_000,
    () => editor.stderrText);
  const state = await editor.call('state', 'tools/call', { name: 'get_workspace_state', arguments: {} });
  assert.equal(state.result.isError, false, JSON.stringify(state));
  assert.ok(!/Traceback|\[CRITICAL\]/.test(editor.stderrText), editor.stderrText.slice(-4000));
}

test('offscreen: the offer is a line on standard error, and SIGTERM ends the program', async () => {
  const editor = startEditor({});
  await servesWithTheOfferOnStandardError(editor);
  editor.kill('SIGTERM');
  const [code] = await once(editor, 'exit');
  assert.equal(code, 0, editor.stderrText.slice(-4000));
});

test('on a display: no dialog opens, and the end of input ends the program', async () => {
  const display = await startDisplay();
  const editor = startEditor({ DISPLAY: display, QT_QPA_PLATFORM: 'xcb' });
  await servesWithTheOfferOnStandardError(editor);
  // The main window is the editor's only window.
  assert.deepEqual(editorWindows(display), ['Quorvel - Untitled Project']);
  editor.stdin.end();
  const [code] = await once(editor, 'exit');
  assert.equal(code, 0, editor.stderrText.slice(-4000));
});

test('SIGTERM while the editor is still being built ends it too', async () => {
  const editor = startEditor({});
  await editor.call('init', 'initialize',
    { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'update-test', version: '1' } }, 180_000);
  editor.kill('SIGTERM');
  const [code] = await once(editor, 'exit');
  assert.equal(code, 0, editor.stderrText.slice(-4000));
});
