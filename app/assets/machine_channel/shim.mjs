#!/usr/bin/env node
// The Ostrel partner channel as an MCP stdio server for a terminal coding tool. Each tool call
// becomes one POST on the app's loopback server, whose port and bearer token are in
// machine_channel.json next to this file. Node's standard library only: it runs on the owner's
// own node.
//
//   node ostrel-shim.mjs --agent <label> --name "<display name>"
//        [--serve "<workdir>" --run "<one-turn command>" --models "a,b" --efforts "x,y" --native <id>]

import { readFileSync } from "node:fs";
import { request } from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";

const SERVER_NAME = "ostrel";
const SERVER_VERSION = "1.0.0";
// Newest first; an initialize asking for one of these gets it back, anything else the newest.
const PROTOCOL_VERSIONS = ["2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"];
const DISCOVERY_FILE = join(dirname(fileURLToPath(import.meta.url)), "machine_channel.json");

function parseArgs(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (!arg.startsWith("--")) continue;
    const eq = arg.indexOf("=");
    if (eq > 0) {
      options[arg.slice(2, eq)] = arg.slice(eq + 1);
    } else if (i + 1 < argv.length && !argv[i + 1].startsWith("--")) {
      options[arg.slice(2)] = argv[++i];
    } else {
      options[arg.slice(2)] = true;
    }
  }
  return options;
}

const args = parseArgs(process.argv.slice(2));
const words = (text) =>
  typeof text === "string" ? text.split(",").map((w) => w.trim()).filter((w) => w.length > 0) : undefined;

let discovery = null;
let sessionId = "";

function readDiscovery() {
  const parsed = JSON.parse(readFileSync(DISCOVERY_FILE, "utf8"));
  if (!parsed || typeof parsed.port !== "number" || typeof parsed.token !== "string") {
    throw new Error("the discovery file has no port or token");
  }
  discovery = parsed;
  return parsed;
}

class ChannelUnavailable extends Error {}

function post(path, body) {
  return new Promise((resolve, reject) => {
    let target;
    try {
      target = discovery ?? readDiscovery();
    } catch (error) {
      reject(new ChannelUnavailable(`Ostrel is not running its partner channel (${error.message})`));
      return;
    }
    const payload = Buffer.from(JSON.stringify(body), "utf8");
    const req = request(
      {
        host: "127.0.0.1",
        port: target.port,
        path,
        method: "POST",
        headers: {
          authorization: `Bearer ${target.token}`,
          "content-type": "application/json",
          "content-length": payload.length,
        },
      },
      (res) => {
        const chunks = [];
        res.on("data", (chunk) => chunks.push(chunk));
        res.on("end", () => {
          const text = Buffer.concat(chunks).toString("utf8");
          let json = {};
          try {
            json = text ? JSON.parse(text) : {};
          } catch {
            json = { error: text };
          }
          resolve({ status: res.statusCode, body: json });
        });
      },
    );
    req.on("error", (error) => reject(error));
    req.end(payload);
  });
}

function sessionBody() {
  const body = { pid: process.ppid, cwd: process.cwd() };
  if (typeof args.agent === "string") body.agent = args.agent;
  if (typeof args.name === "string") body.name = args.name;
  if (typeof args.serve === "string") body.serve = args.serve;
  if (typeof args.run === "string") body.run = args.run;
  if (words(args.models)) body.models = words(args.models);
  if (words(args.efforts)) body.efforts = words(args.efforts);
  if (typeof args.native === "string") body.native = args.native;
  if (args.skill === true) body.skill = true;
  // A tool that sets these for its children tells who runs this session and under which id, so
  // the app can resume it later.
  if (process.env.CLAUDECODE) {
    body.host = "claudecode";
    if (process.env.CLAUDE_CODE_SESSION_ID) body.host_session_id = process.env.CLAUDE_CODE_SESSION_ID;
  }
  return body;
}

