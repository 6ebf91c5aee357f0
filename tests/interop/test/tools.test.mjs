// Every tool called through the official SDK client against a scripted platform: what the
// binary asks the platform, and the result the client receives, failures included.

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';

import { McpError } from '@modelcontextprotocol/sdk/types.js';

import { ScriptedPlatform } from '../lib/platform.mjs';
import { answer, connect, credentialsFor } from '../lib/server.mjs';

const TOKEN = 'tok-interop-7f3a';

const project = (id, slug) => ({
  id, name: slug, slug, source_type: 'github', github_repo_url: `https://github.com/ada/${slug}`,
  github_branch: 'main', default_host: `${slug}.example.net`, url: `https://${slug}.example.net`,
  region: 'eu-central', status: 'running', role: 'owner',
  dashboard_url: `https://dashboard.example.net/projects/${id}`,
});
const deployment = (id, status, rawStatus = status.toUpperCase()) => ({
  id, status, raw_status: rawStatus, trigger: 'git push', url: 'https://web.example.net',
  dashboard_url: `https://dashboard.example.net/deploys/${id}`,
  created_at: '2025-06-01T10:00:00Z', finished_at: '2025-06-01T10:02:00Z', duration: '2m0s',
});
// The server's indented JSON; equal to JSON.stringify's while no text holds <, > or &.
const indented = (value) => JSON.stringify(value, null, 2);

const WEB = project('42', 'web');
const DEPLOYS = [deployment('d-3', 'running'), deployment('d-2', 'failed'),
  deployment('d-1', 'running')];

