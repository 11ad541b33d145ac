// The phone page: reads the key from the pairing link, listens on the reply topic, sends
// sealed commands to the command topic and shows the laptop's panel. Nothing the relay or
// the laptop sends is ever parsed as HTML: every text goes in through textContent.

import { COMMAND_LABEL, REPLY_LABEL, b64uEncode, parseKey, seal, topicFor, unseal } from "./seal.js";

export const DEFAULT_RELAY = "https://ntfy.sh";
const STORE_KEY = "lidwarden.key";
const STORE_RELAY = "lidwarden.relay";
const STORE_DEV = "lidwarden.dev";
const ANSWER_WAIT_MS = 20000;
const MAX_DEV = 40;
// The relay sends a keep-alive line every 45 seconds or so; a stream silent for longer
// than this has died without telling us (common when a phone changes networks).
const SILENT_STREAM_MS = 120000;

const MODE_WORDS = { off: "Off", auto: "When Busy", on: "Always" };
const PRESET_WORDS = { longest: "Max Battery", balanced: "Balanced", speed: "Full Speed" };
const PRESET_COMMAND = { longest: "max_battery", balanced: "balanced", speed: "full_speed" };

// ---- Pure helpers (also run under Node by the tests) ----

// A relay address as the laptop uses it: https with a host, no query or fragment and no
// trailing "/"; null otherwise. Plain http is let through only for this machine, where
// the tests run their relay (a browser's page policy blocks it anyway).
export function normalizeRelay(text) {
  let url;
  try {
    url = new URL(String(text ?? "").trim());
  } catch {
    return null;
  }
  const loopback = url.hostname === "localhost" || url.hostname === "127.0.0.1" || url.hostname === "[::1]";
  if (url.protocol !== "https:" && !(url.protocol === "http:" && loopback)) return null;
  if (url.username || url.password) return null;
  return (url.origin + url.pathname).replace(/\/+$/, "");
}

// The pairing link's fragment, "#k=<key>&s=<percent-encoded relay>": the key text and the
// relay (the default when "s" is absent). Each member is null when absent or unusable.
export function parseLink(hash) {
  const fields = {};
  for (const part of String(hash ?? "").replace(/^#/, "").split("&")) {
    const eq = part.indexOf("=");
    if (eq <= 0) continue;
    const name = part.slice(0, eq);
    if (name !== "k" && name !== "s") continue;
    try {
      fields[name] = decodeURIComponent(part.slice(eq + 1));
    } catch {
      fields[name] = null;
    }
  }
  if (!("k" in fields)) return null;
  const key = fields.k !== null && parseKey(fields.k) ? fields.k.trim() : null;
  const relay = !("s" in fields) ? DEFAULT_RELAY : fields.s === null ? null : normalizeRelay(fields.s);
  return { key, relay };
}

// A command id: 16 random bytes, 22 characters.
export function newId() {
  return b64uEncode(globalThis.crypto.getRandomValues(new Uint8Array(16)));
}

// The compact command plaintext the laptop expects.
export function commandText(cmd, args, dev, nowMs = Date.now(), id = newId()) {
  const body = { n: id, t: Math.floor(nowMs / 1000), cmd, args: args ?? {} };
  const label = cleanLabel(dev);
  if (label) body.dev = label;
  return JSON.stringify(body);
}

// Control characters out, at most 40 characters, trimmed: what the laptop keeps anyway.
export function cleanLabel(text) {
  const chars = Array.from(String(text ?? "")).filter((c) => {
    const code = c.codePointAt(0);
    return code >= 32 && !(code >= 127 && code <= 159);
  });
  return chars.slice(0, MAX_DEV).join("").trim();
}

export function defaultLabel(userAgent) {
  const ua = String(userAgent ?? "");
  if (/iPhone/.test(ua)) return "iPhone";
  if (/iPad/.test(ua)) return "iPad";
  if (/Android/.test(ua)) return "Android phone";
  return "Phone";
}

// ---- Storage (a private window may refuse it: then the page works until closed) ----

const memory = new Map();
function load(name) {
  try {
    const value = globalThis.localStorage.getItem(name);
    if (value !== null) return value;
  } catch {
    // fall through to the in-memory copy
  }
  return memory.has(name) ? memory.get(name) : null;
}
function store(name, value) {
  memory.set(name, value);
  try {
    if (value === null) globalThis.localStorage.removeItem(name);
    else globalThis.localStorage.setItem(name, value);
  } catch {
    // kept in memory only
  }
}

// ---- The page ----

const state = {
  keyBytes: null,
  relay: DEFAULT_RELAY,
  commandTopic: "",
  replyTopic: "",
  pending: new Map(), // command id -> { cmd, timer }
  lastId: "", // the relay's id of the last message seen, to resume after a drop
  shownT: -1, // "t" of the panel on screen: an older one replayed later is not shown
  stream: null,
  backoff: 2000,
  retryTimer: null,
  panelMode: null,
  panelPreset: null,
  checkIn: 0,
  noticeFrom: null,
  lastData: 0,
};

const $ = (id) => document.getElementById(id);

function el(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined && text !== null) node.textContent = String(text);
  if (className) node.className = className;
  return node;
}

