// What the model-context tests share: the editor program, a private home
// for each editor they start, and the official client connected to one.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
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

// In the sanitizer build what an editor freed stays in the sanitizer's
// quarantine, counted as its resident memory: the tests that bound that
// memory turn the quarantine off with the build's options for that
// (elsewhere `env` stays as it is).
export function quarantineOff(env) {
  const off = process.env.QUORVEL_ASAN_QUARANTINE_OFF;
  if (off) {
    env.ASAN_OPTIONS = `${env.ASAN_OPTIONS ?? ''}:${off}`;
  }
  return env;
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
// editor's standard error collects in `log.text`; `pid` is the process the
// client started; `sizes` gets the bytes of each message the client
// receives, as it sends them (one JSON line).
export async function connectEditor(env, launcher = [], extraArgs = []) {
  const [command, ...args] = [...launcher, quorvelPath(), '--mcp', ...extraArgs];
  const transport = new StdioClientTransport({ command, args, env, stderr: 'pipe' });
  const log = { text: '' };
  transport.stderr.on('data', (chunk) => { log.text += chunk; });
  const client = new Client({ name: 'quorvel-tests', version: '1.0.0' });
  await client.connect(transport, { timeout: 180_000 });
  const sizes = [];
  const deliver = transport.onmessage;
  transport.onmessage = (message, extra) => {
    sizes.push(Buffer.byteLength(JSON.stringify(message)) + 1);
    deliver(message, extra);
  };
  return { client, log, pid: transport.pid, sizes };
}

// A tool call's result dictionary and its error flag.
export async function callTool(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args }, undefined, LONG);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return { isError: result.isError, value: JSON.parse(result.content[0].text) };
}

// `quorvel --mcp` spoken to in raw lines from a plain child process, without
// the client library: every line it writes is kept in `lines`, every message
// in `answers`, its standard error in `stderr`.
export class RawServer {
  constructor(env = editorEnv()) {
    this.lines = [];
    this.answers = [];
    this.stderr = '';
    this.waiters = [];
    this.process = spawn(quorvelPath(), ['--mcp'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.process.stderr.on('data', (chunk) => { this.stderr += chunk; });
    let pending = '';
    this.process.stdout.on('data', (chunk) => {
      pending += chunk;
      let end;
      while ((end = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, end);
        pending = pending.slice(end + 1);
        this.lines.push(line);
        let message;
        try { message = JSON.parse(line); } catch { continue; }
        this.answers.push(message);
        this.waiters = this.waiters.filter((waiter) => !waiter(message));
      }
    });
  }

  // A message, a line of text or a line of raw bytes.
  send(message) {
    if (Buffer.isBuffer(message)) {
      this.process.stdin.write(Buffer.concat([message, Buffer.from('\n')]));
      return;
    }
    this.process.stdin.write((typeof message === 'string' ? message : JSON.stringify(message)) + '\n');
  }

  // The first message that `matches`, once it arrives.
  next(matches, what, timeout = 400_000) {
    return new Promise((resolve, reject) => {
      const found = this.answers.find(matches);
      if (found) return resolve(found);
      const timer = setTimeout(() => reject(new Error(`no ${what}; stderr:\n${this.stderr.slice(-4000)}`)), timeout);
      this.waiters.push((message) => {
        if (!matches(message)) return false;
        clearTimeout(timer);
        resolve(message);
        return true;
      });
    });
  }

  // The answer with `id`, once it arrives.
  answer(id, timeout) {
    return this.next((message) => message.id === id, `answer ${JSON.stringify(id)}`, timeout);
  }

  tool(id, name, args = {}) {
    this.send({ jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } });
  }

  // A tool's result dictionary.
  async value(id, name, args) {
    this.tool(id, name, args);
    const message = await this.answer(id);
    assert.ok(message.result, JSON.stringify(message));
    return JSON.parse(message.result.content[0].text);
  }

  async initialize(version = '2025-06-18') {
    this.send({ jsonrpc: '2.0', id: 'init', method: 'initialize',
      params: { protocolVersion: version, capabilities: {}, clientInfo: { name: 'raw', version: '1' } } });
    const init = await this.answer('init', 180_000);
    this.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
    return init;
  }

  kill() {
    if (this.process.exitCode === null && this.process.signalCode === null) this.process.kill('SIGKILL');
  }
}

// ---- the test interface ----------------------------------------------------

const LISTENING = /\[TEST API\] Listening on http:\/\/127\.0\.0\.1:(\d+)/;

// The port of the test interface that an editor's output `text` (the
// "Listening" line) names, once it is there.
export async function testPort(read, limit = 180_000) {
  let port = null;
  const found = await until(() => {
    const match = LISTENING.exec(read());
    if (match) port = Number(match[1]);
    return port !== null;
  }, limit);
  assert.ok(found, `no test interface:\n${read().slice(-4000)}`);
  return port;
}

// (status, parsed answer) of one request to the test interface on `port`.
export async function httpRequest(port, method, route, body) {
  const answer = await fetch(`http://127.0.0.1:${port}${route}`, {
    method,
    body: body === undefined ? undefined : JSON.stringify(body),
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
  });
  const text = await answer.text();
  return { status: answer.status, body: text ? JSON.parse(text) : null };
}

// `quorvel --test-mode` started with `env` as a user's editor (its output
// kept in `output`), driven over its test interface.
export class TestModeEditor {
  constructor(env) {
    this.output = '';
    this.process = spawn(quorvelPath(), ['--test-mode'], {
      env: { ...env, QUORVEL_TEST_PORT: '0' }, stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.process.stdout.on('data', (chunk) => { this.output += chunk; });
    this.process.stderr.on('data', (chunk) => { this.output += chunk; });
    this.exited = new Promise((resolve) => this.process.on('exit', (code, signal) => resolve({ code, signal })));
  }

  async start() {
    this.port = await testPort(() => this.output);
    return this;
  }

  request(method, route, body) { return httpRequest(this.port, method, route, body); }

  // The record of a request that must succeed.
  async ok(method, route, body) {
    const { status, body: record } = await this.request(method, route, body);
    assert.equal(status, 200, JSON.stringify(record));
    return record;
  }

  // Ends the editor as the desktop does (SIGTERM: as File > Exit).
  async stop() {
    if (this.process.exitCode === null && this.process.signalCode === null) this.process.kill('SIGTERM');
    return this.exited;
  }
}

// ---- processes (Linux /proc) ----------------------------------------------

function statFields(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  } catch {
    return null;
  }
}

// Whether `pid` runs (a zombie has ended).
export function alive(pid) {
  const fields = statFields(pid);
  return fields !== null && fields[0] !== 'Z';
}

// The arguments `pid` runs with (none once it has ended).
function argumentsOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
  } catch {
    return [];
  }
}

