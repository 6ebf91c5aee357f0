// What the official SDK client learns when it connects: protocol version, identity,
// instructions and the validated tool list, with the process started exactly as MCP
// clients start it.

import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, before, describe, test } from 'node:test';

import { getDefaultEnvironment } from '@modelcontextprotocol/sdk/client/stdio.js';

import { connect, credentialsFor } from '../lib/server.mjs';

const INSTRUCTIONS = [
  "Kelvara is a container PaaS. This server exposes the authenticated user's",
  'projects, deployments, environment variables and deploy controls.',
  '',
  'Safety rules for write actions (deploy_project, env_set, env_unset, rollback_deployment,',
  'cancel_deployment, project_create):',
  '1. Before invoking any write tool, explain to the user exactly what will happen.',
  "2. Obtain the user's explicit confirmation before calling the tool.",
  '3. Never chain multiple write actions without a fresh confirmation for each.',
  '',
  'Notes:',
  '- deploy_project rebuilds and redeploys the source that is ALREADY stored on the',
  '  platform for that project. Uploading new local files is not supported over MCP;',
  "  tell the user to run 'kelvara deploy' in their project folder for that.",
  '- Environment variable changes only take effect on the next deployment.',
  '- Project arguments accept either the numeric project id or the slug.',
].join('\n');

const READ_ONLY = ['whoami', 'projects_list', 'project_get', 'deployments_list',
  'deployment_logs', 'env_list'];
const WRITES = ['project_create', 'deploy_project', 'env_set', 'env_unset',
  'rollback_deployment', 'cancel_deployment'];
const PREFIX = 'STATE-CHANGING action: explain the effect to the user and obtain explicit ' +
  'confirmation before calling. ';

describe('A session opened by the SDK client', () => {
  let session;
  // No request reaches the platform here: port 9 on loopback is never contacted.
  before(async () => {
    session = await connect({ credentials: credentialsFor('http://127.0.0.1:9') });
  });
  after(() => session.close());

  test('negotiates the newest protocol version the server speaks', () => {
    assert.equal(session.transport.negotiatedProtocolVersion, '2025-06-18');
  });

  test('learns the identity, the tools capability alone and the instructions', () => {
    assert.deepEqual(session.client.getServerVersion(), { name: 'Kelvara', version: '1.0.0' });
    assert.deepEqual(session.client.getServerCapabilities(), { tools: {} });
    assert.equal(session.client.getInstructions(), INSTRUCTIONS);
  });

  test('lists the twelve tools by name, writes flagged, schemas as declared', async () => {
    const { tools, nextCursor } = await session.client.listTools();
    assert.equal(nextCursor, undefined);
    assert.deepEqual(tools.map((t) => t.name), [...READ_ONLY, ...WRITES].sort());
    for (const tool of tools) {
      assert.equal(tool.description.startsWith(PREFIX), WRITES.includes(tool.name), tool.name);
      assert.equal(tool.inputSchema.type, 'object');
      assert.deepEqual(tool.annotations, {
        readOnlyHint: false, destructiveHint: true, idempotentHint: false, openWorldHint: true,
      });
    }
    const required = Object.fromEntries(tools.map((t) => [t.name, t.inputSchema.required]));
    assert.deepEqual(required, {
      cancel_deployment: ['project'],
      deploy_project: ['project'],
      deployment_logs: ['project'],
      deployments_list: ['project'],
      env_list: ['project'],
      env_set: ['project', 'key', 'value'],
      env_unset: ['project', 'key'],
      project_create: ['name'],
      project_get: ['project'],
      projects_list: undefined,
      rollback_deployment: ['project'],
      whoami: undefined,
    });
    const logs = tools.find((t) => t.name === 'deployment_logs').inputSchema.properties;
    assert.deepEqual(Object.keys(logs), ['deployment_id', 'project', 'tail_lines']);
    assert.equal(logs.tail_lines.type, 'number');
  });

  test('answers ping', async () => {
    assert.deepEqual(await session.client.ping(), {});
  });

  test('runs with only the environment the SDK passes on, HOME pointing at the test home',
    { skip: process.platform !== 'linux' && 'reads /proc' }, async () => {
      const environ = await readFile(`/proc/${session.transport.pid}/environ`, 'utf8');
      const env = Object.fromEntries(environ.split('\0').filter(Boolean).map((kv) => {
        const eq = kv.indexOf('=');
        return [kv.slice(0, eq), kv.slice(eq + 1)];
      }));
      const expected = { ...getDefaultEnvironment(), HOME: session.home };
      assert.deepEqual(Object.keys(env).sort(), Object.keys(expected).sort());
      assert.equal(env.HOME, session.home);
    });

  test('has written nothing to standard error', () => {
    assert.equal(session.stderr(), '');
  });
});