// One line of news above the controls; `from` says what put it there, so that a later
// answer clears a stale "no answer yet" or connection problem but not a command's error.
function notice(text, kind = "info", from = "command") {
  const box = $("notice");
  if (!text) {
    box.hidden = true;
    state.noticeFrom = null;
    return;
  }
  $("noticeText").textContent = text;
  box.dataset.kind = kind;
  box.hidden = false;
  state.noticeFrom = from;
}

function clearNotice(...from) {
  if (from.length === 0 || from.includes(state.noticeFrom)) notice(null);
}

function device() {
  return cleanLabel(load(STORE_DEV) ?? "") || defaultLabel(globalThis.navigator?.userAgent);
}

function readLink() {
  const link = parseLink(location.hash);
  if (link === null) return null;
  // The key must not stay in the address bar, the history or a shared screenshot.
  history.replaceState(null, "", location.pathname + location.search);
  if (!link.key) return "This link's key is damaged. Scan the code on the pairing page again.";
  if (!link.relay) return "This link's relay address is damaged. Scan the code on the pairing page again.";
  store(STORE_KEY, link.key);
  store(STORE_RELAY, link.relay);
  return null;
}

async function start() {
  const linkProblem = readLink();
  const keyText = load(STORE_KEY);
  state.keyBytes = keyText ? parseKey(keyText) : null;
  state.relay = normalizeRelay(load(STORE_RELAY) ?? DEFAULT_RELAY) ?? DEFAULT_RELAY;
  wireControls();
  $("devName").value = device();
  $("relayLine").textContent = "Relay: " + state.relay;

  if (!state.keyBytes) {
    $("headline").textContent = "Lidwarden";
    $("unpaired").hidden = false;
    if (linkProblem) notice(linkProblem, "error");
    return;
  }
  if (linkProblem) notice(linkProblem, "error");
  try {
    state.commandTopic = await topicFor(COMMAND_LABEL, state.keyBytes);
    state.replyTopic = await topicFor(REPLY_LABEL, state.keyBytes);
  } catch (e) {
    notice(String(e?.message ?? e), "error");
    return;
  }
  $("controls").hidden = false;
  listen();
  setInterval(() => {
    if (state.stream && Date.now() - state.lastData > SILENT_STREAM_MS) reconnectNow();
  }, 15000);
  document.addEventListener("visibilitychange", () => {
    // Phones cut background connections; coming back should show fresh figures at once.
    if (document.visibilityState === "visible") {
      if (!state.stream) reconnectNow();
      else send("panel", {}, { quiet: true });
    }
  });
}

// ---- Listening on the reply topic ----

