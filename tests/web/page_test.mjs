// The phone page's script driven end to end: a small stand-in for the browser's document,
// the test relay (tests/support/relay.py) and a stand-in laptop that opens the page's
// commands and answers with sealed replies. Run: node tests/web/page_test.mjs
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";

import { COMMAND_LABEL, REPLY_LABEL, b64uEncode, seal, topicFor, unseal } from "../../web/remote/seal.js";

const here = dirname(fileURLToPath(import.meta.url));
const source = join(here, "..", "..");

// ---- A document with just what the page uses ----

class FakeElement {
  constructor(tag, id = "") {
    this.tagName = tag;
    this.id = id;
    this.hidden = false;
    this.value = "";
    this.className = "";
    this.type = "";
    this.dataset = {};
    this.attributes = {};
    this.children = [];
    this.listeners = {};
    this._text = "";
    const classes = new Set();
    this.classList = { toggle: (name, on) => (on ? classes.add(name) : classes.delete(name)), has: (n) => classes.has(n) };
  }
  get textContent() {
    return this._text + this.children.map((c) => c.textContent).join("");
  }
  set textContent(value) {
    this._text = String(value);
    this.children = [];
  }
  set innerHTML(_) {
    throw new Error("the page set innerHTML");
  }
  append(...nodes) {
    this.children.push(...nodes.map((n) => (typeof n === "string" ? { textContent: n } : n)));
  }
  replaceChildren(...nodes) {
    this._text = "";
    this.children = nodes;
  }
  setAttribute(name, value) {
    this.attributes[name] = String(value);
  }
  addEventListener(type, fn) {
    (this.listeners[type] ??= []).push(fn);
  }
  click() {
    for (const fn of this.listeners.click ?? []) fn();
  }
}

function fakeDocument(html) {
  const byId = new Map();
  for (const [, tag, id] of html.matchAll(/<(\w+)[^>]*\bid="([^"]+)"/g)) byId.set(id, new FakeElement(tag, id));
  for (const [, tag, id] of html.matchAll(/<(\w+)[^>]*\bid="([^"]+)"[^>]*\bhidden\b/g)) byId.get(id).hidden = true;
  const buttons = [];
  for (const [, kind, value] of html.matchAll(/data-(mode|preset)="([^"]+)"/g)) {
    const button = new FakeElement("button");
    button.dataset[kind] = value;
    buttons.push(button);
  }
  const body = new FakeElement("body");
  return {
    body,
    buttons,
    visibilityState: "visible",
    getElementById: (id) => byId.get(id) ?? null,
    querySelectorAll: (selector) => {
      const kind = selector.match(/^\[data-(\w+)\]$/)?.[1];
      return buttons.filter((b) => kind in b.dataset);
    },
    createElement: (tag) => new FakeElement(tag),
    addEventListener: () => {},
  };
}

// ---- The relay and the laptop ----

const key = Uint8Array.from({ length: 32 }, (_, i) => (i * 11 + 5) & 0xff);
let relay;
let relayUrl;
let portDir;
let commandTopic;
let replyTopic;
const commands = []; // what the laptop opened
const answers = []; // how the laptop answers the next commands, in order

async function waitFor(what, check, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 20));
  }
}

async function laptop(signal) {
  const response = await fetch(`${relayUrl}/${commandTopic}/json`, { signal });
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffered = "";
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    buffered += decoder.decode(value, { stream: true });
    let nl;
    while ((nl = buffered.indexOf("\n")) >= 0) {
      const event = JSON.parse(buffered.slice(0, nl));
      buffered = buffered.slice(nl + 1);
      if (event.event !== "message") continue;
      const text = await unseal(event.message, key, commandTopic);
      assert.notEqual(text, null, "the laptop opens what the page sealed");
      const command = JSON.parse(text);
      commands.push(command);
      const reply = { ...(answers.shift() ?? { ok: true }), re: command.n, t: Math.floor(Date.now() / 1000) };
      await fetch(`${relayUrl}/${replyTopic}`, { method: "POST", body: await seal(JSON.stringify(reply), key, replyTopic) });
    }
  }
}