describe('The twelve tools through the SDK client', () => {
  const platform = new ScriptedPlatform();
  let session;
  before(async () => {
    await platform.start();
    session = await connect({ credentials: credentialsFor(platform.baseUrl, TOKEN) });
  });
  after(async () => {
    await session?.close();
    await platform.stop();
  });
  beforeEach(() => platform.take());

  const call = async (name, args) =>
    answer(await session.client.callTool({ name, arguments: args }));

  test('read-only tools fetch and show the platform records', async () => {
    platform
      .on('GET', '/api/cli/whoami', 200, { user: 'ada', workspace: 'acme', plan: 'pro', seats: 3 })
      .on('GET', '/api/cli/projects', 200, { projects: [WEB, project('7', 'api')] })
      .on('GET', '/api/cli/projects/web', 200, { project: WEB })
      .on('GET', '/api/cli/projects/my%20app%2F1', 200, { project: WEB })
      .on('GET', '/api/cli/projects/web/deploys', 200, { deployments: DEPLOYS })
      .on('GET', '/api/cli/projects/web/deploys/d-3/logs?offset=0', 200,
        { offset: 5, complete: true, status: 'running', lines: ['a', 'b', 'c', 'd', 'e'] })
      .on('GET', '/api/cli/projects/42/env', 200, { env: { NODE_ENV: 'production', A: 'x<y&z' } });

    const cases = [
      ['whoami', {}, indented({ plan: 'pro', seats: 3, user: 'ada', workspace: 'acme' })],
      ['projects_list', {}, indented([WEB, project('7', 'api')])],
      ['project_get', { project: '  web\n' }, indented(WEB)],
      ['project_get', { project: 'my app/1' }, indented(WEB)],
      ['deployments_list', { project: 'web' }, indented(DEPLOYS)],
      ['deployment_logs', { project: 'web', tail_lines: 2 },
        'deployment d-3 | status running | complete true\nd\ne'],
      ['env_list', { project: '42' },
        '{\n  "A": "x\\u003cy\\u0026z",\n  "NODE_ENV": "production"\n}'],
    ];
    for (const [tool, args, text] of cases) {
      assert.deepEqual(await call(tool, args), { text, isError: false }, tool);
    }
    assert.deepEqual(platform.requests.map((r) => r.authorization),
      Array(8).fill(`Bearer ${TOKEN}`));
    assert.deepEqual(platform.take(), [
      'GET /api/cli/whoami',
      'GET /api/cli/projects',
      'GET /api/cli/projects/web',
      'GET /api/cli/projects/my%20app%2F1',
      'GET /api/cli/projects/web/deploys',
      'GET /api/cli/projects/web/deploys',
      'GET /api/cli/projects/web/deploys/d-3/logs?offset=0',
      'GET /api/cli/projects/42/env',
    ]);
  });

  test('state-changing tools send their request and report the outcome', async () => {
    platform
      .on('POST', '/api/cli/projects', 201, { project: project('43', 'shop') })
      .on('POST', '/api/cli/projects/web/deploy', 202,
        { deployment: deployment('d-4', 'building'), message: 'queued' })
      .on('POST', '/api/cli/projects/web/env', 200, { env: { A: '1', B: '2', API_TOKEN: ' v ' } })
      .on('DELETE', '/api/cli/projects/web/env/API_TOKEN', 200, { env: { A: '1', B: '2' } })
      .on('GET', '/api/cli/projects/web/deploys', 200, { deployments: DEPLOYS })
      .on('POST', '/api/cli/projects/web/deploys/d-1/rollback', 202,
        { deployment: deployment('d-5', 'starting') })
      .on('POST', '/api/cli/projects/web/deploys/d-9/cancel', 200,
        { deployment: deployment('d-9', 'cancelled', 'CANCELED_BY_USER') });

    const cases = [
      ['project_create', { name: 'shop' }, indented(project('43', 'shop'))],
      ['deploy_project', { project: 'web' },
        'Deployment d-4 queued (status building). Track progress with deployment_logs.'],
      ['env_set', { project: 'web', key: ' API_TOKEN ', value: ' v ' },
        'API_TOKEN saved (3 variables total). Changes apply on the next deployment.'],
      ['env_unset', { project: 'web', key: 'API_TOKEN' },
        'API_TOKEN removed (2 variables remaining). Changes apply on the next deployment.'],
      ['rollback_deployment', { project: 'web' },
        'Rollback deployment d-5 queued from image of deployment d-1 (no rebuild). ' +
        'Track with deployment_logs.'],
      ['cancel_deployment', { project: 'web', deployment_id: 'd-9' },
        'Deployment d-9 cancelled (raw status: CANCELED_BY_USER).'],
    ];
    for (const [tool, args, text] of cases) {
      assert.deepEqual(await call(tool, args), { text, isError: false }, tool);
    }
    assert.deepEqual(platform.take(), [
      'POST /api/cli/projects {"name":"shop"}',
      'POST /api/cli/projects/web/deploy {}',
      'POST /api/cli/projects/web/env {"vars":{"API_TOKEN":" v "}}',
      'DELETE /api/cli/projects/web/env/API_TOKEN',
      'GET /api/cli/projects/web/deploys',
      'POST /api/cli/projects/web/deploys/d-1/rollback {}',
      'POST /api/cli/projects/web/deploys/d-9/cancel {}',
    ]);
  });

  test('failures come back as error results, and a project without deployments as text',
    async () => {
      platform
        .on('GET', '/api/cli/projects/gone', 404, { message: 'project not found' })
        .on('GET', '/api/cli/projects/web/env', 500, '<html>oops</html>')
        .on('GET', '/api/cli/projects/old/deploys', 200, { deployments: [deployment('d-1', 'failed')] })
        .on('GET', '/api/cli/projects/new/deploys', 200, { deployments: [] });

      const cases = [
        ['project_get', { project: 'gone' }, 'API error: project not found', true],
        ['env_list', { project: 'web' }, 'API error: status code 500', true],
        ['deployments_list', {}, 'project argument is required (id or slug)', true],
        ['env_set', { project: 'web', value: 'x' }, 'key is required', true],
        ['rollback_deployment', { project: 'old' },
          'no successful deployment found to roll back to', true],
        ['cancel_deployment', { project: 'old' }, 'No in-progress deployment found to cancel.', true],
        ['deployment_logs', { project: 'new' }, 'No deployments yet for project new.', false],
      ];
      for (const [tool, args, text, isError] of cases) {
        assert.deepEqual(await call(tool, args), { text, isError }, `${tool} ${JSON.stringify(args)}`);
      }
      // Refused automatic choices send no state-changing request.
      assert.ok(platform.take().every((line) => line.startsWith('GET ')));
    });

  test('an unknown tool is a protocol error, and the session goes on', async () => {
    await assert.rejects(session.client.callTool({ name: 'deploy_everything', arguments: {} }),
      (err) => {
        assert.ok(err instanceof McpError);
        assert.equal(err.code, -32602);
        assert.equal(err.message,
          "MCP error -32602: tool 'deploy_everything' not found: tool not found");
        return true;
      });
    assert.deepEqual(await session.client.ping(), {});
    assert.deepEqual(platform.take(), []);
  });

  test('forty calls in flight at once each get their own answer', async () => {
    const n = 40;
    const delayMs = 250;
    for (let i = 0; i < n; i++) {
      platform.on('GET', `/api/cli/projects/p${i}`, 200, { project: project(String(i), `p${i}`) },
        { delayMs });
    }
    const started = performance.now();
    const results = await Promise.all(
      Array.from({ length: n }, (_, i) => call('project_get', { project: `p${i}` })));
    const elapsed = performance.now() - started;
    results.forEach((result, i) => {
      assert.deepEqual(result, { text: indented(project(String(i), `p${i}`)), isError: false });
    });
    assert.equal(platform.take().length, n);
    // One after another they would need n * delayMs = 10 s.
    assert.ok(elapsed < (n * delayMs) / 4, `took ${Math.round(elapsed)} ms`);
  });

  test('nothing reached standard error, least of all the token', () => {
    assert.equal(session.stderr(), '');
  });
});

describe('Where the server finds the login', () => {
  const platform = new ScriptedPlatform();
  before(() => platform.start());
  after(() => platform.stop());

  test('without a credentials file every tool says to run kelvara login', async () => {
    const session = await connect({ credentials: null });
    try {
      const { tools } = await session.client.listTools();
      for (const { name } of tools) {
        const result = answer(await session.client.callTool({ name, arguments: { project: 'web' } }));
        assert.deepEqual(result, {
          text: "not logged in: run 'kelvara login' in a terminal first (no credentials found)",
          isError: true,
        }, name);
      }
    } finally {
      await session.close();
    }
  });

  test('the legacy zandrel folder is read when the kelvara one is missing', async () => {
    platform.on('GET', '/api/cli/whoami', 200, { user: 'legacy' });
    const session = await connect({
      credentials: credentialsFor(platform.baseUrl, 'tok-legacy'), configDir: '.config/zandrel',
    });
    try {
      assert.deepEqual(answer(await session.client.callTool({ name: 'whoami', arguments: {} })),
        { text: '{\n  "user": "legacy"\n}', isError: false });
      assert.equal(platform.requests.at(-1).authorization, 'Bearer tok-legacy');
    } finally {
      await session.close();
    }
  });
});
