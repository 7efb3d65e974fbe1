// Every answer of `quorvel --mcp` fits the official client's 10 MiB message
// limit, whatever it carries: an error that quotes a big argument, a value
// it echoes, a node's info, a batch as a whole. A long text comes back as
// an excerpt (its start, "[... N bytes left out ...]", its end), and the
// session goes on after each.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { EmptyResultSchema, McpError } from '@modelcontextprotocol/sdk/types.js';
import { RawServer, callTool, connectEditor, editorEnv, graphOf, printGraph } from './editor.mjs';

const MIB = 1024 * 1024;
// What the client reads as one message.
const CLIENT_LIMIT = 10 * MIB;
const SIZES_MIB = [1, 5, 11, 15];
const MARK = /\[\.\.\. (\d+) bytes left out \.\.\.\]/;

let client;
let sizes;

before(async () => {
  ({ client, sizes } = await connectEditor(editorEnv()));
});

after(async () => {
  await client?.close();
});

const call = (name, args) => callTool(client, name, args);

// `shown` is an excerpt of `whole`: a start and an end of it around the
// mark, whose count is what lies between them.
function assertExcerptOf(shown, whole) {
  const mark = MARK.exec(shown);
  assert.ok(mark, `no mark in ${shown.slice(0, 200)}`);
  const head = shown.slice(0, mark.index);
  const tail = shown.slice(mark.index + mark[0].length);
  assert.ok(whole.startsWith(head), head.slice(0, 200));
  assert.ok(whole.endsWith(tail), tail.slice(-200));
  assert.equal(Buffer.byteLength(head) + Number(mark[1]) + Buffer.byteLength(tail), Buffer.byteLength(whole));
}

// The JSON-RPC error a call is refused with.
async function refusal(promise) {
  try {
    await promise;
  } catch (error) {
    assert.ok(error instanceof McpError, String(error));
    return error;
  }
  assert.fail('the call was not refused');
}

async function printNode() {
  const placed = await call('place_node', { node_type: 'default.debug.print', x: 300, y: 0 });
  assert.equal(placed.isError, false, JSON.stringify(placed.value));
  return placed.value.node_id;
}

test('errors that quote a big argument come back as an excerpt, and the session goes on', async () => {
  const print = await printNode();
  // [what is sent, the call, how its answer quotes the argument]
  const cases = [
    ['an unknown node type', (big) => call('place_node', { node_type: big, x: 0, y: 0 }),
      (answer, big) => {
        assert.equal(answer.isError, true);
        assertExcerptOf(answer.value.error, `Node type '${big}' not found`);
      }],
    ['an unknown parameter', (big) => call('set_parameter', { node_id: print, parameter_name: big, value: 1 }),
      (answer, big) => {
        assert.equal(answer.isError, true);
        assertExcerptOf(answer.value.error, `Parameter '${big}' not found on node 'Print'`);
      }],
    ['a project path', (big) => call('load_project', { path: `${big}.qvl` }),
      (answer) => {
        assert.equal(answer.isError, true);
        assert.match(answer.value.error, /'path' cannot be resolved: x+\[\.\.\. \d+ bytes left out \.\.\.\]x+\.qvl/);
      }],
    ['an unknown method', (big) => refusal(client.request({ method: big, params: {} }, EmptyResultSchema)),
      (error, big) => {
        assert.equal(error.code, -32601);
        assertExcerptOf(error.message, `MCP error -32601: Method not found: ${big}`);
      }],
    ['an unknown tool', (big) => refusal(call(big)),
      (error, big) => {
        assert.equal(error.code, -32602);
        assertExcerptOf(error.message, `MCP error -32602: Invalid params: unknown tool '${big}'`);
      }],
  ];
  for (const mib of SIZES_MIB) {
    const big = 'x'.repeat(mib * MIB);
    for (const [what, send, check] of cases) {
      const before = sizes.length;
      check(await send(big), big);
      const answer = sizes[before];
      assert.ok(answer < 8 * 1024, `${what} of ${mib} MiB: an answer of ${answer} bytes`);
      await client.ping();
    }
  }
});

test('a value set and echoed back, and a node whose values are big, come back within the limit', async () => {
  const print = await printNode();
  for (const mib of SIZES_MIB) {
    const value = 'v'.repeat(mib * MIB - 1) + 'w';
    const before = sizes.length;
    const set = await call('set_parameter', { node_id: print, parameter_name: 'ToPrint', value });
    assert.equal(set.isError, false);
    assert.equal(set.value.success, true);
    assert.ok(sizes[before] < CLIENT_LIMIT, `${sizes[before]} bytes`);
    console.log(`set_parameter of ${mib} MiB: an answer of ${sizes[before]} bytes`);
    // Whole while it fits; past that its excerpt.
    if (mib <= 5) assert.equal(set.value.actual_value, value);
    else assertExcerptOf(set.value.actual_value, value);
  }

  // Two values, each within the limit, make a node whose info is not.
  const placed = await call('place_node', { node_type: 'default.text.replace', x: 600, y: 0 });
  const replace = placed.value.node_id;
  const text = 't'.repeat(5.5 * MIB);
  const old = 'o'.repeat(5.5 * MIB);
  for (const [name, value] of [['Text', text], ['Old', old]]) {
    const set = await call('set_parameter', { node_id: replace, parameter_name: name, value });
    assert.equal(set.value.actual_value, value);
  }
  const before = sizes.length;
  const info = await call('get_node_info', { node_id: replace });
  assert.ok(sizes[before] < CLIENT_LIMIT, `${sizes[before]} bytes`);
  console.log(`get_node_info of two 5.5 MiB values: an answer of ${sizes[before]} bytes`);
  assert.equal(info.isError, false);
  const shown = Object.fromEntries(info.value.parameters.map((port) => [port.name, port.value]));
  assertExcerptOf(shown.Text, text);
  assertExcerptOf(shown.Old, old);
  assert.equal(shown.New, '');
  // The node keeps its values whole: only the answer was cut.
  const cleared = await call('set_parameter', { node_id: replace, parameter_name: 'Old', value: '' });
  assert.equal(cleared.value.success, true);
  const after = await call('get_node_info', { node_id: replace });
  assert.equal(after.value.parameters.find((port) => port.name === 'Text').value, text);

  assert.ok(Math.max(...sizes) < CLIENT_LIMIT, `${Math.max(...sizes)} bytes`);
  assert.equal((await call('list_tabs')).value.success, true);
});