function reconnectNow() {
  clearTimeout(state.retryTimer);
  state.retryTimer = null;
  state.backoff = 2000;
  listen();
}

async function listen() {
  if (state.stream) state.stream.abort();
  const controller = new AbortController();
  state.stream = controller;
  state.lastData = Date.now();
  let opened = false;
  let problem = null;
  try {
    const since = state.lastId ? "?since=" + encodeURIComponent(state.lastId) : "";
    const response = await fetch(`${state.relay}/${state.replyTopic}/json${since}`, {
      signal: controller.signal,
      cache: "no-store",
      credentials: "omit",
      referrerPolicy: "no-referrer",
    });
    if (!response.ok) throw new Error("HTTP " + response.status);
    const type = response.headers.get("content-type") ?? "";
    if (!/json/i.test(type) || !response.body) {
      problem = `${state.relay} didn't answer like a relay (a Wi-Fi sign-in page or proxy in the way?)`;
    } else {
      const reader = response.body.getReader();
      const decoder = new TextDecoder();
      let buffered = "";
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        state.lastData = Date.now();
        buffered += decoder.decode(value, { stream: true });
        if (buffered.length > 1 << 20) throw new Error("the relay sent a line over 1 MB");
        let nl;
        while ((nl = buffered.indexOf("\n")) >= 0) {
          const line = buffered.slice(0, nl).trim();
          buffered = buffered.slice(nl + 1);
          if (!line) continue;
          const event = handleLine(line);
          if (event === "open" && !opened) {
            opened = true;
            state.backoff = 2000;
            clearNotice("network");
            // Asked only now, so the answer cannot arrive before anyone listens.
            send("panel", {}, { quiet: true });
          }
        }
      }
    }
  } catch (e) {
    if (controller.signal.aborted) return;
    problem = `Couldn't reach ${state.relay}: ${e?.message ?? e}`;
  }
  if (state.stream !== controller) return;
  state.stream = null;
  if (problem) notice(problem, "error", "network");
  const wait = opened ? 500 : state.backoff;
  if (!opened) state.backoff = Math.min(state.backoff * 2, 60000);
  state.retryTimer = setTimeout(listen, wait);
}

function handleLine(line) {
  let event;
  try {
    event = JSON.parse(line);
  } catch {
    return null;
  }
  if (!event || typeof event !== "object") return null;
  if (event.event === "message" && event.topic === state.replyTopic && typeof event.message === "string") {
    if (typeof event.id === "string") state.lastId = event.id;
    unseal(event.message, state.keyBytes, state.replyTopic).then((text) => {
      if (text === null) return; // not from our laptop, or damaged: nothing to say
      let reply;
      try {
        reply = JSON.parse(text);
      } catch {
        return;
      }
      if (reply && typeof reply === "object" && !Array.isArray(reply)) handleReply(reply);
    });
  }
  return typeof event.event === "string" ? event.event : null;
}

const COMMAND_WORDS = {
  panel: "Refresh",
  mode: "Mode",
  preset: "Preset",
  watch: "Watch",
  wake: "Keep awake",
  sleep_now: "Sleep now",
};

function handleReply(reply) {
  const re = typeof reply.re === "string" ? reply.re : "";
  const pending = state.pending.get(re);
  if (pending) {
    clearTimeout(pending.timer);
    state.pending.delete(re);
  }
  const t = Number.isInteger(reply.t) ? reply.t : 0;
  // A refusal of nothing this page waits for is a command answered before: the relay
  // sent it to the laptop again after a reconnect ("already handled"). Nothing to say.
  if (reply.ok === false && !pending) {
    setBusy();
    return;
  }
  if (reply.ok === false) {
    const what = COMMAND_WORDS[pending.cmd] ?? pending.cmd;
    notice(`${what}: ${typeof reply.error === "string" ? reply.error : "refused"}`, "error");
  } else if (pending && !pending.quiet) {
    if (typeof reply.skipped === "string") notice(`${COMMAND_WORDS[pending.cmd] ?? pending.cmd}: ${reply.skipped}`);
    else clearNotice();
  } else {
    clearNotice("network", "waiting");
  }
  if (reply.panel && typeof reply.panel === "object" && t >= state.shownT) {
    state.shownT = t;
    showPanel(reply.panel, t);
  }
  setBusy();
}

