// The server's protocol line by line, from a plain child process without the
// client library: errors for every kind of bad message, answers by id and in
// order, a ping answered while a graph runs, a clean standard output and a
// clean end when the input closes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { RawServer } from './editor.mjs';

let server;
const send = (message) => server.send(message);
const answer = (id, timeout) => server.answer(id, timeout);
const tool = (id, name, args) => server.tool(id, name, args);

before(async () => {
  server = new RawServer();
  const init = await server.initialize('2025-06-18');
  assert.equal(init.result.protocolVersion, '2025-06-18');
  assert.equal(init.result.serverInfo.name, 'Harvolinde');
});

after(() => server.kill());

test('bad messages get their errors, in order, and the next call is served', async () => {
  const pad = 'x'.repeat(17 << 20);
  const huge = JSON.stringify({ jsonrpc: '2.0', id: 'huge', method: 'ping', params: { pad } });
  // The id sits behind the padding: it cannot be read from the start.
  const hugeFirst = JSON.stringify({ jsonrpc: '2.0', params: { pad }, id: 'late', method: 'ping' });
  const hugeNested = JSON.stringify({ jsonrpc: '2.0', params: { id: 'inner', pad }, method: 'ping' });
  // Lines the grammar accepts and the reader cannot take, their id behind
  // the fault as the official client writes it (params, then id).
  const unreadable = (value, id) => `{"jsonrpc":"2.0","method":"ping","params":{"v":${value}},"id":${id}}`;
  const deep = '['.repeat(1000) + ']'.repeat(1000);
  const notUtf8 = Buffer.concat([Buffer.from('{"jsonrpc":"2.0","method":"ping","params":{"v":"'), Buffer.from([0xc3, 0x28]),
    Buffer.from('"},"id":"bytes"}')]);
  const call = (id, name, args) => ({ jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } });
  // Faults of the protocol: [line, id of the answer, error code, text the message holds]
  // Faults of a tool's arguments: [line, id, 'tool', text the tool's error holds]
  const cases = [
    ['this is not JSON', null, -32700, 'Parse error'],
    [{ jsonrpc: '2.0', id: 1 }, 1, -32600, "'method'"],
    [{ jsonrpc: '2.0', id: 2, method: 'no/such/method' }, 2, -32601, 'no/such/method'],
    [call(3, 'get_node_info', { node_id: 'abc' }), 3, 'tool', "'node_id' must be a node id"],
    [call(4, 'place_node', { node_type: 'x', y: 0 }), 4, 'tool', "'x' is required"],
    [{ jsonrpc: '2.0', id: 5, method: 'tools/call', params: { name: 'no_such_tool' } }, 5, -32602, 'no_such_tool'],
    [call(6, 'place_variable_node', { variable_name: 'v', mode: 'Get', x: 0, y: 0 }), 6, 'tool', "'mode'"],
    [call(7, 'list_tabs', { extra: 1 }), 7, 'tool', "'extra' is not a parameter of list_tabs"],
    [call(8, 'load_project', { path: '/etc/passwd' }), 8, 'tool', "'path' must name a project file"],
    [call(10, 'list_tabs', [1]), 10, -32602, "'arguments' must be an object"],
    [{ jsonrpc: '2.0', id: 11, method: 'tools/call', params: [] }, 11, -32602, "'params'"],
    [huge, 'huge', -32600, 'at most'],
    [hugeFirst, 'late', -32600, 'at most 16777216 bytes; this one holds'],
    [hugeNested, null, -32600, 'at most'],
    [unreadable('"café \\ud83d"', '"surrogate"'), 'surrogate', -32700, 'lone surrogate'],
    [unreadable('"\\udc00 alone"', 12), 12, -32700, 'lone surrogate'],
    [unreadable('1e400', '"number"'), 'number', -32700, 'a number is out of range'],
    [unreadable(deep, '"deep"'), 'deep', -32700, 'deeper than 512 levels'],
    [notUtf8, 'bytes', -32700, 'bytes that are not UTF-8'],
    ['{"jsonrpc":"2.0","id":"cut","method":"ping","params":{', 'cut', -32700, 'Parse error: the message is not JSON'],
    // No id that can be read: nested only, not a request id, too long.
    ['{"jsonrpc":"2.0","params":{"id":"inner","v":1e400},"method":"ping"}', null, -32700, 'out of range'],
    [unreadable('1e400', '{"a":1}'), null, -32700, 'out of range'],
    [unreadable('1e400', `"${'i'.repeat(5000)}"`), null, -32700, 'out of range'],
    [{ jsonrpc: '2.0', id: 'i'.repeat(5000), method: 'ping' }, null, -32600, "'id' must be a string of at most 4096 bytes"],
    ['[1, 2]', null, -32600, 'batches are not part of protocol version 2025-06-18'],
    [{ jsonrpc: '2.0', id: { nested: true }, method: 'ping' }, null, -32600, "'id'"],
  ];
  const before = server.answers.length;
  for (const [line] of cases) send(line);
  tool(9, 'list_tabs');
  const served = await answer(9);
  assert.equal(served.result.isError, false);
  assert.equal(JSON.parse(served.result.content[0].text).success, true);

  const errors = server.answers.slice(before, before + cases.length);
  assert.equal(errors.length, cases.length, JSON.stringify(server.answers.slice(before)));
  cases.forEach(([, id, code, text], i) => {
    assert.equal(errors[i].jsonrpc, '2.0');
    assert.equal(errors[i].id, id, `case ${i}`);
    if (code === 'tool') {
      assert.equal(errors[i].result?.isError, true, `case ${i}: ${JSON.stringify(errors[i])}`);
      const value = JSON.parse(errors[i].result.content[0].text);
      assert.equal(value.success, false, `case ${i}`);
      assert.ok(value.error.includes(text), `case ${i}: ${value.error}`);
    } else {
      assert.equal(errors[i].error?.code, code, `case ${i}: ${JSON.stringify(errors[i])}`);
      assert.ok(errors[i].error.message.includes(text), `case ${i}: ${errors[i].error.message}`);
    }
  });
});

