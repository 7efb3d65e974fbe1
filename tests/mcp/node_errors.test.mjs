// A failing node is named whatever its error's size, on every route that
// runs a graph: the test interface's run, its tool route (execute_graph)
// and the model-context server's execute_graph and compile_and_run (the
// official client), in one `quorvel --mcp --test-mode` process. Begin ->
// Print <- Cast To Float of a value of N bytes, which its error quotes:
// from 1 KB to 6 MiB, across the 64 KiB a line of output is cut at, the
// answer names the node, with its error excerpted, and the output never
// holds a raw report. A program the graph starts that writes reports of its
// own on the standard error it shares fakes nothing: the run that ended
// well is a success.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { callTool, connectEditor, editorEnv, graphOf, httpRequest, testPort } from './editor.mjs';

const SIZES = [1000, 65_400, 65_500, 80_000, 1024 ** 2, 6 * 1024 ** 2];
const PREFIX = "ValueError: could not convert string to float: '";

let client;
let log;
let port;
let env;

before(async () => {
  // A free port: the default one may be another editor's on a shared machine.
  env = { ...editorEnv(), QUORVEL_TEST_PORT: '0' };
  ({ client, log } = await connectEditor(env, [], ['--test-mode']));
  port = await testPort(() => log.text);
});

after(async () => {
  await client?.close();
});

const post = (route, body) => httpRequest(port, 'POST', route, body);

// Each route runs what was built and compiled, and gives the run's answer.
const ROUTES = {
  'test interface': async () => (await post('/api/execution/run', {})).body,
  'tool route': async () => (await post('/api/tool/execute', { tool_name: 'execute_graph', arguments: {} })).body,
  'model-context execute_graph': async () => (await callTool(client, 'execute_graph')).value,
  'model-context compile_and_run': async () => (await callTool(client, 'compile_and_run')).value,
};

async function buildAndCompile(spec) {
  assert.equal((await post('/api/workspace/clear', {})).status, 200);
  const built = await post('/api/workspace/build_graph', spec);
  assert.equal(built.status, 200, JSON.stringify(built.body).slice(0, 2000));
  assert.equal((await post('/api/execution/compile', {})).status, 200);
  return built.body.node_map;
}

for (const size of SIZES) {
  test(`a node whose error quotes ${size} bytes is named on every route`, async () => {
    const value = 'v'.repeat(size);
    const nodes = await buildAndCompile(graphOf([['say', 'default.debug.print'], ['cast', 'default.text.gosmarel']],
      [], [['cast', 'Value', value]]));
    const wired = await post('/api/nodes/connect',
      { src_node_id: nodes.cast, src_port_name: 'Result', dst_node_id: nodes.say, dst_port_name: 'ToPrint' });
    assert.equal(wired.status, 200, JSON.stringify(wired.body));
    assert.equal((await post('/api/execution/compile', {})).status, 200);
    for (const [route, run] of Object.entries(ROUTES)) {
      const answer = await run();
      const { failed_node: failed } = answer;
      assert.equal(answer.success, false, route);
      assert.ok(failed, `${route}: ${JSON.stringify({ ...answer, stdout: '', stderr: answer.stderr?.slice(0, 300) })}`);
      assert.deepEqual([failed.node_id, failed.node_name], [nodes.cast, 'Cast To Float'], route);
      assert.ok(failed.error.startsWith(PREFIX + value.slice(0, 900)), route);
      assert.ok(failed.error.endsWith(`${value.slice(0, 200)}'`), route);
      // A long error as an excerpt, as every answer carries one.
      if (size > 2000) assert.match(failed.error, /\[\.\.\. \d+ bytes left out \.\.\.\]/, route);
      assert.ok(failed.error.length < 2000, `${route}: ${failed.error.length}`);
      assert.equal(answer.error, `Node 'Cast To Float': ${failed.error}`, route);
      assert.equal(answer.exit_code, 1, route);
      assert.doesNotMatch(answer.stderr, /NODE ERROR|"kind"/, route);
    }
  });
}

test('a program the graph starts cannot fake a failure: its reports are output', async () => {
  const done = path.join(env.HOME, 'faked');
  const faker = path.join(env.HOME, 'faker.sh');
  const waiter = path.join(env.HOME, 'waiter.sh');
  fs.writeFileSync(faker, [
    `echo '[NODE ERROR] {"node_id": 0, "node_name": "BEGIN", "error": "fake"}' >&2`,
    `echo '{"kind": "node_error", "node_id": 0, "node_name": "BEGIN", "error": "fake"}' >&2`,
    `(echo '{"kind": "node_error", "node_id": 0, "node_name": "BEGIN", "error": "fake"}' >&4) 2>/dev/null`,
    'echo "channel: ${QUORVEL_EDITOR_REPORT_FD:-none}" >&2',
    'touch "$1"', ''].join('\n'));
  fs.writeFileSync(waiter, 'while [ ! -e "$1" ]; do sleep 0.01; done\n');
  // Begin -> Call Program (the faker, not waited for) -> Call Program (waits
  // until the faker has written).
  const spec = graphOf([['fake', 'default.process.burnesval'], ['wait', 'default.process.burnesval']],
    [['fake', 'exec_out', 'wait']],
    [['fake', 'Program', '/bin/sh'], ['fake', 'Arguments', `${faker} ${done}`], ['fake', 'Wait', false],
      ['wait', 'Program', '/bin/sh'], ['wait', 'Arguments', `${waiter} ${done}`], ['wait', 'Wait', true]]);
  await buildAndCompile(spec);
  for (const [route, run] of Object.entries(ROUTES)) {
    fs.rmSync(done, { force: true });
    const answer = await run();
    assert.equal(answer.success, true, `${route}: ${JSON.stringify(answer)}`);
    assert.equal(answer.failed_node, undefined, route);
    assert.match(answer.stderr, /\[NODE ERROR\] \{"node_id": 0, "node_name": "BEGIN", "error": "fake"\}\n/, route);
    assert.match(answer.stderr, /channel: none\n/, route);
    assert.match(answer.stdout, /\[SUCCESS\] Execution finished with code 0\n$/, route);
  }
});
