// What a run is answered with over `quorvel --mcp`, through the official
// client, for execute_graph and compile_and_run: isError false only when the
// graph ended with status 0 and no node failed; otherwise isError true, with
// the error, the exit status, the failing node and the run's output. (A run
// its caller stops: stopping.test.mjs.)
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { callTool, connectEditor, editorEnv, graphTree, runsTheScript } from './editor.mjs';

const CAST_ERROR = "ValueError: could not convert string to float: 'abc'";
// The interface hands agents no file paths.
const COULD_NOT_START = "RuntimeError: Call Program: could not start '<internal>': [Errno 2] No such file or "
  + "directory: '<internal>'";

// Begin -> the nodes ([local name, type]) in a row; `wires` join data ports.
function graphOf(nodes, parameters, wires = []) {
  return {
    nodes: [{ local_name: 'begin', type: 'default.mandatory.begin' },
      ...nodes.map(([name, type], i) => ({ local_name: name, type, x: 300 * (i + 1), y: 0 }))],
    connections: [{ src: 'begin', src_port: 'exec_out', dst: nodes[0][0], dst_port: 'exec_in' },
      ...wires.map(([src, srcPort, dst, dstPort]) => ({ src, src_port: srcPort, dst, dst_port: dstPort }))],
    parameters: parameters.map(([node, param, value]) => ({ node, param, value })),
  };
}
const calling = (program, args) => graphOf([['call', 'default.process.burnesval']],
  [['call', 'Program', program], ['call', 'Arguments', args], ['call', 'Wait', true]]);

const ROWS = [
  { row: 'sound', spec: graphOf([['say', 'default.debug.print']], [['say', 'ToPrint', 'fine']]) },
  {
    row: 'a node raising',
    spec: graphOf([['say', 'default.debug.print'], ['cast', 'default.text.gosmarel']], [['cast', 'Value', 'abc']],
      [['cast', 'Result', 'say', 'ToPrint']]),
    error: `Node 'Cast To Float': ${CAST_ERROR}`, code: 1, failing: ['cast', 'Cast To Float', CAST_ERROR],
  },
  {
    row: 'a program that cannot start', spec: calling('/nonexistent/prog', ''),
    error: `Node 'Call Program': ${COULD_NOT_START}`, code: 1, failing: ['call', 'Call Program', COULD_NOT_START],
  },
  { row: 'the graph killed by SIGKILL', spec: calling('sleep', '600'), kill: 'SIGKILL', error: 'Execution failed with code -9', code: -9 },
  { row: 'the graph killed by SIGTERM', spec: calling('sleep', '600'), kill: 'SIGTERM', error: 'Execution failed with code -15', code: -15 },
];

let editor;
before(async () => { editor = await connectEditor(editorEnv()); });
after(async () => { await editor.client.close(); });

for (const tool of ['execute_graph', 'compile_and_run']) {
  for (const { row, spec, error, code, failing, kill } of ROWS) {
    test(`${tool}, ${row}: answered with what the run came to`, async () => {
      assert.equal((await callTool(editor.client, 'clear_workspace')).value.success, true);
      const built = await callTool(editor.client, 'build_graph', { spec });
      assert.equal(built.value.success, true, JSON.stringify(built.value));
      if (tool === 'execute_graph') assert.equal((await callTool(editor.client, 'compile_graph')).isError, false);
      const running = callTool(editor.client, tool);
      if (kill) {
        const [graph] = (await graphTree(editor.pid)).filter(runsTheScript);
        await new Promise((resolve) => setTimeout(resolve, 500)); // inside its node
        process.kill(graph, kill);
      }
      const { isError, value } = await running;
      if (!error) {
        assert.equal(isError, false, JSON.stringify(value));
        assert.deepEqual(Object.keys(value), ['success', 'stdout', 'stderr', 'tab']);
        assert.equal(value.tab, 'Group 1');
        assert.equal(value.success, true);
        assert.ok(value.stdout.endsWith('Print node : fine\n\n\n[SUCCESS] Execution finished with code 0\n'), value.stdout);
        return;
      }
      assert.equal(isError, true, JSON.stringify(value));
      assert.deepEqual(Object.keys(value),
        ['success', 'error', 'exit_code', ...(failing ? ['failed_node'] : []), 'stdout', 'stderr', 'tab']);
      assert.deepEqual([value.success, value.error, value.exit_code], [false, error, code]);
      if (failing) {
        const [name, nodeName, line] = failing;
        assert.deepEqual(value.failed_node, { node_id: built.value.node_map[name], node_name: nodeName, error: line });
      }
      // The output as ever, its closing line the console's.
      assert.ok(value.stderr.endsWith(`[ERROR] Execution failed with code ${code}\n`), value.stderr);
      assert.match(value.stdout, /^Starting execution of tab: Group 1\n/);
    });
  }
}
