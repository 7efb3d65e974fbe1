// The protocol versions the server agrees to, and batches under each: a
// requested version is echoed only where the server keeps its rules, an
// unknown one gets the newest; under 2025-03-26, the one version with
// JSON-RPC batches, each member of a batch is answered in one array
// (notifications not), and an empty batch is refused; under every other
// version a batch is refused with -32600 naming the reason.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { LATEST_PROTOCOL_VERSION, SUPPORTED_PROTOCOL_VERSIONS } from '@modelcontextprotocol/sdk/types.js';
import { RawServer } from './editor.mjs';

const WITH_BATCHES = '2025-03-26';

const batch = [
  { jsonrpc: '2.0', id: 'b-ping', method: 'ping' },
  { jsonrpc: '2.0', method: 'notifications/initialized' },
  { jsonrpc: '2.0', id: 'b-tabs', method: 'tools/call', params: { name: 'list_tabs', arguments: {} } },
  { jsonrpc: '2.0', id: 'b-unknown', method: 'no/such/method' },
  { jsonrpc: '2.0', id: 'b-init', method: 'initialize', params: { protocolVersion: WITH_BATCHES } },
  42,
  { jsonrpc: '2.0', id: 'b-list', method: 'tools/list' },
];

async function ended(server) {
  const exited = once(server.process, 'exit');
  server.process.kill('SIGTERM');
  const [code] = await exited;
  assert.equal(code, 0, server.stderr.slice(-4000));
}

for (const version of [...SUPPORTED_PROTOCOL_VERSIONS, '1999-01-01']) {
  test(`initialize with ${version}, then a batch`, async () => {
    const server = new RawServer();
    try {
      const init = await server.initialize(version);
      const agreed = SUPPORTED_PROTOCOL_VERSIONS.includes(version) ? version : LATEST_PROTOCOL_VERSION;
      assert.equal(init.result.protocolVersion, agreed);
      const before = server.answers.length;
      server.send(batch);
      server.send({ jsonrpc: '2.0', id: 'after', method: 'ping' });
      await server.answer('after');
      if (agreed !== WITH_BATCHES) {
        const [refused] = server.answers.slice(before);
        assert.equal(refused.id, null);
        assert.equal(refused.error.code, -32600);
        assert.match(refused.error.message, new RegExp(`batches are not part of protocol version ${agreed}`));
        assert.equal(server.answers.length, before + 2);
        return;
      }
      // Sent whole once its tool call has answered: after the ping behind it.
      const answers = await server.next(Array.isArray, 'the batch answer');
      assert.deepEqual(answers.map((answer) => answer.id), ['b-ping', 'b-tabs', 'b-unknown', 'b-init', null, 'b-list']);
      assert.deepEqual(answers[0].result, {});
      assert.equal(JSON.parse(answers[1].result.content[0].text).success, true);
      assert.equal(answers[2].error.code, -32601);
      assert.equal(answers[3].error.code, -32600);
      assert.match(answers[3].error.message, /initialize is not part of a batch/);
      assert.equal(answers[4].error.code, -32600);
      assert.equal(answers[5].result.tools.length, 28);

      server.send([]);
      server.send([{ jsonrpc: '2.0', method: 'notifications/initialized' }]);
      server.send({ jsonrpc: '2.0', id: 'last', method: 'ping' });
      await server.answer('last');
      const rest = server.answers.slice(server.answers.indexOf(answers) + 1);
      // The empty batch refused, the one of a notification unanswered.
      assert.deepEqual(rest.map((message) => message.id), [null, 'last'], JSON.stringify(rest));
      assert.equal(rest[0].error.code, -32600);
      assert.match(rest[0].error.message, /a batch holds at least one message/);
    } finally {
      await ended(server).catch(() => server.kill());
    }
  });
}

test('a batch before initialize is refused, naming why', async () => {
  const server = new RawServer();
  try {
    server.send([{ jsonrpc: '2.0', id: 1, method: 'ping' }]);
    const refused = await server.next((message) => message.id === null, 'the refusal', 180_000);
    assert.equal(refused.error.code, -32600);
    assert.match(refused.error.message, /no version is agreed yet/);
  } finally {
    await ended(server).catch(() => server.kill());
  }
});
