// Drives `lidwarden mcp` with the official MCP SDK client, the way an agent's host does:
// starts it over stdio, lists the tools, changes a setting, reads the status.
//
// Environment:
//   LIDWARDEN_BIN  the lidwarden executable (default: lidwarden on PATH)
//   APPDATA, XDG_DATA_HOME, HOME, LIDWARDEN_MACHINE  passed on to the server, which finds the
//                  app's data directory from them exactly as the app does
// Exits 0 when every check holds, 1 otherwise (each failed check is printed).
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const expectedTools = ["status", "set_setting", "set_app_rule", "watch_app", "hold", "release", "wake_at",
                       "sleep_now", "schema"];

let failures = 0;
function check(condition, what) {
  if (!condition) {
    failures += 1;
    console.error(`FAILED: ${what}`);
  }
}

function replyOf(result, what) {
  check(result.isError !== true, `${what} is no error (${JSON.stringify(result.content)})`);
  const text = result.content?.[0]?.type === "text" ? result.content[0].text : "";
  try {
    return JSON.parse(text);
  } catch {
    check(false, `${what} returns the reply as JSON text (got ${JSON.stringify(text)})`);
    return {};
  }
}

const env = {};
for (const [name, value] of Object.entries(process.env)) {
  if (typeof value === "string") env[name] = value;
}
const transport = new StdioClientTransport({
  command: process.env.LIDWARDEN_BIN || "lidwarden",
  args: ["mcp"],
  env,
  stderr: "inherit",
});
const client = new Client({ name: "lidwarden-mcp-client-test", version: "1.0.0" });

try {
  await client.connect(transport);
  check(client.getServerVersion()?.name === "lidwarden", "the server calls itself lidwarden");
  check(client.getServerCapabilities()?.tools !== undefined, "the server offers tools");

  const { tools } = await client.listTools();
  const names = tools.map((tool) => tool.name);
  check(JSON.stringify(names) === JSON.stringify(expectedTools), `the tools are ${expectedTools} (got ${names})`);
  for (const tool of tools) {
    check(tool.inputSchema?.type === "object", `${tool.name} has an object input schema`);
    check(typeof tool.description === "string" && tool.description.length > 0, `${tool.name} has a description`);
  }

  const set = replyOf(
    await client.callTool({ name: "set_setting", arguments: { key: "quiet_minutes", value: 10 } }),
    "set_setting quiet_minutes 10");
  check(set.ok === true && typeof set.status === "string", `set_setting answers ok with a status (${JSON.stringify(set)})`);

  const schema = replyOf(await client.callTool({ name: "schema", arguments: {} }), "schema");
  const quiet = (schema.settings ?? []).find((entry) => entry.key === "quiet_minutes");
  check(quiet?.value === 10, `quiet_minutes reads 10 afterwards (got ${JSON.stringify(quiet)})`);

  const status = replyOf(await client.callTool({ name: "status", arguments: {} }), "status");
  check(status.ok === true && typeof status.status === "string", `status answers ok with a headline`);
  check(Array.isArray(status.holds) && Array.isArray(status.watching), "status lists holds and agents");

  const refused = await client.callTool({ name: "set_setting", arguments: { key: "no_such_key", value: "on" } });
  check(refused.isError === true, "an unknown key comes back as a tool error");
  check(/no_such_key/.test(refused.content?.[0]?.text ?? ""), "the tool error carries the app's message");
} catch (error) {
  check(false, `the session runs without a protocol error (${error?.stack ?? error})`);
} finally {
  await client.close().catch(() => {});
}

process.exit(failures === 0 ? 0 : 1);
