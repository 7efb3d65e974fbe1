// A run started by any of the test interface (/api/execution/run), its tool
// route (/api/tool/execute) or the model-context server (execute_graph,
// through the official client) is stopped by the test interface's stop
// (answered `was_running: true`) and by a model-context cancel (of the call
// that started it, or of an execute_graph that waits for it), in one
// `quorvel --mcp --test-mode` process; meanwhile every read of the test
// interface and of the model-context server answers. (The window's Run and
// Stop, with real clicks: tests/cpp/qt/editor_run_reach_test.cpp.)
//
// The bound below is far above what a stop takes and far below the 600 s
// the graph sleeps.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  alive, callTool, connectEditor, editorEnv, graphOf, graphTree, httpRequest, testPort, until,
} from './editor.mjs';

const BOUND_MS = 10_000;
const LONG = { timeout: 400_000 };

// How a call ended: its result, or that it was given up (a cancelled call
// is not answered; the client rejects it).
const settled = (call) => call.then((result) => ({ result }), (error) => ({ error }));

let client;
let log;
let pid;
let port;
let begin;

before(async () => {
  // A free port: the default one may be another editor's on a shared machine.
  ({ client, log, pid } = await connectEditor({ ...editorEnv(), QUORVEL_TEST_PORT: '0' }, [], ['--test-mode']));
  port = await testPort(() => log.text);
  // Begin -> Call Program `sleep 600`, waited for: the run ends when stopped.
  const built = await callTool(client, 'build_graph', {
    spec: graphOf([['call', 'default.process.burnesval']], [],
      [['call', 'Program', 'sleep'], ['call', 'Arguments', '600.52'], ['call', 'Wait', true]]),
  });
  assert.equal(built.value.success, true, JSON.stringify(built.value));
  begin = built.value.node_map.begin;
  assert.equal((await callTool(client, 'compile_graph')).value.success, true);
});

after(async () => {
  await client?.close();
});

const ok = async (method, route, body) => {
  const answer = await httpRequest(port, method, route, body);
  assert.equal(answer.status, 200, `${route}: ${JSON.stringify(answer.body)}`);
  return answer.body;
};

// Each origin starts the run; its answer is a promise.
const ORIGINS = {
  'test interface': () => ({ answer: httpRequest(port, 'POST', '/api/execution/run', {}) }),
  'tool route': () => ({
    answer: httpRequest(port, 'POST', '/api/tool/execute', { tool_name: 'compile_and_run', arguments: {} }),
  }),
  'model-context server': () => {
    const controller = new AbortController();
    const answer = settled(client.callTool({ name: 'execute_graph', arguments: {} }, undefined,
      { ...LONG, signal: controller.signal }));
    return { answer, controller };
  },
};

// Each stopper ends the run `started` made.
const STOPPERS = {
  "test interface's stop": async () => {
    assert.deepEqual(await ok('POST', '/api/execution/stop', {}), { success: true, was_running: true });
  },
  'model-context cancel': async (started) => {
    if (started.controller) {
      started.controller.abort('the agent gave up');
      return;
    }
    // An agent's execute_graph waits for the run under way; its cancel
    // stops that run. A call after it answers once it has begun.
    const controller = new AbortController();
    started.joined = settled(client.callTool({ name: 'execute_graph', arguments: {} }, undefined,
      { ...LONG, signal: controller.signal }));
    assert.equal((await callTool(client, 'list_tabs')).value.success, true);
    controller.abort('the agent gave up');
  },
};

// The reads: every read-only tool the server lists (by its name), and the
// test interface's GET routes.
async function readsWhileRunning() {
  const { tools } = await client.listTools();
  const reads = tools.filter((tool) => /^(get|list|search|validate)_/.test(tool.name));
  assert.ok(reads.length >= 6, reads.map((tool) => tool.name).join());
  for (const tool of reads) {
    const args = tool.inputSchema.required?.includes('node_id') ? { node_id: begin } : {};
    const { isError, value } = await callTool(client, tool.name, args);
    assert.equal(isError, false, `${tool.name}: ${JSON.stringify(value).slice(0, 500)}`);
  }
  for (const route of ['/api/nodes/list_types', '/api/nodes/list_canvas', '/api/execution/logs',
    `/api/nodes/info?node_id=${begin}`]) {
    await ok('GET', route);
  }
  assert.equal((await ok('GET', '/api/execution/status')).is_executing, true);
}

for (const [origin, start] of Object.entries(ORIGINS)) {
  for (const [stopper, stop] of Object.entries(STOPPERS)) {
    test(`a run from the ${origin} is stopped by the ${stopper}; reads answer while it runs`, async () => {
      const started = start();
      const tree = await graphTree(pid);
      await readsWhileRunning();
      assert.ok(tree.some(alive), 'the run ended while read');
      const stopped = Date.now();
      await stop(started);
      assert.ok(await until(() => tree.every((p) => !alive(p)), BOUND_MS), `still alive: ${tree.filter(alive)}`);
      console.log(`${origin} x ${stopper}: the graph's tree ended ${Date.now() - stopped} ms after the stop`);
      const cancelled = stopper === 'model-context cancel';
      if (started.controller) {
        const { result, error } = await started.answer;
        if (cancelled) {
          assert.ok(error && !result, JSON.stringify(result));
        } else {
          assert.equal(result.isError, true);
          assert.equal(JSON.parse(result.content[0].text).error, 'Execution stopped by the caller');
        }
      } else {
        const ran = await started.answer;
        assert.equal(ran.status, 400, JSON.stringify(ran.body));
        assert.equal(ran.body.error, 'Execution stopped by the caller');
      }
      if (started.joined) {
        const { result, error } = await started.joined;
        assert.ok(error && !result, JSON.stringify(result));
      }
      assert.ok(await until(async () => !(await ok('GET', '/api/execution/status')).is_executing, BOUND_MS));
    });
  }
}
