// The benchmark peer: the same twelve tools as kelvara-mcp, built the way most MCP servers
// are built — the official TypeScript SDK's McpServer, zod schemas and Node's fetch. It does
// equivalent work per call (reads the credentials file, makes the same API requests, formats
// the same texts) but makes no claim to be byte-exact on the wire.

import { readFile, stat } from "node:fs/promises";
import { homedir } from "node:os";
import { join } from "node:path";

import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { z } from "zod";

const DEFAULT_BASE_URL = "https://api.kelvara.com";

const STATE_CHANGING =
  "STATE-CHANGING action: explain the effect to the user and obtain explicit confirmation " +
  "before calling. ";

const INSTRUCTIONS = `Kelvara is a container PaaS. This server exposes the authenticated user's
projects, deployments, environment variables and deploy controls.

Safety rules for write actions (deploy_project, env_set, env_unset, rollback_deployment,
cancel_deployment, project_create):
1. Before invoking any write tool, explain to the user exactly what will happen.
2. Obtain the user's explicit confirmation before calling the tool.
3. Never chain multiple write actions without a fresh confirmation for each.

Notes:
- deploy_project rebuilds and redeploys the source that is ALREADY stored on the
  platform for that project. Uploading new local files is not supported over MCP;
  tell the user to run 'kelvara deploy' in their project folder for that.
- Environment variable changes only take effect on the next deployment.
- Project arguments accept either the numeric project id or the slug.`;

interface Credential {
  access_token?: string;
  username?: string;
  api_base_url?: string;
}

interface DeploymentInfo {
  id: string;
  status: string;
  raw_status: string;
}

type ToolText = { content: { type: "text"; text: string }[]; isError?: boolean };

const text = (t: string): ToolText => ({ content: [{ type: "text", text: t }] });
const failure = (t: string): ToolText => ({ content: [{ type: "text", text: t }], isError: true });
const json = (v: unknown): ToolText => text(JSON.stringify(v ?? null, null, 2));

function configDir(): string {
  const xdg = process.env.XDG_CONFIG_HOME;
  return xdg ? xdg : join(homedir(), ".config");
}

// Read afresh on every call, as the C++ server does: a login takes effect without a restart.
async function loadCredential(): Promise<Credential> {
  const base = configDir();
  for (const dir of ["kelvara", "zandrel"]) {
    const path = join(base, dir, "credentials.json");
    try {
      await stat(path);
    } catch {
      continue;
    }
    return JSON.parse(await readFile(path, "utf8")) as Credential;
  }
  throw new Error("no credentials found");
}

class Client {
  constructor(private readonly baseURL: string, private readonly token: string) {}

