// What the model-context tests share: the editor program, a private home
// for each editor they start, and the official client connected to one.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export const quorvelPath = () => path.join(process.env.QUORVEL_BUILD_DIR, 'bin', 'quorvel');

// The environment of one editor: offscreen, with a fresh home and settings
// folder of its own.
export function editorEnv() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'mcp-home-'));
  return {
    ...process.env,
    HOME: home,
    QUORVEL_SETTINGS_DIR: path.join(home, 'settings'),
    QT_QPA_PLATFORM: 'offscreen',
  };
}

// A launcher that bounds the editor's memory to `bytes`, and the changes of
// `env` it needs: its address space, or in the sanitizer build, which
// reserves terabytes of address space for its shadow at start, the
// sanitizer's own bound on the resident memory.
export function memoryLimit(env, bytes) {
  if (process.env.QUORVEL_SANITIZER_PRELOAD) {
    env.ASAN_OPTIONS = `${env.ASAN_OPTIONS ?? ''}:hard_rss_limit_mb=${Math.floor(bytes / 2 ** 20)}`;
    return [];
  }
  return ['prlimit', `--as=${bytes}`];
}

// The bridge's tools, in the order it announces them.
export const BRIDGE_TOOLS = [
  'clear_workspace', 'get_workspace_state', 'search_nodes', 'get_node_info', 'list_canvas_nodes',
  'place_node', 'delete_node', 'move_node', 'set_parameter', 'interact_field', 'connect_ports',
  'disconnect_ports', 'list_variables', 'create_variable', 'delete_variable', 'place_variable_node',
  'list_tabs', 'create_tab', 'switch_tab', 'rename_tab', 'close_tab', 'compile_graph', 'execute_graph',
  'compile_and_run', 'build_graph', 'validate_graph', 'save_project', 'load_project',
];

const LONG = { timeout: 400_000 };

// The official client connected to `quorvel --mcp` started with `env`
// (through `launcher`, say a limit of its resources, when given); the
// editor's standard error collects in `log.text`.
export async function connectEditor(env, launcher = []) {
  const [command, ...args] = [...launcher, quorvelPath(), '--mcp'];
  const transport = new StdioClientTransport({ command, args, env, stderr: 'pipe' });
  const log = { text: '' };
  transport.stderr.on('data', (chunk) => { log.text += chunk; });
  const client = new Client({ name: 'quorvel-tests', version: '1.0.0' });
  await client.connect(transport, { timeout: 180_000 });
  return { client, log };
}

// A tool call's result dictionary and its error flag.
export async function callTool(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args }, undefined, LONG);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return { isError: result.isError, value: JSON.parse(result.content[0].text) };
}