const panel = {
  ok: true,
  keeps: true,
  holding: true,
  headline: "Keeps working",
  detail: "<b>Claude</b> is busy",
  battery: "81% · ≈6 h 10 min left with the lid closed",
  modeLine: "When Busy: awake while an agent works",
  batteryLine: "81% · about 6 h 10 min with the lid closed",
  numbers: null,
  lidClosed: true,
  mode: "auto",
  alwaysUntil: null,
  preset: "speed",
  snoozed: false,
  holds: ["Night build"],
  agents: [{ id: "claude", name: "Claude Code", working: true, keeps: true, instances: 2, state: "running" }],
  watch: [
    { id: "ffmpeg", name: "FFmpeg", on: true },
    { id: "blender", name: "Blender", on: false },
  ],
  warnings: ["The lid action is set to do nothing"],
  host: "Ana's laptop",
  checkIn: 15,
  wakeAt: "07:05",
};

let doc;
const stopLaptop = new AbortController();

before(async () => {
  portDir = mkdtempSync(join(tmpdir(), "lw-page-"));
  const portFile = join(portDir, "port");
  relay = spawn("python3", [join(source, "tests", "support", "relay.py"), "--port-file", portFile, "--keepalive", "1", "--owner-pid", String(process.pid)], {
    stdio: "ignore",
  });
  await waitFor("the relay", () => existsSync(portFile));
  relayUrl = `http://127.0.0.1:${readFileSync(portFile, "utf8").trim()}`;
  commandTopic = await topicFor(COMMAND_LABEL, key);
  replyTopic = await topicFor(REPLY_LABEL, key);
  laptop(stopLaptop.signal).catch(() => {});
  await new Promise((r) => setTimeout(r, 200)); // the laptop is listening

  doc = fakeDocument(readFileSync(join(source, "web", "remote", "index.html"), "utf8"));
  const stored = new Map();
  globalThis.document = doc;
  globalThis.localStorage = {
    getItem: (k) => (stored.has(k) ? stored.get(k) : null),
    setItem: (k, v) => stored.set(k, String(v)),
    removeItem: (k) => stored.delete(k),
  };
  globalThis.location = {
    hash: `#k=${b64uEncode(key)}&s=${encodeURIComponent(relayUrl).replace(/\./g, "%2E")}`,
    pathname: "/remote/",
    search: "",
  };
  globalThis.history = {
    replaceState: (_s, _t, url) => {
      globalThis.location.hash = "";
      globalThis.location.replaced = url;
    },
  };
  globalThis.confirm = () => true;
  globalThis.__stored = stored;
  // The page keeps retrying and re-checking forever, as it should; here its timers must
  // not keep Node running once the tests are over.
  const [realTimeout, realInterval] = [setTimeout, setInterval];
  globalThis.setTimeout = (fn, ms, ...args) => realTimeout(fn, ms, ...args).unref();
  globalThis.setInterval = (fn, ms, ...args) => realInterval(fn, ms, ...args).unref();
  answers.push({ ok: true, panel });
  await import("../../web/remote/app.js");
});

after(() => {
  stopLaptop.abort();
  rmSync(portDir, { recursive: true, force: true }); // the relay ends when its port file goes
  relay.kill();
});

const $ = (id) => doc.getElementById(id);

test("the link's key and relay are kept and taken out of the address bar", () => {
  assert.equal(globalThis.location.replaced, "/remote/");
  assert.equal(globalThis.__stored.get("lidwarden.key"), b64uEncode(key));
  assert.equal(globalThis.__stored.get("lidwarden.relay"), relayUrl);
});

test("on opening the page asks for the panel and shows it as text", async () => {
  await waitFor("the panel", () => $("headline").textContent === "Keeps working");
  const first = commands[0];
  assert.deepEqual(Object.keys(first), ["n", "t", "cmd", "args", "dev"]);
  assert.equal(first.cmd, "panel");
  assert.deepEqual(first.args, {});
  assert.ok(Math.abs(first.t - Date.now() / 1000) < 5);
  assert.equal(first.dev, "Phone");
  assert.equal($("host").textContent, "Ana's laptop");
  assert.equal($("detail").textContent, "<b>Claude</b> is busy");
  assert.equal($("battery").textContent, "81% · ≈6 h 10 min left with the lid closed");
  assert.equal($("batteryLine").hidden, true);
  assert.equal($("facts").textContent, "Lid closed · Wakes at 07:05");
  assert.equal($("modeLine").textContent, "When Busy: awake while an agent works");
  const pressed = doc.buttons.filter((b) => b.attributes["aria-pressed"] === "true").map((b) => b.dataset);
  assert.deepEqual(pressed, [{ mode: "auto" }, { preset: "full_speed" }]);
  assert.deepEqual($("warnings").children.map((li) => li.textContent), ["The lid action is set to do nothing"]);
  assert.equal($("warningsCard").hidden, false);
  assert.deepEqual($("agents").children.map((li) => li.textContent), ["Claude Codeworking · 2 running · running"]);
  assert.deepEqual($("holds").children.map((li) => li.textContent), ["Night build"]);
  assert.equal($("holdsEmpty").hidden, true);
  assert.deepEqual($("watch").children.map((li) => li.textContent), ["FFmpegStop watching", "BlenderWatch"]);
  assert.equal($("notice").hidden, true);
});

