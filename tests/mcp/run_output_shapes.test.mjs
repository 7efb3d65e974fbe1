// execute_graph over `quorvel --mcp`, through the official client, whatever
// shape the graph's output takes (tests/fixtures/output_shapes.py, started
// by Call Program and left printing until the graph ends after a Delay,
// which ends the printer with it): the editor's memory stays level while the
// graph prints, the result holds the newest output within the kept bound and
// says what it left out, and memory falls back. A run after a line without
// end is returned whole.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { callTool, connectEditor, editorEnv, quarantineOff } from './editor.mjs';

const SHAPES = path.join(process.env.QUORVEL_SOURCE_DIR, 'tests', 'fixtures', 'output_shapes.py');
const KEPT_BYTES = 8 * 1024 * 1024;
const NINE_MB_NUMBERS = 1125000;
// What the editor may grow by while a graph prints, after its first output,
// and keep after the run over its size before it: the kept output, the
// console and what Qt settles at; far below the hundreds of MB a second an
// unbounded line took.
const LEVEL_MB = 50;
const KEPT_MB = 80;
// Once the graph ended, the answer is made from the kept output: for a
// moment it stands in the answer's few forms (text, record, message) beside
// the kept copy.
const ANSWER_MB = 6 * (KEPT_BYTES / (1024 * 1024));

let client;
let pid;
before(async () => {
  ({ client, pid } = await connectEditor(quarantineOff(editorEnv())));
});
after(async () => client?.close());

