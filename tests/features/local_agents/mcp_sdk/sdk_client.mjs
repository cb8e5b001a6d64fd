// Plays an agent program against the app's tool server with the official MCP client: connect,
// list, call each tool of a case table, end the session. Arguments: the endpoint, the bearer
// token and a JSON file of cases [{name, arguments}]. Prints one JSON report on stdout.
import { readFileSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [url, token, casesFile] = process.argv.slice(2);
const cases = JSON.parse(readFileSync(casesFile, 'utf8'));
const requestInit = { headers: { Authorization: `Bearer ${token}` } };
const errors = [];
const report = { errors, protocolVersion: null, tools: [], calls: [], terminated: null };

const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit });
const client = new Client({ name: 'ostrel-sdk-test', version: '1.0.0' });
client.onerror = (error) => errors.push(`client: ${error}`);
try {
  await client.connect(transport);
  report.protocolVersion = transport.protocolVersion ?? null;
  const { tools } = await client.listTools();
  report.tools = tools.map((tool) => ({ name: tool.name, schemaType: tool.inputSchema?.type ?? null }));
  for (const c of cases) {
    const result = await client.callTool({ name: c.name, arguments: c.arguments });
    report.calls.push({
      name: c.name,
      isError: result.isError === true,
      text: (result.content ?? []).filter((part) => part.type === 'text').map((part) => part.text).join(''),
    });
  }
  await transport.terminateSession();
  await client.close();

  // A client that believes it holds a session ends it with DELETE; a stateless server's 405 is
  // an answer it accepts.
  const ending = new StreamableHTTPClientTransport(new URL(url), { requestInit, sessionId: 'stateless' });
  ending.onerror = (error) => errors.push(`ending: ${error}`);
  try {
    await ending.terminateSession();
    report.terminated = true;
  } catch (error) {
    report.terminated = `${error}`;
  }
} catch (error) {
  errors.push(`run: ${error?.stack ?? error}`);
}
process.stdout.write(JSON.stringify(report));