// ---- Sending ----

async function send(cmd, args = {}, options = {}) {
  if (!state.keyBytes) return;
  const id = newId();
  const text = commandText(cmd, args, device(), Date.now(), id);
  const entry = { cmd, quiet: !!options.quiet, timer: null, waiting: true };
  state.pending.set(id, entry);
  setBusy();
  let sealed;
  try {
    sealed = await seal(text, state.keyBytes, state.commandTopic);
  } catch (e) {
    state.pending.delete(id);
    setBusy();
    notice(String(e?.message ?? e), "error");
    return;
  }
  try {
    const response = await fetch(`${state.relay}/${state.commandTopic}`, {
      method: "POST",
      body: sealed,
      cache: "no-store",
      credentials: "omit",
      referrerPolicy: "no-referrer",
    });
    if (!response.ok) throw new Error("HTTP " + response.status);
  } catch (e) {
    state.pending.delete(id);
    setBusy();
    notice(`Couldn't reach ${state.relay}: ${e?.message ?? e}`, "error", "network");
    return;
  }
  entry.timer = setTimeout(() => {
    // Kept pending: a sleeping laptop answers when it next checks in.
    entry.timer = null;
    entry.waiting = false;
    setBusy();
    if (entry.quiet) return;
    const later = state.checkIn > 0 ? ` It checks in every ${state.checkIn} min while asleep.` : "";
    notice(`No answer yet: the laptop may be asleep or offline. It answers once it is back.${later}`, "info", "waiting");
  }, ANSWER_WAIT_MS);
}

function setBusy() {
  const waiting = [...state.pending.values()].some((p) => p.waiting);
  document.body.classList.toggle("busy", waiting);
}

function wireControls() {
  for (const button of document.querySelectorAll("[data-mode]")) {
    button.addEventListener("click", () => send("mode", { mode: button.dataset.mode }));
  }
  for (const button of document.querySelectorAll("[data-preset]")) {
    button.addEventListener("click", () => send("preset", { preset: button.dataset.preset }));
  }
  $("wake").addEventListener("click", () => {
    const minutes = Number.parseInt($("wakeMinutes").value, 10);
    send("wake", { minutes, reason: `Asked from ${device()}` });
  });
  $("sleepNow").addEventListener("click", () => {
    if (confirm("Let the laptop sleep now? Holds are released and Always goes back to the earlier mode.")) {
      send("sleep_now", {});
    }
  });
  $("refresh").addEventListener("click", () => {
    if (!state.stream) reconnectNow();
    else send("panel", {});
  });
  $("devName").addEventListener("change", () => {
    const label = cleanLabel($("devName").value);
    store(STORE_DEV, label || null);
    $("devName").value = device();
  });
  $("forget").addEventListener("click", () => {
    if (!confirm("Forget this laptop? You will need to scan its pairing code again.")) return;
    store(STORE_KEY, null);
    store(STORE_RELAY, null);
    location.reload();
  });
}

// ---- The panel ----

function text(value) {
  return typeof value === "string" ? value : "";
}

function fillList(listId, emptyId, items, render) {
  const list = $(listId);
  list.replaceChildren(...items.map(render));
  if (emptyId) $(emptyId).hidden = items.length > 0;
}