const residentMb = () => {
  const line = fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((text) => text.startsWith('VmRSS:'));
  return Number(line.split(/\s+/)[1]) / 1024;
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Begin -> `nodes` in a row, each wired to the next by its execution ports.
const chain = (nodes, parameters) => ({
  nodes: [{ local_name: 'begin', type: 'default.mandatory.begin' },
    ...nodes.map(([name, type], i) => ({ local_name: name, type, x: 300 * (i + 1), y: 0 }))],
  connections: ['begin', ...nodes.map(([name]) => name)].slice(0, -1).map((src, i) => (
    { src, src_port: 'exec_out', dst: nodes[i][0], dst_port: 'exec_in' })),
  parameters: parameters.map(([node, param, value]) => ({ node, param, value })),
});

// Begin -> Call Program (the fixture printing `shape`, not waited for) ->
// Delay `seconds`: the graph's end ends the printer.
const printingShape = (shape, seconds) => chain(
  [['call', 'default.process.burnesval'], ['wait', 'default.timing.delay']],
  [['call', 'Program', '/usr/bin/python3'], ['call', 'Arguments', `'${SHAPES}' ${shape}`],
    ['call', 'Wait', false], ['wait', 'Duration', seconds]]);

async function compiled(spec) {
  assert.equal((await callTool(client, 'clear_workspace')).value.success, true);
  const built = await callTool(client, 'build_graph', { spec });
  assert.equal(built.value.success, true, JSON.stringify(built.value));
  assert.equal((await callTool(client, 'compile_graph')).value.success, true);
}

// (lines left out, bytes left out of the first kept line, the rest).
function splitLeftOut(text) {
  const lines = /^\[(\d+) earlier lines left out\]\n/.exec(text);
  const rest = lines ? text.slice(lines[0].length) : text;
  const cut = /^\[(\d+) earlier bytes of this line left out\]/.exec(rest);
  return [lines ? Number(lines[1]) : 0, cut ? Number(cut[1]) : 0, cut ? rest.slice(cut[0].length) : rest];
}

const numbersOf = (text) => text.split('\n').filter((line) => /^\d+$/.test(line)).map(Number);
const consecutive = (numbers) => numbers.length > 1000 && numbers.every((n, k) => k === 0 || n === numbers[k - 1] + 1);

// What no_line_ends prints before `number`: "0 1 ... " up to it.
function bytesBefore(number) {
  let total = 0;
  let low = 0;
  let width = 1;
  while (number > 10 ** width) {
    total += (10 ** width - low) * (width + 1);
    low = 10 ** width;
    width += 1;
  }
  return total + (number - low) * (width + 1);
}

function checkKept(shape, stdout, stderr) {
  const [lines, cut, rest] = splitLeftOut(stdout);
  assert.ok(Buffer.byteLength(rest) <= KEPT_BYTES);
  if (shape === 'lines' || shape === 'carriage_return') {
    const numbers = numbersOf(rest);
    assert.ok(consecutive(numbers), rest.slice(-200));
    assert.ok(numbers[0] <= lines && lines <= numbers[0] + 20, `${lines} ${numbers[0]}`);
  } else if (shape === 'no_line_ends') {
    // One line, cut: its newest bytes after a mark counting exactly those
    // that went before.
    const line = rest.slice(0, rest.indexOf('\n'));
    assert.ok(cut > 0 && line.endsWith(' '), stdout.slice(0, 200));
    const newest = Number(line.trim().split(' ').at(-1));
    assert.equal(cut + line.length, bytesBefore(newest + 1));
  } else if (shape === 'nine_mb_line') {
    const line = rest.slice(0, rest.indexOf('\n'));
    assert.equal(cut + line.length, 8 * NINE_MB_NUMBERS);
    let whole = '';
    for (let n = 0; n < NINE_MB_NUMBERS; n += 1) whole += String(n).padStart(8, '0');
    assert.ok(whole.endsWith(line));
  } else if (shape === 'both_streams') {
    assert.ok(consecutive(numbersOf(rest)));
    assert.ok(consecutive(numbersOf(splitLeftOut(stderr)[2])));
  } else { // binary
    assert.ok(lines > 0);
  }
}

const ROWS = [
  ['lines', 20], ['no_line_ends', 20], ['carriage_return', 4], ['nine_mb_line', 10], ['binary', 4],
  ['both_streams', 4],
];

for (const [shape, seconds] of ROWS) {
  test(`execute_graph of ${shape}: the editor stays level, the result holds the newest output`, async () => {
    await compiled(printingShape(shape, seconds));
    const idle = residentMb();
    let answer = null;
    const started = Date.now();
    const run = callTool(client, 'execute_graph').then((result) => { answer = result; });
    await sleep(2000); // the first output settles
    const settled = residentMb();
    // While the graph prints (until half a second before its Delay ends it),
    // and over the whole call, its answer's making included.
    let printing = settled;
    let peak = settled;
    while (answer === null) {
      const resident = residentMb();
      if (Date.now() - started < (seconds - 0.5) * 1000) printing = Math.max(printing, resident);
      peak = Math.max(peak, resident);
      await Promise.race([run, sleep(250)]);
    }
    await sleep(1000);
    const later = residentMb();
    console.log(`${shape}: resident ${idle.toFixed(0)} MB idle, ${settled.toFixed(0)} settled, `
      + `${printing.toFixed(0)} peak while printing, ${peak.toFixed(0)} peak, ${later.toFixed(0)} after`);
    assert.equal(answer.value.success, true, JSON.stringify(answer.value).slice(0, 300));
    checkKept(shape, answer.value.stdout, answer.value.stderr);
    assert.ok(printing - settled < LEVEL_MB, `while printing: ${settled} -> ${printing}`);
    assert.ok(peak - settled < LEVEL_MB + ANSWER_MB, `with the answer: ${settled} -> ${peak}`);
    assert.ok(later - idle < KEPT_MB, `${idle} -> ${later}`);
  });
}

test('a run after a line without end is returned whole', async () => {
  await compiled(printingShape('no_line_ends', 3));
  const first = await callTool(client, 'execute_graph');
  assert.ok(splitLeftOut(first.value.stdout)[1] > 0);
  await compiled(chain([['say', 'default.debug.print']], [['say', 'ToPrint', 'after']]));
  const again = await callTool(client, 'execute_graph');
  assert.equal(again.value.success, true);
  assert.ok(!again.value.stdout.includes('left out'), again.value.stdout.slice(0, 200));
  assert.ok(again.value.stdout.includes('Print node : after\n'), again.value.stdout);
});