test('a ping is answered while a graph runs', async () => {
  tool(20, 'list_canvas_nodes');
  const begin = JSON.parse((await answer(20)).result.content[0].text).nodes
    .find((node) => node.type === 'default.mandatory.begin');
  tool(21, 'place_node', { node_type: 'default.timing.wait', x: 400, y: 0 });
  const wait = JSON.parse((await answer(21)).result.content[0].text);
  assert.equal(wait.success, true, JSON.stringify(wait));
  tool(22, 'set_parameter', { node_id: wait.node_id, parameter_name: 'Seconds', value: 4.0 });
  tool(23, 'connect_ports', { from_node_id: begin.node_id, from_port_name: 'main_exit',
    to_node_id: wait.node_id, to_port_name: 'main_entry' });
  assert.equal((await answer(23)).result.isError, false);

  tool(24, 'compile_and_run');
  // Sent once the run is under way: the queue has started the call.
  await new Promise((resolve) => setTimeout(resolve, 500));
  send({ jsonrpc: '2.0', id: 25, method: 'ping' });
  const pong = await answer(25);
  assert.deepEqual(pong.result, {});
  assert.equal(server.answers.some((message) => message.id === 24), false, 'the run ended before the ping was answered');
  const run = await answer(24);
  assert.equal(run.result.isError, false, run.result.content[0].text);
  assert.ok(server.answers.indexOf(pong) < server.answers.indexOf(run));
});

test('standard output holds only protocol, and the end of input ends the program', async () => {
  for (const line of server.lines) {
    const message = JSON.parse(line);
    assert.equal(message.jsonrpc, '2.0', line.slice(0, 200));
    assert.ok('result' in message || 'error' in message, line.slice(0, 200));
  }
  // The editor's own lines went to standard error.
  assert.match(server.stderr, /\[MCP\]/);
  const started = Date.now();
  server.process.stdin.end();
  const [code] = await once(server.process, 'exit');
  assert.equal(code, 0, server.stderr.slice(-4000));
  assert.ok(Date.now() - started < 60_000);
});