  async request<T>(method: string, path: string, body?: unknown): Promise<T> {
    const res = await fetch(this.baseURL + path, {
      method,
      headers: {
        Authorization: `Bearer ${this.token}`,
        "Content-Type": "application/json",
        Accept: "application/json",
      },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const raw = await res.text();
    if (res.status >= 400) {
      let message = "";
      try {
        message = (JSON.parse(raw) as { message?: unknown }).message as string;
      } catch {
        // not JSON: fall through to the status code
      }
      if (typeof message === "string" && message !== "") throw new Error(`API error: ${message}`);
      throw new Error(`API error: status code ${res.status}`);
    }
    return JSON.parse(raw) as T;
  }
}

async function newClient(): Promise<Client> {
  try {
    const cred = await loadCredential();
    return new Client(cred.api_base_url || DEFAULT_BASE_URL, cred.access_token ?? "");
  } catch (err) {
    throw new Error(`not logged in: run 'kelvara login' in a terminal first (${(err as Error).message})`);
  }
}

function projectRef(project: string | undefined): string {
  const p = (project ?? "").trim();
  if (p === "") throw new Error("project argument is required (id or slug)");
  return p;
}

const seg = (s: string) => encodeURIComponent(s);

// Every handler's failures become error results, never protocol errors.
function guarded<A>(fn: (args: A) => Promise<ToolText>): (args: A) => Promise<ToolText> {
  return async (args: A) => {
    try {
      return await fn(args);
    } catch (err) {
      return failure((err as Error).message);
    }
  };
}

const project = z.string().describe("Project id (numeric) or slug");

const server = new McpServer(
  { name: "Kelvara", version: "1.0.0" },
  { capabilities: { tools: {} }, instructions: INSTRUCTIONS },
);

server.registerTool(
  "whoami",
  { description: "Show the authenticated user, workspace, plan and region." },
  guarded(async () => json(await (await newClient()).request("GET", "/api/cli/whoami"))),
);

server.registerTool(
  "projects_list",
  {
    description:
      "List all projects of the authenticated user with id, name, source type, status and default host.",
  },
  guarded(async () => {
    const r = await (await newClient()).request<{ projects?: unknown[] }>("GET", "/api/cli/projects");
    return json(r.projects);
  }),
);

server.registerTool(
  "project_get",
  { description: "Get details of one project (url, dashboard, region, status).", inputSchema: { project } },
  guarded(async (a: { project: string }) => {
    const c = await newClient();
    const r = await c.request<{ project?: unknown }>("GET", `/api/cli/projects/${seg(projectRef(a.project))}`);
    return json(r.project);
  }),
);

async function listDeployments(c: Client, p: string): Promise<DeploymentInfo[]> {
  const r = await c.request<{ deployments?: DeploymentInfo[] }>("GET", `/api/cli/projects/${seg(p)}/deploys`);
  return r.deployments ?? [];
}

server.registerTool(
  "deployments_list",
  {
    description: "List the most recent deployments of a project (id, status, trigger, duration).",
    inputSchema: { project },
  },
  guarded(async (a: { project: string }) => {
    const c = await newClient();
    return json(await listDeployments(c, projectRef(a.project)));
  }),
);

server.registerTool(
  "deployment_logs",
  {
    description: "Read the build log of a deployment. Omit deployment_id for the latest deployment.",
    inputSchema: {
      project,
      deployment_id: z.string().optional().describe("Deployment id; omit for the latest"),
      tail_lines: z.number().optional().describe("Return only the last N lines (default 80)"),
    },
  },
  guarded(async (a: { project: string; deployment_id?: string; tail_lines?: number }) => {
    const c = await newClient();
    const p = projectRef(a.project);
    let id = (a.deployment_id ?? "").trim();
    if (id === "") {
      const list = await listDeployments(c, p);
      if (list.length === 0) return text(`No deployments yet for project ${p}.`);
      id = list[0].id;
    }
    const logs = await c.request<{ complete: boolean; status: string; lines?: string[] }>(
      "GET", `/api/cli/projects/${seg(p)}/deploys/${seg(id)}/logs?offset=0`);
    const lines = logs.lines ?? [];
    const n = Math.trunc(a.tail_lines ?? 80);
    const tail = n >= 1 && n < lines.length ? lines.slice(lines.length - n) : lines;
    return text(`deployment ${id} | status ${logs.status} | complete ${logs.complete}\n${tail.join("\n")}`);
  }),
);

server.registerTool(
  "env_list",
  {
    description:
      "List the environment variables of a project. Values may contain secrets — never echo them back to the user unless asked.",
    inputSchema: { project },
  },
  guarded(async (a: { project: string }) => {
    const c = await newClient();
    const r = await c.request<{ env?: Record<string, string> }>("GET", `/api/cli/projects/${seg(projectRef(a.project))}/env`);
    return json(r.env);
  }),
);

server.registerTool(
  "project_create",
  {
    description: STATE_CHANGING + "Create a new empty project on Kelvara.",
    inputSchema: { name: z.string().describe("Project name (lowercase, words separated by dashes)") },
  },
  guarded(async (a: { name: string }) => {
    const c = await newClient();
    const r = await c.request<{ project?: unknown }>("POST", "/api/cli/projects", { name: (a.name ?? "").trim() });
    return json(r.project);
  }),
);

server.registerTool(
  "deploy_project",
  {
    description:
      STATE_CHANGING +
      "Trigger a fresh build + deploy from the source already stored on the platform for this project. Local file upload is NOT supported over MCP — for new local code tell the user to run 'kelvara deploy' in their terminal.",
    inputSchema: { project },
  },
  guarded(async (a: { project: string }) => {
    const c = await newClient();
    const r = await c.request<{ deployment?: DeploymentInfo }>("POST", `/api/cli/projects/${seg(projectRef(a.project))}/deploy`, {});
    return text(`Deployment ${r.deployment?.id ?? ""} queued (status ${r.deployment?.status ?? ""}). Track progress with deployment_logs.`);
  }),
);

server.registerTool(
  "env_set",
  {
    description: STATE_CHANGING + "Set one environment variable for a project. Takes effect on the next deployment.",
    inputSchema: {
      project,
      key: z.string().describe("Variable name, e.g. API_TOKEN"),
      value: z.string().describe("Variable value"),
    },
  },
  guarded(async (a: { project: string; key: string; value: string }) => {
    const c = await newClient();
    const p = projectRef(a.project);
    const key = (a.key ?? "").trim();
    if (key === "") return failure("key is required");
    const r = await c.request<{ env?: Record<string, string> }>("POST", `/api/cli/projects/${seg(p)}/env`, { vars: { [key]: a.value ?? "" } });
    return text(`${key} saved (${Object.keys(r.env ?? {}).length} variables total). Changes apply on the next deployment.`);
  }),
);

server.registerTool(
  "env_unset",
  {
    description: STATE_CHANGING + "Remove one environment variable from a project. Takes effect on the next deployment.",
    inputSchema: { project, key: z.string().describe("Variable name to remove") },
  },
  guarded(async (a: { project: string; key: string }) => {
    const c = await newClient();
    const p = projectRef(a.project);
    const key = (a.key ?? "").trim();
    if (key === "") return failure("key is required");
    const r = await c.request<{ env?: Record<string, string> }>("DELETE", `/api/cli/projects/${seg(p)}/env/${seg(key)}`);
    return text(`${key} removed (${Object.keys(r.env ?? {}).length} variables remaining). Changes apply on the next deployment.`);
  }),
);

function pickRollbackTarget(list: DeploymentInfo[]): string {
  const running = list.flatMap((d, i) => (d.status === "running" ? [i] : []));
  if (running.length === 0) throw new Error("no successful deployment found to roll back to");
  if (running[0] === 0) {
    if (running.length === 1) {
      throw new Error("already running the only successful deployment — nothing to roll back to");
    }
    return list[running[1]].id;
  }
  return list[running[0]].id;
}

server.registerTool(
  "rollback_deployment",
  {
    description:
      STATE_CHANGING +
      "Roll a project back to a previous deployment's image without rebuilding. Omit deployment_id to target the previous successful deployment automatically.",
    inputSchema: {
      project,
      deployment_id: z
        .string()
        .optional()
        .describe("Deployment id to restore; omit for auto-selection of the previous successful deployment"),
    },
  },
  guarded(async (a: { project: string; deployment_id?: string }) => {
    const c = await newClient();
    const p = projectRef(a.project);
    let target = (a.deployment_id ?? "").trim();
    if (target === "") target = pickRollbackTarget(await listDeployments(c, p));
    const r = await c.request<{ deployment?: DeploymentInfo }>(
      "POST", `/api/cli/projects/${seg(p)}/deploys/${seg(target)}/rollback`, {});
    return text(`Rollback deployment ${r.deployment?.id ?? ""} queued from image of deployment ${target} (no rebuild). Track with deployment_logs.`);
  }),
);

server.registerTool(
  "cancel_deployment",
  {
    description:
      STATE_CHANGING +
      "Cancel an in-progress deployment. Omit deployment_id to cancel the latest in-progress one.",
    inputSchema: {
      project,
      deployment_id: z
        .string()
        .optional()
        .describe("Deployment id to cancel; omit for the latest in-progress deployment"),
    },
  },
  guarded(async (a: { project: string; deployment_id?: string }) => {
    const c = await newClient();
    const p = projectRef(a.project);
    let id = (a.deployment_id ?? "").trim();
    if (id === "") {
      const found = (await listDeployments(c, p)).find((d) => d.status === "building" || d.status === "starting");
      if (!found || !found.id) return failure("No in-progress deployment found to cancel.");
      id = found.id;
    }
    const r = await c.request<{ deployment?: DeploymentInfo }>(
      "POST", `/api/cli/projects/${seg(p)}/deploys/${seg(id)}/cancel`, {});
    return text(`Deployment ${r.deployment?.id ?? ""} cancelled (raw status: ${r.deployment?.raw_status ?? ""}).`);
  }),
);

// Like the C++ server: end of input ends the process at once.
process.stdin.on("end", () => process.exit(0));
await server.connect(new StdioServerTransport());
