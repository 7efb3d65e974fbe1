// An agent can always stop what it started: a cancel of a running
// execute_graph or compile_and_run stops the graph's whole process tree and
// is not answered, and calls made during the run are served while it runs;
// cancels of answered or unknown requests change nothing; the official
// client's abort does the same; and the end of the input during a run ends
// the server with the run stopped (and answered as stopped by the caller)
// and no child left. (A cancel of a call still queued drops it:
// tests/cpp/qt/editor_run_reach_test.cpp, which holds the queue.)
//
// The bounds below are far above what a stop takes (the figures of
// bench/figures.py measure that) and far below the 30 s the graph waits.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import {
  RawServer, alive, callTool, connectEditor, delayGraph, editorEnv, graphTree, until,
} from './editor.mjs';

const DELAY = 30;
const BOUND_MS = 10_000;

let server;
let nodes;

before(async () => {
  server = new RawServer();
  await server.initialize();
  const built = await server.value('build', 'build_graph', { spec: delayGraph(DELAY) });
  assert.equal(built.success, true, JSON.stringify(built));
  nodes = built.node_map;
  // execute_graph runs what was compiled.
  assert.equal((await server.value('compile', 'compile_graph')).success, true);
});

after(() => server.kill());

const cancel = (requestId) =>
  server.send({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId, reason: 'test' } });

for (const tool of ['execute_graph', 'compile_and_run']) {
  test(`a cancel stops ${tool}: its tree ends, it is not answered; calls meanwhile are served during the run`, async () => {
    const run = `${tool}-run`;
    server.tool(run, tool);
    const tree = await graphTree(server.process.pid);
    // Served while the graph runs, not behind it.
    server.tool(`${tool}-during`, 'list_tabs');
    const during = await server.answer(`${tool}-during`, BOUND_MS);
    assert.equal(during.result.isError, false, JSON.stringify(during));
    assert.ok(tree.some(alive), 'the graph ended before the call was answered');
    const cancelled = Date.now();
    cancel(run);
    assert.ok(await until(() => tree.every((pid) => !alive(pid)), BOUND_MS), `still alive: ${tree.filter(alive)}`);
    server.tool(`${tool}-next`, 'list_tabs');
    const next = await server.answer(`${tool}-next`, BOUND_MS);
    const answeredAfter = Date.now() - cancelled;
    assert.equal(next.result.isError, false, JSON.stringify(next));
    console.log(`${tool}: tree ended and the next call answered ${answeredAfter} ms after the cancel`);
    // Nothing comes for the cancelled run, later either (a ping behind it
    // is answered after it).
    server.send({ jsonrpc: '2.0', id: `${tool}-ping`, method: 'ping' });
    await server.answer(`${tool}-ping`);
    const ids = server.answers.map((message) => message.id);
    assert.equal(ids.includes(run), false);
  });
}

test('cancels of answered, unknown and malformed requests change nothing', async () => {
  const before = server.answers.length;
  cancel('build');           // answered long ago
  cancel('no-such-request');
  cancel(424242);
  server.send({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: { no: 1 } } });
  server.send({ jsonrpc: '2.0', method: 'notifications/cancelled' });
  // A run started afterwards runs to its end.
  await server.value('short', 'set_parameter', { node_id: nodes.delay, parameter_name: 'Duration', value: 0.2 });
  const run = await server.value('after-cancels', 'execute_graph');
  assert.equal(run.success, true, JSON.stringify(run));
  assert.match(run.stdout, /after the delay/);
  const ids = server.answers.slice(before).map((message) => message.id);
  assert.deepEqual(ids, ['short', 'after-cancels']);
});

test("the official client's abort stops the run, and its next call is served", async () => {
  const env = editorEnv();
  const { client, log } = await connectEditor(env);
  try {
    const built = await callTool(client, 'build_graph', { spec: delayGraph(DELAY) });
    assert.equal(built.value.success, true, JSON.stringify(built.value));
    const pid = client.transport.pid;
    const controller = new AbortController();
    const running = client.callTool({ name: 'compile_and_run', arguments: {} }, undefined,
      { signal: controller.signal, timeout: 400_000 });
    const tree = await graphTree(pid);
    const aborted = Date.now();
    controller.abort('the agent gave up');
    await assert.rejects(running);
    const next = await callTool(client, 'list_tabs');
    const answeredAfter = Date.now() - aborted;
    assert.equal(next.value.success, true, log.text.slice(-4000));
    assert.ok(answeredAfter < BOUND_MS, `${answeredAfter} ms`);
    assert.ok(await until(() => tree.every((p) => !alive(p)), BOUND_MS), `still alive: ${tree.filter(alive)}`);
    console.log(`abort: next call answered ${answeredAfter} ms after it`);
  } finally {
    await client.close();
  }
});

test('the end of the input during a run ends the server, with no child left', async () => {
  const editor = new RawServer();
  try {
    await editor.initialize();
    const built = await editor.value('build', 'build_graph', { spec: delayGraph(DELAY) });
    assert.equal(built.success, true, JSON.stringify(built));
    editor.tool('run', 'compile_and_run');
    // Read before the end: answered; a run asked for meanwhile waits for the
    // one under way and is stopped with it.
    const tree = await graphTree(editor.process.pid);
    editor.tool('tabs', 'list_tabs');
    editor.tool('again', 'execute_graph');
    // Answered once 'again' has begun (the calls begin in order).
    editor.tool('mark', 'list_tabs');
    await editor.answer('mark');
    // 'close' comes once the process has ended and all it wrote has been
    // read ('exit' may come before its last answers are in).
    const ended = once(editor.process, 'close');
    const closed = Date.now();
    editor.process.stdin.end();
    const [code] = await ended;
    const endedAfter = Date.now() - closed;
    assert.equal(code, 0, editor.stderr.slice(-4000));
    assert.ok(await until(() => tree.every((pid) => !alive(pid)), BOUND_MS), `still alive: ${tree.filter(alive)}`);
    // That it ended at once, not after the graph's 30 s, the answers say:
    // the run was stopped, not finished.
    console.log(`end of input: the server ended ${endedAfter} ms after it`);
    // The run it stopped is told so, in the words of a caller's stop, with
    // the status of the graph it ended and what the graph printed.
    const answered = (await editor.answer('run', 0)).result;
    assert.equal(answered.isError, true);
    const ran = JSON.parse(answered.content[0].text);
    assert.deepEqual(Object.keys(ran), ['success', 'error', 'exit_code', 'stdout', 'stderr', 'tab']);
    assert.deepEqual([ran.success, ran.error, ran.exit_code], [false, 'Execution stopped by the caller', -9]);
    assert.ok(ran.stderr.endsWith('\n[STOPPED] Execution stopped by the caller\n'), ran.stderr);
    assert.equal((await editor.answer('tabs', 0)).result.isError, false);
    const again = JSON.parse((await editor.answer('again', 0)).result.content[0].text);
    assert.deepEqual([again.success, again.error, again.exit_code], [false, 'Execution stopped by the caller', -9]);
  } finally {
    editor.kill();
  }
});
