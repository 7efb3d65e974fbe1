// Six `quorvel --mcp` sessions one after another on one home: whatever an
// earlier session loaded, saved or cleared, each starts on a new, empty
// project (one tab "Group 1" holding its Begin node), and its first run
// runs that, not a graph of an earlier session.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { callTool, connectEditor, editorEnv, printGraph } from './editor.mjs';

test('every session starts on a new, empty project', async () => {
  const env = editorEnv();
  const projects = path.join(env.HOME, 'projects');
  fs.mkdirSync(projects);
  const one = path.join(projects, 'one.qvl');
  const other = path.join(projects, 'other.qvl');
  // What each session does once it has looked at what it started with.
  const sessions = [
    async (call) => {
      assert.equal((await call('build_graph', { spec: printGraph('one') })).value.success, true);
      assert.equal((await call('save_project', { path: one })).value.success, true);
    },
    async (call) => {
      assert.equal((await call('load_project', { path: one })).value.success, true);
    },
    async (call) => {
      assert.equal((await call('load_project', { path: one })).value.success, true);
      assert.equal((await call('clear_workspace')).value.success, true);
    },
    async (call) => {
      assert.equal((await call('load_project', { path: one })).value.success, true);
      assert.equal((await call('save_project', { path: other })).value.success, true);
    },
    async (call) => {
      assert.equal((await call('load_project', { path: other })).value.success, true);
    },
    async () => {},
  ];
  for (const [number, work] of sessions.entries()) {
    const { client } = await connectEditor(env);
    try {
      const call = async (name, args) => callTool(client, name, args);
      const state = (await call('get_workspace_state')).value;
      assert.deepEqual(state.tabs, [{ index: 0, name: 'Group 1', node_count: 1, is_active: true }], `session ${number + 1}`);
      assert.deepEqual(state.nodes.map((node) => node.type), ['default.mandatory.begin'], `session ${number + 1}`);
      assert.deepEqual(state.variables, []);
      if (number > 0) {
        // Its first run is the empty graph's.
        const run = (await call('compile_and_run')).value;
        assert.equal(run.success, true, JSON.stringify(run));
        assert.equal(run.tab, 'Group 1');
        assert.doesNotMatch(run.stdout, /Print node/, `session ${number + 1}`);
      }
      await work(call);
    } finally {
      await client.close();
    }
  }
});