// The live processes below `pid`: its children, theirs, and so on.
export function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const fields = statFields(entry);
    if (!fields || fields[0] === 'Z') continue;
    const parent = Number(fields[1]);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(entry));
  }
  const found = [];
  const open = [pid];
  while (open.length) {
    for (const child of children.get(open.pop()) ?? []) {
      found.push(child);
      open.push(child);
    }
  }
  return found;
}

// Polls `condition` every 20 ms for at most `limit` ms; its last answer.
export async function until(condition, limit) {
  const deadline = Date.now() + limit;
  while (Date.now() < deadline) {
    if (await condition()) return true;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return condition();
}

// Begin -> the first of `nodes` ([local name, type] pairs, placed in a row)
// -> ..., as build_graph takes a graph; `wires` join the others.
export function graphOf(nodes, wires, parameters) {
  return {
    nodes: [{ local_name: 'begin', type: 'default.mandatory.begin' },
      ...nodes.map(([name, type], i) => ({ local_name: name, type, x: 300 * (i + 1), y: 0 }))],
    connections: [{ src: 'begin', src_port: 'exec_out', dst: nodes[0][0], dst_port: 'exec_in' },
      ...wires.map(([src, port, dst]) => ({ src, src_port: port, dst, dst_port: 'exec_in' }))],
    parameters: parameters.map(([node, param, value]) => ({ node, param, value })),
  };
}

// Begin -> Print `text`.
export const printGraph = (text) => graphOf([['say', 'default.debug.print']], [], [['say', 'ToPrint', text]]);

// Begin -> Delay (`seconds`) -> Print.
export const delayGraph = (seconds) => graphOf(
  [['delay', 'default.timing.delay'], ['say', 'default.debug.print']],
  [['delay', 'Completed', 'say']],
  [['delay', 'Duration', seconds], ['say', 'ToPrint', 'after the delay']]);

// Begin -> For Loop (to 10^15) -> Print "spam": prints without pause.
export const endlessPrintGraph = () => graphOf(
  [['loop', 'default.flow_control.dravonesk'], ['say', 'default.debug.print']],
  [['loop', 'Loop Body', 'say']],
  [['loop', 'Last Index', 1e15], ['say', 'ToPrint', 'spam']]);

// Whether `pid` is the interpreter running the graph's script. The
// launcher's command line names the script too, and while it turns itself
// into the interpreter its command line reads empty.
export function runsTheScript(pid) {
  const args = argumentsOf(pid);
  return args.length > 1 && args.at(-1).endsWith('generated_script.py') && path.basename(args[0]).startsWith('python');
}

// The processes of the graph `editorPid` runs, once the interpreter runs
// its script.
export async function graphTree(editorPid, limit = 120_000) {
  let tree = [];
  const running = await until(() => {
    tree = descendants(editorPid);
    return tree.some(runsTheScript);
  }, limit);
  assert.ok(running, 'the graph process did not start');
  return tree;
}