function showPanel(p, t) {
  $("host").textContent = text(p.host) || "Lidwarden";
  $("headline").textContent = text(p.headline) || "Lidwarden";
  $("detail").textContent = text(p.detail);
  $("head").dataset.keeps = p.keeps === true ? "yes" : "no";

  const battery = $("battery");
  battery.textContent = text(p.battery);
  battery.hidden = !battery.textContent;
  const batteryLine = $("batteryLine");
  // The tray's short battery line says again what the battery text says in full: it
  // stands in only for a missing one.
  batteryLine.textContent = battery.textContent ? "" : text(p.batteryLine);
  batteryLine.hidden = !batteryLine.textContent;

  const facts = [];
  if (p.lidClosed === true) facts.push("Lid closed");
  else if (p.lidClosed === false) facts.push("Lid open");
  if (p.snoozed === true) facts.push("Sleeping until the lid opens");
  if (typeof p.wakeAt === "string") facts.push(`Wakes at ${p.wakeAt}`);
  $("facts").textContent = facts.join(" · ");

  state.panelMode = typeof p.mode === "string" ? p.mode : null;
  state.panelPreset = typeof p.preset === "string" ? p.preset : null;
  if (Number.isFinite(p.checkIn)) state.checkIn = p.checkIn;
  let modeLine = text(p.modeLine);
  if (!modeLine && state.panelMode) modeLine = MODE_WORDS[state.panelMode] ?? state.panelMode;
  if (state.panelMode === "on" && typeof p.alwaysUntil === "string") modeLine += ` (until ${p.alwaysUntil})`;
  $("modeLine").textContent = modeLine;
  for (const button of document.querySelectorAll("[data-mode]")) {
    button.setAttribute("aria-pressed", String(button.dataset.mode === state.panelMode));
  }
  for (const button of document.querySelectorAll("[data-preset]")) {
    button.setAttribute("aria-pressed", String(button.dataset.preset === PRESET_COMMAND[state.panelPreset]));
  }
  if (state.panelPreset && !(state.panelPreset in PRESET_WORDS)) {
    // An unknown preset word: show it rather than pretend one of ours is chosen.
    $("modeLine").textContent += ` · Preset: ${state.panelPreset}`;
  }

  const warnings = Array.isArray(p.warnings) ? p.warnings.filter((w) => typeof w === "string") : [];
  fillList("warnings", null, warnings, (w) => el("li", w));
  $("warningsCard").hidden = warnings.length === 0;

  const agents = Array.isArray(p.agents) ? p.agents.filter((a) => a && typeof a === "object") : [];
  fillList("agents", "agentsEmpty", agents, (a) => {
    const li = el("li");
    li.append(el("span", text(a.name) || text(a.id) || "Agent", "name"));
    const bits = [a.working === true ? "working" : "idle"];
    if (Number.isInteger(a.instances) && a.instances > 1) bits.push(`${a.instances} running`);
    if (typeof a.state === "string" && a.state) bits.push(a.state);
    if (a.keeps === false) bits.push("tracked only");
    li.append(el("span", bits.join(" · "), "muted"));
    li.dataset.working = a.working === true ? "yes" : "no";
    return li;
  });

  // A long panel comes without its holds; then keep the section out of sight.
  const holds = Array.isArray(p.holds) ? p.holds.filter((h) => typeof h === "string") : null;
  $("holdsCard").hidden = holds === null;
  fillList("holds", "holdsEmpty", holds ?? [], (h) => el("li", h));

  const watch = Array.isArray(p.watch) ? p.watch.filter((w) => w && typeof w.id === "string") : [];
  fillList("watch", "watchEmpty", watch, (w) => {
    const li = el("li");
    li.append(el("span", text(w.name) || w.id, "name"));
    const button = el("button", w.on === true ? "Stop watching" : "Watch", w.on === true ? "small" : "small primary");
    button.type = "button";
    button.addEventListener("click", () => send("watch", { app: w.id, remove: w.on === true }));
    li.append(button);
    return li;
  });

  const when = t > 0 ? new Date(t * 1000) : new Date();
  $("updated").textContent = "Updated " + when.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
}

if (typeof document !== "undefined") start();
