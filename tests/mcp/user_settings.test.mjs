// An agent works beside the user: a `quorvel --mcp` session that loads,
// saves, clears and runs leaves the user's settings folder byte for byte as
// it was (the last opened project, the recent list, the window's settings,
// a settings file lacking a member, a recent entry whose file is gone, a
// theme file not made yet), and the user's next start opens the user's own
// project; also when the user's editor was open the whole time and is
// closed after the agent. In the window, what the graph interface opens
// counts as the user's own open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { TestModeEditor, alive, callTool, connectEditor, editorEnv, printGraph, until } from './editor.mjs';

const USER_TEXT = "the user's graph";
const AGENT_TEXT = "the agent's graph";

// user.qvl and agent.qvl in `folder`, made by an editor of its own.
async function makeProjects(folder) {
  const maker = await new TestModeEditor(editorEnv()).start();
  try {
    for (const [name, text] of [['user', USER_TEXT], ['agent', AGENT_TEXT]]) {
      await maker.ok('POST', '/api/workspace/clear', {});
      await maker.ok('POST', '/api/workspace/build_graph', printGraph(text));
      await maker.ok('POST', '/api/workspace/save', { path: path.join(folder, `${name}.qvl`) });
    }
  } finally {
    await maker.stop();
  }
}

// Every file of the settings folder with its bytes.
function snapshot(folder) {
  const out = {};
  for (const name of fs.readdirSync(folder).sort()) out[name] = fs.readFileSync(path.join(folder, name)).toString('base64');
  return out;
}

function settingsOf(env) {
  return JSON.parse(fs.readFileSync(path.join(env.QUORVEL_SETTINGS_DIR, 'app.config.json'), 'utf8'));
}

// A home with the two projects and settings naming the user's project as the
// last one, a recent list whose second entry is gone, and no 'grid' section
// (an older file: a start completes it).
async function userHome() {
  const env = editorEnv();
  const projects = path.join(env.HOME, 'projects');
  fs.mkdirSync(projects);
  await makeProjects(projects);
  const user = path.join(projects, 'user.qvl');
  const shipped = path.join(process.env.QUORVEL_SOURCE_DIR, 'Quorvel/config/project_configuration/app.config.json');
  const settings = JSON.parse(fs.readFileSync(shipped, 'utf8'));
  settings.window.last_opened_project = user;
  settings.window.recent_projects = [user, path.join(projects, 'gone.qvl')];
  delete settings.grid;
  fs.mkdirSync(env.QUORVEL_SETTINGS_DIR, { recursive: true });
  fs.writeFileSync(path.join(env.QUORVEL_SETTINGS_DIR, 'app.config.json'), JSON.stringify(settings, null, 2));
  return { env, projects, user, agent: path.join(projects, 'agent.qvl') };
}

// Loads, runs, saves, clears, builds and runs again, then loads the user's
// own file and runs it; ends once the editor has ended.
async function agentSession(env, projects, agent, user) {
  const { client, pid, log } = await connectEditor(env);
  const steps = [
    ['load_project', { path: agent }],
    ['compile_and_run', {}],
    ['save_project', { path: path.join(projects, 'agent-copy.qvl') }],
    ['clear_workspace', {}],
    ['build_graph', { spec: printGraph('built by the agent') }],
    ['execute_graph', {}],
    ['save_project', { path: agent }],
    ['load_project', { path: user }],
    ['compile_and_run', {}],
  ];
  try {
    for (const [name, args] of steps) {
      const { isError, value } = await callTool(client, name, args);
      assert.equal(isError, false, `${name}: ${JSON.stringify(value)}\n${log.text.slice(-3000)}`);
    }
  } finally {
    await client.close();
  }
  assert.ok(await until(() => !alive(pid), 60_000), 'the agent\'s editor did not end');
}

// What the user's next ordinary start opens, as its run prints it.
async function openedAtStart(env) {
  const editor = await new TestModeEditor(env).start();
  try {
    await editor.ok('POST', '/api/execution/compile', {});
    return (await editor.ok('POST', '/api/execution/run', {})).stdout;
  } finally {
    await editor.stop();
  }
}

test("an agent's session leaves the user's settings folder as it was", async () => {
  const { env, projects, user, agent } = await userHome();
  const before = snapshot(env.QUORVEL_SETTINGS_DIR);
  await agentSession(env, projects, agent, user);
  assert.deepEqual(snapshot(env.QUORVEL_SETTINGS_DIR), before);
  const printed = await openedAtStart(env);
  assert.match(printed, new RegExp(USER_TEXT));
  assert.doesNotMatch(printed, /agent/);
});

test("with the user's editor open the whole time, closed after the agent, the user's project stays the last", async () => {
  const { env, projects, user, agent } = await userHome();
  const editor = await new TestModeEditor(env).start();
  let closed = false;
  try {
    await editor.ok('POST', '/api/workspace/load', { path: user });
    const before = snapshot(env.QUORVEL_SETTINGS_DIR);
    await agentSession(env, projects, agent, user);
    assert.deepEqual(snapshot(env.QUORVEL_SETTINGS_DIR), before);
    const { code } = await editor.stop();
    closed = true;
    assert.equal(code, 0, editor.output.slice(-3000));
  } finally {
    if (!closed) await editor.stop();
  }
  const { window } = settingsOf(env);
  assert.equal(window.last_opened_project, user);
  // The user's editor dropped the entry whose file is gone; nothing of the agent's came in.
  assert.deepEqual(window.recent_projects, [user]);
  assert.match(await openedAtStart(env), new RegExp(USER_TEXT));
});

test("in the window, a project the graph interface opens or saves is the user's own", async () => {
  const { env, projects, user, agent } = await userHome();
  const editor = await new TestModeEditor(env).start();
  try {
    const copy = path.join(projects, 'saved-by-the-assistant.qvl');
    for (const [name, args] of [['load_project', { path: agent }], ['save_project', { path: copy }]]) {
      const record = await editor.ok('POST', '/api/tool/execute', { tool_name: name, arguments: args });
      assert.equal(record.success, true, JSON.stringify(record));
    }
    const { window } = settingsOf(env);
    assert.equal(window.last_opened_project, agent);
    assert.deepEqual(window.recent_projects, [copy, agent, user]);
  } finally {
    await editor.stop();
  }
});