test("buttons send their commands and a refusal is shown in words", async () => {
  answers.push({ ok: false, error: "mode must be off, auto (when busy) or always" });
  doc.buttons.find((b) => b.dataset.mode === "on").click();
  // Shown by the mode buttons, with a way to send it again.
  const refusal = $("alert-mode");
  await waitFor("the refusal", () => refusal.children.length > 0);
  const [words, again] = refusal.children;
  assert.equal(words.textContent, "Mode: mode must be off, auto (when busy) or always");
  assert.equal(again.textContent, "Try again");
  assert.equal($("notice").hidden, true);
  assert.equal(commands.at(-1).cmd, "mode");
  assert.deepEqual(commands.at(-1).args, { mode: "on" });

  answers.push({ ok: true, panel: { ...panel, mode: "on", alwaysUntil: "18:30", modeLine: "Stays awake until 18:30." } });
  again.click();
  // The laptop's sentence names the time already: it is not said twice.
  await waitFor("the answer to the retry", () => $("modeLine").textContent === "Stays awake until 18:30.");
  assert.deepEqual([commands.at(-1).cmd, commands.at(-1).args], ["mode", { mode: "on" }]);
  assert.equal(refusal.children.length, 0);

  // A panel trimmed of its mode line falls back on the mode's name, with the time.
  answers.push({ ok: true, panel: { ...panel, mode: "on", alwaysUntil: "18:30", modeLine: undefined, holds: undefined } });
  $("wakeMinutes").value = "120";
  $("wake").click();
  await waitFor("the new panel", () => $("modeLine").textContent === "Always (until 18:30)");
  assert.equal(commands.at(-1).cmd, "wake");
  assert.deepEqual(commands.at(-1).args, { minutes: 120, reason: "Asked from Phone" });
  assert.equal($("holdsCard").hidden, true, "a panel trimmed of its holds hides them");

  const watchButton = $("watch").children[0].children[1];
  answers.push({ ok: true, panel });
  watchButton.click();
  await waitFor("the watch command", () => commands.at(-1).cmd === "watch");
  assert.deepEqual(commands.at(-1).args, { app: "ffmpeg", remove: true });

  answers.push({ ok: true, panel });
  $("sleepNow").click();
  await waitFor("sleep now", () => commands.at(-1).cmd === "sleep_now");
  assert.deepEqual(commands.at(-1).args, {});
});

test("a refusal of a command answered before says nothing", async () => {
  // After a reconnect the laptop may see an answered command again and refuse it.
  await fetch(`${relayUrl}/${replyTopic}`, {
    method: "POST",
    body: await seal(JSON.stringify({ ok: false, error: "already handled", re: "answered-before", t: 2e9 }), key, replyTopic),
  });
  await fetch(`${relayUrl}/${replyTopic}`, {
    method: "POST",
    body: await seal(JSON.stringify({ ok: true, panel: { ...panel, detail: "later" }, t: 2e9 }), key, replyTopic),
  });
  await waitFor("the reply after it", () => $("detail").textContent === "later");
  assert.equal($("notice").hidden, true);
});

test("a reply sealed for the command topic, or by another key, changes nothing", async () => {
  const shown = $("headline").textContent;
  const forged = { ...panel, headline: "Forged" };
  await fetch(`${relayUrl}/${replyTopic}`, {
    method: "POST",
    body: await seal(JSON.stringify({ ok: true, panel: forged, re: "x", t: 2e9 }), key, commandTopic),
  });
  await fetch(`${relayUrl}/${replyTopic}`, {
    method: "POST",
    body: await seal(JSON.stringify({ ok: true, panel: forged, re: "x", t: 2e9 }), new Uint8Array(32), replyTopic),
  });
  // A genuine reply sent after them arrives after them, so once it shows they were dropped.
  await fetch(`${relayUrl}/${replyTopic}`, {
    method: "POST",
    body: await seal(JSON.stringify({ ok: true, panel: { ...panel, detail: "after" }, t: 2e9 }), key, replyTopic),
  });
  await waitFor("the genuine reply", () => $("detail").textContent === "after");
  assert.equal($("headline").textContent, shown);
});
