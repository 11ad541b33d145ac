// Drives `lidwarden mcp` with the official MCP SDK client, the way an agent's host does:
// starts it over stdio, lists the tools, changes a setting, reads the status, and makes
// calls the tools' schemas forbid, which must fail without reaching the app.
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

  // The app holds quiet_minutes to 1-240: the answer gives what is stored, not what was asked.
  const held = replyOf(
    await client.callTool({ name: "set_setting", arguments: { key: "quiet_minutes", value: 500 } }),
    "set_setting quiet_minutes 500");
  check(held.ok === true && held.value === 240, `set_setting 500 answers the value in force, 240 (${JSON.stringify(held)})`);
  check(/240/.test(held.message ?? "") && /500/.test(held.message ?? ""),
        `set_setting 500 says it stored 240, not 500 (${JSON.stringify(held.message)})`);

  const set = replyOf(
    await client.callTool({ name: "set_setting", arguments: { key: "quiet_minutes", value: 10 } }),
    "set_setting quiet_minutes 10");
  check(set.ok === true && typeof set.status === "string", `set_setting answers ok with a status (${JSON.stringify(set)})`);
  check(set.key === "quiet_minutes" && set.value === 10, `set_setting 10 answers the value in force (${JSON.stringify(set)})`);

  const schema = replyOf(await client.callTool({ name: "schema", arguments: {} }), "schema");
  const quiet = (schema.settings ?? []).find((entry) => entry.key === "quiet_minutes");
  check(quiet?.value === 10, `quiet_minutes reads 10 afterwards (got ${JSON.stringify(quiet)})`);

  const status = replyOf(await client.callTool({ name: "status", arguments: {} }), "status");
  check(status.ok === true && typeof status.status === "string", `status answers ok with a headline`);
  check(Array.isArray(status.holds) && Array.isArray(status.watching), "status lists holds and agents");

  const unknownKey = await client.callTool({ name: "set_setting", arguments: { key: "no_such_key", value: "on" } });
  check(unknownKey.isError === true, "a key outside the schema's list comes back as a tool error");
  check(/\bkey\b.*no_such_key/.test(unknownKey.content?.[0]?.text ?? ""), "the tool error names the argument and its value");

  const refused = await client.callTool({ name: "set_setting", arguments: { key: "battery_floor", value: "banana" } });
  check(refused.isError === true, "a value the app refuses comes back as a tool error");
  check(/battery_floor needs/.test(refused.content?.[0]?.text ?? ""),
        `the tool error carries the app's message (${JSON.stringify(refused.content)})`);

  // A typo must not become a hold without end: each call fails, naming the argument.
  const badHolds = [
    [{ minutes: "ten" }, /\bminutes\b/],
    [{ minutes: -3 }, /\bminutes\b/],
    [{ minutes: 30, colour: "red" }, /\bcolour\b/],
  ];
  for (const [args, names] of badHolds) {
    const what = `hold ${JSON.stringify(args)}`;
    const result = await client.callTool({ name: "hold", arguments: args });
    const text = result.content?.[0]?.text ?? "";
    check(result.isError === true, `${what} comes back as a tool error (${JSON.stringify(result)})`);
    check(names.test(text) && /\.$/.test(text), `${what} answers a sentence naming the argument (${JSON.stringify(text)})`);
  }
  const after = replyOf(await client.callTool({ name: "status", arguments: {} }), "status after the bad holds");
  check(Array.isArray(after.holds) && after.holds.length === 0, `no hold exists afterwards (${JSON.stringify(after.holds)})`);
} catch (error) {
  check(false, `the session runs without a protocol error (${error?.stack ?? error})`);
} finally {
  await client.close().catch(() => {});
}

process.exit(failures === 0 ? 0 : 1);
