// Starts kelvara-mcp the way an MCP client does: the SDK's StdioClientTransport spawns it
// with the SDK's small default environment, in which only HOME is changed, to a temporary
// home directory that holds the credentials file `kelvara login` would have written.

import { mkdtemp, mkdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

/** The binary under test, from KELVARA_MCP_BINARY. */
export function binaryPath() {
  const binary = process.env.KELVARA_MCP_BINARY;
  if (!binary) throw new Error('set KELVARA_MCP_BINARY to the kelvara-mcp executable');
  return path.resolve(binary);
}

// The SDK hands the negotiated version to transports that want it; stdio ones do not,
// so this one keeps it for the tests to read.
class RecordingStdioTransport extends StdioClientTransport {
  negotiatedProtocolVersion = undefined;
  setProtocolVersion(version) {
    this.negotiatedProtocolVersion = version;
  }
}

/** The contents of a credentials file for `baseUrl` and `token`. */
export function credentialsFor(baseUrl, token = 'tok-interop-7f3a') {
  return JSON.stringify({ access_token: token, username: 'ada', api_base_url: baseUrl });
}

/**
 * Connects an SDK client to a fresh kelvara-mcp process.
 * `credentials`: the credentials file's text, or null for a user who never signed in.
 * `configDir`: the folder under HOME that holds it (".config/kelvara" or the legacy
 * ".config/zandrel").
 * `args`, `env`: what a client configuration adds to the command line and to the SDK's
 * default environment (HOME is always the temporary home).
 */
export async function connect({ credentials, configDir = '.config/kelvara', args = [], env = {} } = {}) {
  const home = await mkdtemp(path.join(tmpdir(), 'kelvara-interop-'));
  if (credentials !== null && credentials !== undefined) {
    await mkdir(path.join(home, configDir), { recursive: true, mode: 0o700 });
    await writeFile(path.join(home, configDir, 'credentials.json'), credentials, { mode: 0o600 });
  }
  const transport = new RecordingStdioTransport({
    command: binaryPath(),
    args,
    env: { ...env, HOME: home },
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr.on('data', (chunk) => { stderr += chunk.toString('utf8'); });
  const client = new Client({ name: 'kelvara-interop', version: '1.0.0' });
  await client.connect(transport);
  return {
    client,
    transport,
    home,
    stderr: () => stderr,
    async close() {
      await client.close();
      await rm(home, { recursive: true, force: true });
    },
  };
}

/** The one text of a tool result, with its error flag. */
export function answer(result) {
  if (result.content?.length !== 1 || result.content[0].type !== 'text') {
    throw new Error(`expected one text item, got ${JSON.stringify(result)}`);
  }
  return { text: result.content[0].text, isError: result.isError === true };
}
