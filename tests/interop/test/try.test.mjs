// The try-it session (tour.mjs) against the standalone sample platform, as scripts/try
// runs it: every tool answers, and the platform's state carries from one call to the next.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { once } from 'node:events';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';

import { STEPS, tour } from '../tour.mjs';

const binary = process.env.KELVARA_FAKE_PLATFORM;
const token = randomBytes(16).toString('hex');
let platform;
let origin;

before(async () => {
  if (!binary) throw new Error('set KELVARA_FAKE_PLATFORM to the kelvara-fake-platform executable');
  platform = spawn(path.resolve(binary), ['--token', token, '--quiet'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const [line] = await once(createInterface({ input: platform.stdout }), 'line');
  origin = line;
});
after(async () => {
  if (platform && platform.exitCode === null) {
    platform.kill('SIGTERM');
    const [code] = await once(platform, 'exit');
    assert.equal(code, 0);
  }
});

test('the sample platform listens on loopback', () => {
  assert.match(origin, /^http:\/\/127\.0\.0\.1:\d+$/);
});

test('the try-it session calls all twelve tools and only the last call fails', async () => {
  const printed = [];
  const transcript = await tour({ origin, token, print: (text) => printed.push(text) });
  assert.equal(new Set(transcript.map((s) => s.tool)).size, 12);
  assert.deepEqual(transcript.map((s) => s.isError), STEPS.map((s) => s.expectError === true));
  const text = (tool) => transcript.find((s) => s.tool === tool).text;

  assert.match(text('whoami'), /"user": "demo"/);
  assert.equal(JSON.parse(text('projects_list')).length, 3);
  assert.match(text('deployment_logs'),
    /^deployment d-1003 \| status running \| complete true\n(.*\n){5}.*is live$/);
  assert.equal(JSON.parse(text('project_create')).slug, 'try-kelvara');
  // The newest deployment is live and another one is too: that older one is restored.
  assert.match(text('rollback_deployment'), /^Rollback deployment (d-\d+) queued from image of deployment d-1001 /);
  const queued = text('deploy_project').match(/^Deployment (d-\d+) queued \(status building\)/);
  assert.ok(queued, text('deploy_project'));
  // The deployment just queued is the newest in progress, so it is the one cancelled.
  assert.equal(text('cancel_deployment'),
    `Deployment ${queued[1]} cancelled (raw status: CANCELED_BY_USER).`);
  assert.match(text('env_set'), /^FEATURE_FLAGS saved \(4 variables total\)/);
  assert.match(text('env_unset'), /^FEATURE_FLAGS removed \(3 variables remaining\)/);
  assert.equal(transcript.at(-1).text, "API error: project 'no-such-project' not found");
  assert.ok(printed.some((line) => line.startsWith('Connected to Kelvara 1.0.0')));
});

test('a request with another token is refused', async () => {
  const res = await fetch(`${origin}/api/cli/whoami`, { headers: { Authorization: 'Bearer nope' } });
  assert.equal(res.status, 401);
  assert.deepEqual(await res.json(), { message: 'invalid or expired token' });
});