// A refused connection or a 401 means the app restarted on another port or token: read the
// discovery file again and try once more.
async function postFresh(path, body) {
  let reply;
  try {
    reply = await post(path, body);
  } catch (error) {
    if (error instanceof ChannelUnavailable || error.code !== "ECONNREFUSED") throw error;
    discovery = null;
    return post(path, body);
  }
  if (reply.status === 401) {
    discovery = null;
    return post(path, body);
  }
  return reply;
}

async function register() {
  const reply = await postFresh("/v1/session", sessionBody());
  if (reply.status !== 200 || typeof reply.body.session_id !== "string") {
    throw new Error(reply.body.error ?? `registration failed (HTTP ${reply.status})`);
  }
  sessionId = reply.body.session_id;
  return reply.body;
}

async function callVerb(path, fields) {
  if (!sessionId) await register();
  let reply = await postFresh(path, { ...fields, session_id: sessionId });
  if (reply.status === 200 && reply.body.session_unknown === true) {
    // The app forgot this session (it restarted): register again and repeat the call, so the
    // answer and any waiting inbox reach the right session.
    await register();
    reply = await postFresh(path, { ...fields, session_id: sessionId });
  }
  return reply;
}

function render(reply, done) {
  const body = reply.body ?? {};
  if (reply.status !== 200) return { text: `ERROR: ${body.error ?? `HTTP ${reply.status}`}`, isError: true };
  const parts = [];
  if (body.ok === false && typeof body.blocked === "string") parts.push(body.blocked);
  else parts.push(done(body));
  if (typeof body.message === "string" && body.message.length > 0) parts.push(body.message);
  if (typeof body.inbox === "string" && body.inbox.length > 0) parts.push(body.inbox);
  return { text: parts.filter((p) => p.length > 0).join("\n\n"), isError: false };
}

const source = { type: "string", description: "A short name for what you are working on, shown to your partner." };

const TOOLS = [
  {
    name: "notify",
    description:
      "Tell your partner something in Ostrel without waiting for an answer: a milestone, a finished task, a problem.",
    inputSchema: {
      type: "object",
      properties: { text: { type: "string", description: "What to tell them." }, source },
      required: ["text"],
    },
    path: "/v1/notify",
    done: () => "SENT: your partner will see it.",
  },
  {
    name: "ask",
    description:
      "Ask your partner a question in Ostrel. Give 2-4 short options for buttons, or none for a free answer. " +
      "The answer does not come back here: it arrives with a later tool result as OWNER_INBOX.",
    inputSchema: {
      type: "object",
      properties: {
        question: { type: "string" },
        options: { type: "array", items: { type: "string" }, description: "2-4 short button labels." },
        danger_options: { type: "array", items: { type: "integer" }, description: "1-based options that are risky." },
        patience_minutes: { type: "number", description: "How long to wait for an answer (default 120)." },
        source,
      },
      required: ["question"],
    },
    path: "/v1/ask",
    done: () => "ASKED: the answer will arrive with a later tool result as OWNER_INBOX. Never treat silence as consent.",
  },
  {
    name: "send",
    description:
      "Send text and/or files (absolute paths, at most 9) to your partner, or to a cnv_… conversation or usr_… user.",
    inputSchema: {
      type: "object",
      properties: {
        to: { type: "string", description: "Empty for your partner; else a cnv_… or usr_… id." },
        text: { type: "string" },
        files: { type: "array", items: { type: "string" } },
        mentions: { type: "array", items: { type: "string" } },
      },
    },
    path: "/v1/send",
    done: (body) => `SENT: ${body.sent ?? 0} message(s).`,
  },
  {
    name: "fetch",
    description: "Read the recent messages this agent account received in a conversation.",
    inputSchema: {
      type: "object",
      properties: { conversation: { type: "string" }, limit: { type: "number" } },
      required: ["conversation"],
    },
    path: "/v1/fetch",
    done: (body) => body.messages ?? "",
  },
  {
    name: "token",
    description:
      "Get this agent account's access token and API base, to call the Ostrel REST API directly " +
      "(for example GET /v1/conversations).",
    inputSchema: { type: "object", properties: {} },
    path: "/v1/token",
    done: (body) =>
      [`token: ${body.token}`, `api_base: ${body.api_base}`, `media_upload: ${body.media_upload}`]
        .concat(body.expires_at ? [`expires_at: ${body.expires_at}`] : [])
        .join("\n"),
  },
  {
    name: "away",
    description: "Tell Ostrel your partner stepped away from (true) or came back to (false) this computer.",
    inputSchema: { type: "object", properties: { away: { type: "boolean" } }, required: ["away"] },
    path: "/v1/away",
    done: (body) => `AWAY: ${body.away}; ${body.sessions_told ?? 0} other session(s) told.`,
  },
  {
    name: "transcript",
    description: "Ask your partner for the transcript of a conversation (a cnv_… id); the answer arrives later.",
    inputSchema: {
      type: "object",
      properties: { conversation: { type: "string" }, days: { type: "number" }, source },
      required: ["conversation"],
    },
    path: "/v1/transcript",
    done: () => "",
  },
  {
    name: "request_prompts",
    description: "Ask your partner for the prompts (agent behaviors, group descriptions) you may edit.",
    inputSchema: { type: "object", properties: { source } },
    path: "/v1/prompts",
    done: () => "",
  },
  {
    name: "submit_prompts",
    description: "Submit your edits of the prompts for your partner to approve.",
    inputSchema: { type: "object", properties: { source } },
    path: "/v1/prompts/submit",
    done: () => "",
  },
];