// Each piece takes 5 bytes of output and 13 in the answer (a quote and a
// backslash escaped twice, the tab too, é as it stands): 4 MB of it is
// narrowed to fit.
const PIECE = 'é"\\\t';
const LINE = PIECE.repeat(20);
const LEFT_OUT = /^(?:\[(\d+) earlier lines left out\]\n)?(?:\[(\d+) earlier bytes of this line left out\])?/;

test('a run whose output escapes past the limit comes back narrowed, cut between characters and the cut named', async () => {
  const rows = [['without line ends', PIECE.repeat(800_000)], ['in lines', `${LINE}\n`.repeat(40_000)]];
  for (const [shape, value] of rows) {
    assert.equal((await call('clear_workspace')).value.success, true);
    assert.equal((await call('build_graph', { spec: printGraph(value) })).value.success, true);
    const before = sizes.length;
    const run = await call('compile_and_run');
    assert.ok(sizes[before] < CLIENT_LIMIT, `${shape}: ${sizes[before]} bytes`);
    console.log(`a run printing 4 MB ${shape}: an answer of ${sizes[before]} bytes`);
    assert.equal(run.isError, false, JSON.stringify(run.value).slice(0, 300));
    const { stdout } = run.value;
    assert.ok(!stdout.includes('\uFFFD'), stdout.slice(0, 200));
    const [mark, lines, bytes] = LEFT_OUT.exec(stdout);
    const rest = stdout.slice(mark.length);
    assert.ok(Buffer.byteLength(rest) < 4 * MIB, `${shape}: ${Buffer.byteLength(rest)} bytes kept`);
    if (shape === 'without line ends') {
      // The newest bytes of the one line, after the count of those before.
      const printed = `Print node : ${value}`;
      const kept = rest.slice(0, rest.indexOf('\n'));
      assert.ok(printed.endsWith(kept), kept.slice(0, 50));
      assert.equal(Number(bytes) + Buffer.byteLength(kept), Buffer.byteLength(printed));
    } else {
      // Whole lines, the rest counted.
      assert.equal(bytes, undefined, stdout.slice(0, 200));
      const kept = rest.split('\n');
      const count = kept.findIndex((line) => line !== LINE);
      assert.ok(count > 1000 && Number(lines) > 0, `${count} lines kept, ${lines} left out`);
      assert.ok(kept.slice(count).every((line) => !line.includes(PIECE)), kept.slice(count, count + 3).join('|'));
    }
  }
});

test('a batch of two runs that print 12 MB each is answered in one message within the limit', async () => {
  const server = new RawServer();
  try {
    await server.initialize('2025-03-26');
    const line = 'y'.repeat(100_000);
    const spec = graphOf([['loop', 'default.flow_control.dravonesk'], ['say', 'default.debug.print']],
      [['loop', 'Loop Body', 'say']], [['loop', 'Last Index', 119], ['say', 'ToPrint', line]]);
    assert.equal((await server.value('build', 'build_graph', { spec })).success, true);
    assert.equal((await server.value('compile', 'compile_graph')).success, true);
    const run = (id) => ({ jsonrpc: '2.0', id, method: 'tools/call', params: { name: 'execute_graph', arguments: {} } });
    const before = server.lines.length;
    server.send([run('run-1'), run('run-2')]);
    const answers = await server.next(Array.isArray, 'the batch answer');
    const sent = server.lines.slice(before).find((text) => text.startsWith('['));
    assert.ok(Buffer.byteLength(sent) + 1 < CLIENT_LIMIT, `${Buffer.byteLength(sent)} bytes`);
    console.log(`a batch of two runs: an answer of ${Buffer.byteLength(sent) + 1} bytes`);
    assert.deepEqual(answers.map((answer) => answer.id), ['run-1', 'run-2']);
    for (const answer of answers) {
      assert.equal(answer.result.isError, false, answer.result.content[0].text.slice(0, 500));
      const result = JSON.parse(answer.result.content[0].text);
      assert.equal(result.tab, 'Group 1');
      // The newest lines, after a first line counting those left out.
      const first = result.stdout.slice(0, result.stdout.indexOf('\n'));
      assert.ok(Number(/^\[(\d+) earlier lines left out\]$/.exec(first)?.[1]) > 0, first);
      assert.ok(result.stdout.includes(`Print node : ${line}\n`));
    }
    // A batch whose answers could not share one message is refused whole.
    const pings = Array.from({ length: 1001 }, (_, i) => ({ jsonrpc: '2.0', id: `ping-${i}`, method: 'ping' }));
    const refusedFrom = server.answers.length;
    server.send(pings);
    server.send({ jsonrpc: '2.0', id: 'after', method: 'ping' });
    await server.answer('after');
    const [refused] = server.answers.slice(refusedFrom);
    assert.equal(refused.id, null);
    assert.equal(refused.error.code, -32600);
    assert.equal(refused.error.message,
      'Invalid request: a batch may hold at most 1000 messages; this one holds 1001, and none of them was carried out');
  } finally {
    server.kill();
  }
});
