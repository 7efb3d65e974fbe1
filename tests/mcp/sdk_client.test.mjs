// The model-context server as an agent meets it: the official MCP client
// starts `quorvel --mcp` offscreen and works on the graph over stdio.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import { BRIDGE_TOOLS, callTool, connectEditor, editorEnv } from './editor.mjs';

let client;
let env;

before(async () => {
  env = editorEnv();
  ({ client } = await connectEditor(env));
});

after(async () => {
  await client?.close();
});

const call = (name, args) => callTool(client, name, args);

test('the server introduces itself and lists the bridge tools in order', async () => {
  assert.equal(client.getServerVersion().name, 'Harvolinde');
  assert.ok(client.getServerCapabilities().tools);
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((tool) => tool.name), BRIDGE_TOOLS);
  const byName = Object.fromEntries(tools.map((tool) => [tool.name, tool]));
  assert.equal(byName.place_node.description, 'Place a node on the canvas.');

  const setParameter = byName.set_parameter.inputSchema;
  assert.deepEqual(Object.keys(setParameter.properties), ['node_id', 'parameter_name', 'value']);
  assert.equal(setParameter.properties.node_id.type, 'integer');
  assert.equal(setParameter.properties.parameter_name.type, 'string');
  assert.equal(setParameter.properties.value.type, undefined);
  assert.deepEqual(setParameter.required, ['node_id', 'parameter_name', 'value']);

  const createVariable = byName.create_variable.inputSchema;
  assert.deepEqual(Object.keys(createVariable.properties), ['name', 'var_type']);
  assert.equal(createVariable.properties.var_type.default, 'int');
  assert.deepEqual(createVariable.required, ['name']);

  assert.deepEqual(byName.build_graph.inputSchema.properties, { spec: { type: 'object' } });
  assert.deepEqual(Object.keys(byName.interact_field.inputSchema.properties), ['node_id', 'field_name']);
  assert.deepEqual(Object.keys(byName.connect_ports.inputSchema.properties),
    ['from_node_id', 'from_port_name', 'to_node_id', 'to_port_name']);
  assert.equal(byName.search_nodes.inputSchema.required, undefined);
  assert.equal(byName.place_node.inputSchema.properties.x.type, 'number');
});

test('a Begin to Print graph built with the tools runs and returns its output', async () => {
  assert.equal((await call('clear_workspace')).value.success, true);
  const listed = await call('list_canvas_nodes');
  const begin = listed.value.nodes.find((node) => node.type === 'default.mandatory.begin');
  assert.ok(begin, JSON.stringify(listed.value));

  const placed = await call('place_node', { node_type: 'default.debug.print', x: 400, y: 0 });
  assert.equal(placed.isError, false, JSON.stringify(placed.value));
  const print = placed.value.node_id;
  const set = await call('set_parameter', { node_id: print, parameter_name: 'ToPrint', value: 'Hello from MCP' });
  assert.equal(set.value.actual_value, 'Hello from MCP');
  const wired = await call('connect_ports', {
    from_node_id: begin.node_id, from_port_name: 'main_exit', to_node_id: print, to_port_name: 'main_entry',
  });
  assert.equal(wired.isError, false, JSON.stringify(wired.value));

  const run = await call('compile_and_run');
  assert.equal(run.isError, false, JSON.stringify(run.value));
  assert.match(run.value.stdout, /Hello from MCP/);
});

test('a failing operation is the tool result, flagged as an error', async () => {
  const missing = await call('get_node_info', { node_id: 987654 });
  assert.equal(missing.isError, true);
  assert.deepEqual(missing.value, { success: false, error: 'Node 987654 not found' });
});

test('project files are the only files the tools save', async () => {
  const home = env.HOME;
  const text = path.join(home, 'notes.txt');
  const refused = await call('save_project', { path: text });
  assert.equal(refused.isError, true);
  assert.equal(refused.value.success, false);
  assert.match(refused.value.error, /'path' must name a project file/);
  assert.equal(fs.existsSync(text), false);

  const project = path.join(home, 'saved.qvl');
  const saved = await call('save_project', { path: project });
  assert.equal(saved.isError, false, JSON.stringify(saved.value));
  const document = JSON.parse(fs.readFileSync(project, 'utf8'));
  assert.equal(typeof document, 'object');
  const loaded = await call('load_project', { path: project });
  assert.equal(loaded.isError, false, JSON.stringify(loaded.value));
});

