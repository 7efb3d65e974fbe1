// `quorvel --mcp`: a project loaded and then cleared with the
// clear_workspace tool saves as the session's own cleared workspace did
// before it (the same bytes), nothing of the loaded project's description
// or members of its own; that save loads, saves the same bytes again, and
// compiles and runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { callTool, connectEditor, editorEnv, printGraph } from './editor.mjs';

test('a cleared workspace holds nothing of the project loaded before', async () => {
  const env = editorEnv();
  const projects = path.join(env.HOME, 'projects');
  const place = (name) => {
    fs.mkdirSync(path.join(projects, name), { recursive: true });
    return path.join(projects, name, 'project.qvl');
  };
  const { client } = await connectEditor(env);
  try {
    const call = async (name, args) => (await callTool(client, name, args)).value;
    assert.equal((await call('clear_workspace')).success, true);
    const fresh = place('fresh');
    assert.equal((await call('save_project', { path: fresh })).success, true);

    // A project of its own: a graph, a description, members this version
    // does not know, its members in another order.
    assert.equal((await call('build_graph', { spec: printGraph('secret') })).success, true);
    const built = place('built');
    assert.equal((await call('save_project', { path: built })).success, true);
    const project = JSON.parse(fs.readFileSync(built, 'utf8'));
    project.project_info.description = 'secret description';
    project.project_info.owner = 'someone';
    project.grids.layout_hint = 3;
    project.sidebar.shown_width = 200;
    project.written_by = 'another version';
    const secret = place('secret');
    fs.writeFileSync(secret, JSON.stringify(Object.fromEntries(Object.entries(project).reverse()), null, 4));
    assert.equal((await call('load_project', { path: secret })).success, true);

    assert.equal((await call('clear_workspace')).success, true);
    const cleared = place('cleared');
    assert.equal((await call('save_project', { path: cleared })).success, true);
    const bytes = fs.readFileSync(cleared);
    assert.doesNotMatch(bytes.toString(), /secret|someone|layout_hint|shown_width|written_by/);
    assert.deepEqual(bytes, fs.readFileSync(fresh));

    assert.equal((await call('load_project', { path: cleared })).success, true);
    const again = place('again');
    assert.equal((await call('save_project', { path: again })).success, true);
    assert.deepEqual(fs.readFileSync(again), bytes);
    const run = await call('compile_and_run');
    assert.equal(run.success, true, JSON.stringify(run));
    assert.doesNotMatch(run.stdout, /Print node/);
  } finally {
    await client.close();
  }
});
