// Which tab a run starts at, as the tools tell an agent: the descriptions
// of the compile and run tools say it, and a run's answer names the tab,
// which is the one named "Main", or else the first, whichever is current.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { callTool, connectEditor, editorEnv, printGraph } from './editor.mjs';

let client;

before(async () => {
  ({ client } = await connectEditor(editorEnv()));
});

after(async () => {
  await client?.close();
});

const call = (name, args) => callTool(client, name, args);

test('the compile and run tools say which tab runs', async () => {
  const { tools } = await client.listTools();
  const byName = Object.fromEntries(tools.map((tool) => [tool.name, tool.description]));
  for (const name of ['compile_graph', 'execute_graph', 'compile_and_run']) {
    assert.match(byName[name], /the tab named "Main", or at the first tab when none is named so, whichever tab is current/,
      name);
  }
  for (const name of ['execute_graph', 'compile_and_run']) assert.match(byName[name], /the answer's 'tab' names it/);
  assert.match(byName.validate_graph, /every tab/);
});

test('a run starts at the first tab, or at the one named "Main", and its answer names it', async () => {
  // Begin -> Print on each tab (a spec's Begin is the tab's own).
  assert.equal((await call('build_graph', { spec: printGraph('from the first tab') })).value.success, true);
  assert.equal((await call('create_tab', { name: 'Second' })).value.tab_index, 1);
  assert.equal((await call('build_graph', { spec: printGraph('from Second') })).value.success, true);

  // [what makes the case, the tab that runs, what it prints]
  const cases = [
    [async () => {}, 'Group 1', 'from the first tab'],
    [async () => call('rename_tab', { index: 1, name: 'Main' }), 'Main', 'from Second'],
    [async () => call('switch_tab', { index: 0 }), 'Main', 'from Second'],
    [async () => call('rename_tab', { index: 1, name: 'Second' }), 'Group 1', 'from the first tab'],
  ];
  for (const [make, tab, printed] of cases) {
    await make();
    for (const tool of ['compile_and_run', 'execute_graph']) {
      const run = await call(tool);
      assert.equal(run.isError, false, JSON.stringify(run.value));
      assert.equal(run.value.tab, tab, tool);
      assert.match(run.value.stdout, new RegExp(`Print node : ${printed}\\n`), tool);
      assert.equal(run.value.stdout.match(/Print node/g).length, 1, run.value.stdout);
    }
  }
  // A compile alone runs nothing, and names no tab.
  assert.deepEqual((await call('compile_graph')).value, { success: true });
});