// Under the protocol version agreed, arguments that fail the tool's rules
// are the tool's result, flagged as an error, for the model to correct.
test('arguments that do not fit the schema come back as tool errors naming them', async () => {
  const cases = [
    // [tool, arguments, words of the error]
    ['move_node', { node_id: 'one', x: 0, y: 0 }, "'node_id' must be a node id"],
    ['move_node', { node_id: 1, x: 0 }, "'y' is required"],
    ['move_node', { node_id: 1, x: 0, y: 0, z: 0 }, "'z' is not a parameter of move_node"],
    ['place_node', { node_type: 'default.debug.print', x: '1', y: 0 }, "'x' must be a finite number"],
    ['place_variable_node', { variable_name: 'v', mode: 'get', x: 0, y: 0 }, "'mode' must be \"GET\" or \"SET\""],
    ['switch_tab', { index: 1.5 }, "'index' must be an integer"],
    ['build_graph', { spec: [] }, "'spec' must be an object"],
    ['load_project', { path: 7 }, "'path' must be a string"],
  ];
  for (const [tool, args, words] of cases) {
    const { isError, value } = await call(tool, args);
    assert.equal(isError, true, `${tool} ${JSON.stringify(args)}`);
    assert.equal(value.success, false);
    assert.ok(value.error.includes(words), `${tool}: ${value.error}`);
  }
  // An unknown tool is a fault of the protocol's request, not of a tool.
  await assert.rejects(call('no_such_tool'), (error) => {
    assert.ok(error instanceof McpError);
    assert.equal(error.code, -32602);
    assert.match(error.message, /no_such_tool/);
    return true;
  });
  // The server goes on serving.
  assert.equal((await call('list_tabs')).value.success, true);
});

// A call whose message the server cannot read is answered with its id,
// so the client's call ends at once instead of at its time-out.
test('a call the server cannot read is refused at once, with words that say why', async () => {
  const nested = (depth) => (depth === 0 ? 'bottom' : [nested(depth - 1)]);
  const cases = [
    // [what, value sent, error code, words]
    ['a lone surrogate', 'café \ud83d', -32700, /a string holds a lone surrogate/],
    ['a value nested 1,000 deep', nested(1000), -32700, /nests arrays and objects deeper than 512 levels/],
    ['a message past 16 MiB', 'x'.repeat(17 * 1024 * 1024), -32600, /may hold at most 16777216 bytes; this one holds/],
  ];
  for (const [what, value, code, words] of cases) {
    const started = Date.now();
    const error = await client.callTool({ name: 'set_parameter', arguments: { node_id: 1, parameter_name: 'ToPrint', value } },
      undefined, { timeout: 300_000 }).then(() => null, (failure) => failure);
    console.log(`${what}: refused after ${Date.now() - started} ms`);
    assert.ok(error instanceof McpError, `${what}: ${error}`);
    // The server's own refusal, not the client's time-out (-32001).
    assert.equal(error.code, code, `${what}: ${error.message}`);
    assert.match(error.message, words);
  }
  assert.equal((await call('list_tabs')).value.success, true);
});

test('a truth given as text means what it says, and any other text is refused', async () => {
  const placed = await call('place_node', { node_type: 'default.process.burnesval', x: 0, y: 400 });
  const node = placed.value.node_id;
  const wait = async () =>
    (await call('get_node_info', { node_id: node })).value.parameters.find((port) => port.name === 'Wait').value;
  const set = (value) => call('set_parameter', { node_id: node, parameter_name: 'Wait', value });
  const cases = [
    ['false', false], ['False', false], ['FALSE', false], ['0', false], ['no', false], ['Off', false],
    [' false ', false], [false, false], [0, false],
    ['true', true], ['True', true], ['1', true], ['YES', true], ['on', true], [true, true], [1, true],
  ];
  for (const [value, truth] of cases) {
    await set(!truth);
    const answer = await set(value);
    assert.equal(answer.isError, false, JSON.stringify(answer.value));
    assert.equal(answer.value.actual_value, truth, JSON.stringify(value));
    assert.equal(await wait(), truth, JSON.stringify(value));
  }
  for (const value of ['maybe', '', 'truee', '2', 2, 0.5, null, ['true'], { true: true }]) {
    const before = await wait();
    const answer = await set(value);
    assert.equal(answer.isError, true, JSON.stringify(value));
    assert.match(answer.value.error,
      /^Parameter 'Wait' of type 'bool' takes true or false, written true\/false, 1\/0, yes\/no or on\/off, in any letter case: .* is none of them$/);
    assert.equal(await wait(), before, JSON.stringify(value));
  }
});
