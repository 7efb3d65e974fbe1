// A graph that prints without pause for a minute under `quorvel --mcp`: the
// editor's memory stays bounded, and the run's result holds the newest
// lines after a line counting the rest, within the kept bound (8 MB).
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { RawServer, editorEnv, endlessPrintGraph, graphTree, quarantineOff, runsTheScript } from './editor.mjs';

// Far above the kept output and what Qt and the interpreter settle at, far
// below the 7 MB a second that keeping every line took.
const GROWTH_BOUND_MB = 150;
const PRINT_SECONDS = 60;
const KEPT_BYTES = 8 * 1024 * 1024;

const server = new RawServer(quarantineOff(editorEnv()));
after(() => server.kill());

const residentMb = (pid) => {
  const line = fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((text) => text.startsWith('VmRSS:'));
  return Number(line.split(/\s+/)[1]) / 1024;
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('an endless print keeps the server bounded, and its result holds the newest lines', async () => {
  await server.initialize();
  assert.equal((await server.value('build', 'build_graph', { spec: endlessPrintGraph() })).success, true);
  assert.equal((await server.value('compile', 'compile_graph')).success, true);
  server.tool('run', 'execute_graph');
  const pid = server.process.pid;
  const [graph] = (await graphTree(pid)).filter(runsTheScript);
  // Qt and the interpreter settle first.
  await sleep(10_000);
  const settled = residentMb(pid);
  let peak = settled;
  const deadline = Date.now() + (PRINT_SECONDS - 10) * 1000;
  while (Date.now() < deadline) {
    peak = Math.max(peak, residentMb(pid));
    await sleep(500);
  }
  // Ended from outside: the run answers with what it kept.
  process.kill(graph, 'SIGKILL');
  const answer = await server.answer('run', 120_000);
  const after = residentMb(pid);
  console.log(`resident: ${settled.toFixed(0)} MB settled, ${peak.toFixed(0)} MB peak, ${after.toFixed(0)} MB after`);
  assert.ok(peak - settled < GROWTH_BOUND_MB, `${settled} -> ${peak}`);
  assert.ok(after - settled < GROWTH_BOUND_MB, `${settled} -> ${after}`);

  // Killed from outside: a failed run, with what it printed.
  assert.equal(answer.result.isError, true);
  const run = JSON.parse(answer.result.content[0].text);
  assert.equal(run.success, false);
  assert.equal(run.error, 'Execution failed with code -9');
  assert.equal(run.exit_code, -9);
  const first = run.stdout.slice(0, run.stdout.indexOf('\n'));
  const leftOut = Number(/^\[(\d+) earlier lines left out\]$/.exec(first)?.[1]);
  assert.ok(leftOut > 1_000_000, first);
  assert.ok(Buffer.byteLength(run.stdout) <= KEPT_BYTES + first.length + 1);
  const whole = run.stdout.slice(0, run.stdout.lastIndexOf('\n') + 1);
  assert.ok(whole.endsWith('Print node : spam\n'), run.stdout.slice(-200));
  assert.ok(run.stderr.endsWith('[ERROR] Execution failed with code -9\n'), run.stderr.slice(-200));
});
