// The model-context server as an agent meets it: the official MCP client
// starts `quorvel --mcp` offscreen and works on the graph over stdio.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import { BRIDGE_TOOLS, editorEnv, quorvelPath } from './editor.mjs';

const LONG = { timeout: 400_000 };
let client;
let env;
let stderr = '';

before(async () => {
  env = editorEnv();
  const transport = new StdioClientTransport({ command: quorvelPath(), args: ['--mcp'], env, stderr: 'pipe' });
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  client = new Client({ name: 'quorvel-tests', version: '1.0.0' });
  await client.connect(transport, { timeout: 180_000 });
});

after(async () => {
  await client?.close();
});

// The tool's result dictionary and its error flag.
async function call(name, args = {}) {
  const result = await client.callTool({ name, arguments: args }, undefined, LONG);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return { isError: result.isError, value: JSON.parse(result.content[0].text) };
}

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
  await assert.rejects(call('save_project', { path: text }), (error) => {
    assert.ok(error instanceof McpError);
    assert.equal(error.code, -32602);
    assert.match(error.message, /'path'/);
    return true;
  });
  assert.equal(fs.existsSync(text), false);

  const project = path.join(home, 'saved.qvl');
  const saved = await call('save_project', { path: project });
  assert.equal(saved.isError, false, JSON.stringify(saved.value));
  const document = JSON.parse(fs.readFileSync(project, 'utf8'));
  assert.equal(typeof document, 'object');
  const loaded = await call('load_project', { path: project });
  assert.equal(loaded.isError, false, JSON.stringify(loaded.value));
});

test('arguments that do not fit the schema are refused by name', async () => {
  await assert.rejects(call('move_node', { node_id: 'one', x: 0, y: 0 }), (error) => {
    assert.equal(error.code, -32602);
    assert.match(error.message, /'node_id'/);
    return true;
  });
  await assert.rejects(call('place_variable_node', { variable_name: 'v', mode: 'get', x: 0, y: 0 }),
    (error) => error.code === -32602 && /'mode'/.test(error.message));
  // The server goes on serving.
  assert.equal((await call('list_tabs')).value.success, true);
});
