// A short scripted session against the sample platform (kelvara-fake-platform): the SDK
// client calls each of the twelve tools once, as an assistant would, and prints what the
// server answers. scripts/try runs it; the interop suite runs it too.
//
//   KELVARA_MCP_BINARY=... KELVARA_TRY_TOKEN=... node tour.mjs ORIGIN

import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { answer, connect, credentialsFor } from './lib/server.mjs';

/** The session's calls, in order; `expectError` marks the one that shows a failure. */
export const STEPS = [
  { tool: 'whoami', args: {} },
  { tool: 'projects_list', args: {} },
  { tool: 'project_get', args: { project: 'web-shop' } },
  { tool: 'deployments_list', args: { project: 'web-shop' } },
  { tool: 'deployment_logs', args: { project: 'web-shop', tail_lines: 6 } },
  { tool: 'env_list', args: { project: 'api-gateway' } },
  { tool: 'project_create', args: { name: 'try-kelvara' } },
  { tool: 'rollback_deployment', args: { project: 'web-shop' } },
  { tool: 'deploy_project', args: { project: 'web-shop' } },
  { tool: 'cancel_deployment', args: { project: 'web-shop' } },
  { tool: 'env_set', args: { project: 'web-shop', key: 'FEATURE_FLAGS', value: 'new-checkout' } },
  { tool: 'env_unset', args: { project: 'web-shop', key: 'FEATURE_FLAGS' } },
  { tool: 'project_get', args: { project: 'no-such-project' }, expectError: true },
];

/**
 * Runs the session against the platform at `origin` with `token`, writing a readable
 * transcript through `print`. Returns one { tool, args, text, isError } per step.
 */
export async function tour({ origin, token, print = console.log }) {
  const session = await connect({ credentials: credentialsFor(origin, token) });
  const transcript = [];
  try {
    const server = session.client.getServerVersion();
    print(`Connected to ${server.name} ${server.version} ` +
          `(protocol ${session.transport.negotiatedProtocolVersion}).`);
    print(`Signed in through ${path.join(session.home, '.config/kelvara/credentials.json')}, ` +
          `a throw-away file pointing at ${origin}.`);
    const { tools } = await session.client.listTools();
    print(`The server offers ${tools.length} tools: ${tools.map((t) => t.name).join(', ')}.`);
    for (const step of STEPS) {
      const result = answer(await session.client.callTool({ name: step.tool, arguments: step.args }));
      transcript.push({ ...step, ...result });
      const marker = result.isError ? '  [error result]' : '';
      print(`\n>>> ${step.tool} ${JSON.stringify(step.args)}${marker}`);
      print(result.text);
    }
  } finally {
    await session.close();
  }
  return transcript;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const origin = process.argv[2];
  const token = process.env.KELVARA_TRY_TOKEN;
  if (!origin || !token) {
    console.error('usage: KELVARA_MCP_BINARY=... KELVARA_TRY_TOKEN=... node tour.mjs ORIGIN');
    process.exit(2);
  }
  const transcript = await tour({ origin, token });
  const failed = transcript.filter((s) => s.isError !== (s.expectError === true));
  if (failed.length > 0) {
    console.error(`\nUnexpected answers from: ${failed.map((s) => s.tool).join(', ')}`);
    process.exit(1);
  }
  console.log('\nAll twelve tools answered. Nothing was changed outside the sample platform.');
}