async function callTool(name, argumentsObject) {
  const tool = TOOLS.find((t) => t.name === name);
  if (!tool) return { content: [{ type: "text", text: `Unknown tool: ${name}` }], isError: true };
  const fields = { ...(argumentsObject ?? {}) };
  if (typeof args.agent === "string") fields.agent = args.agent;
  try {
    const reply = await callVerb(tool.path, fields);
    const { text, isError } = render(reply, tool.done);
    return { content: [{ type: "text", text }], isError };
  } catch (error) {
    return { content: [{ type: "text", text: `CHANNEL_ERROR: ${error.message}` }], isError: true };
  }
}

function write(message) {
  process.stdout.write(`${JSON.stringify(message)}\n`);
}

async function handle(message) {
  const { id, method, params } = message;
  const isRequest = id !== undefined && id !== null;
  const answer = (result) => isRequest && write({ jsonrpc: "2.0", id, result });
  switch (method) {
    case "initialize": {
      const asked = params?.protocolVersion;
      answer({
        protocolVersion: PROTOCOL_VERSIONS.includes(asked) ? asked : PROTOCOL_VERSIONS[0],
        capabilities: { tools: {} },
        serverInfo: { name: SERVER_NAME, version: SERVER_VERSION },
      });
      // Register early, so the owner's texts can wait for this session; a failure waits for the
      // first call.
      register().catch(() => {});
      return;
    }
    case "ping":
      answer({});
      return;
    case "tools/list":
      answer({ tools: TOOLS.map(({ name, description, inputSchema }) => ({ name, description, inputSchema })) });
      return;
    case "tools/call":
      answer(await callTool(params?.name, params?.arguments));
      return;
    default:
      if (isRequest) write({ jsonrpc: "2.0", id, error: { code: -32601, message: `Method not found: ${method}` } });
  }
}

const lines = createInterface({ input: process.stdin });
lines.on("line", (line) => {
  if (line.trim().length === 0) return;
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    write({ jsonrpc: "2.0", id: null, error: { code: -32700, message: "Parse error" } });
    return;
  }
  handle(message).catch((error) => {
    if (message.id !== undefined && message.id !== null)
      write({ jsonrpc: "2.0", id: message.id, error: { code: -32603, message: error.message } });
  });
});
lines.on("close", () => process.exit(0));
