// The client configurations shown in README.md, tried as a client would use them: each is
// valid JSON of the shape its client expects, and the server entry it describes starts
// and serves when given to the SDK client (with the built binary in place of the
// installed one).

import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';

import { connect } from '../lib/server.mjs';

const readme = await readFile(new URL('../../../README.md', import.meta.url), 'utf8');
const blocks = [...readme.matchAll(/```json\n([\s\S]*?)```/g)].map((m) => m[1]);

test('README shows the three client configurations, all of them valid JSON', () => {
  const configs = blocks.map((text) => JSON.parse(text));
  assert.ok(configs.some((c) => c.mcpServers), 'a Claude Desktop / Cursor entry');
  assert.ok(configs.some((c) => c.servers), 'a VS Code entry');
});

for (const [index, text] of blocks.entries()) {
  const config = JSON.parse(text);
  const servers = config.servers ?? config.mcpServers;
  test(`README configuration ${index + 1} starts a working server`, async () => {
    assert.deepEqual(Object.keys(servers), ['kelvara']);
    const entry = servers.kelvara;
    if (config.servers) assert.equal(entry.type, 'stdio');
    assert.equal(entry.command, '/usr/bin/kelvara-mcp');  // where the package installs it
    const session = await connect({ credentials: null, args: entry.args, env: entry.env });
    try {
      const { tools } = await session.client.listTools();
      assert.equal(tools.length, 12);
    } finally {
      await session.close();
    }
  });
}
