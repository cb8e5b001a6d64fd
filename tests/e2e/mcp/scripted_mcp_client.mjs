// An agent program's side of the tool server, spoken by the official MCP client: connects with the
// turn's surface ($OSTREL_MCP_URL, $OSTREL_MCP_TOKEN), lists the tools, makes the calls of
// $OSTREL_MCP_SCRIPT (a JSON list of {"name", "arguments"}) one after another, and prints one JSON
// line: {"tools": [names], "results": [{"name", "isError", "text"}], "errors": [protocol errors]}.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const transport = new StreamableHTTPClientTransport(new URL(process.env.OSTREL_MCP_URL), {
  requestInit: { headers: { Authorization: `Bearer ${process.env.OSTREL_MCP_TOKEN}` } },
});
const errors = [];
const client = new Client({ name: "ostrel-e2e", version: "1.0.0" });
client.onerror = (error) => errors.push(String(error));
await client.connect(transport);
const listed = await client.listTools();
const out = { tools: listed.tools.map((tool) => tool.name), results: [], errors };
for (const call of JSON.parse(process.env.OSTREL_MCP_SCRIPT || "[]")) {
  // A card waits for the owner: the call may take as long as the tool limit.
  const result = await client.callTool({ name: call.name, arguments: call.arguments ?? {} }, undefined, {
    timeout: 150000,
  });
  out.results.push({ name: call.name, isError: Boolean(result.isError), text: result.content?.[0]?.text ?? "" });
}
await client.close();
process.stdout.write(JSON.stringify(out) + "\n");
