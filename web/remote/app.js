// The phone page: reads the key from the pairing link, listens on the reply topic, sends
// sealed commands to the command topic and shows the laptop's panel. Nothing the relay or
// the laptop sends is ever parsed as HTML: every text goes in through textContent.

import { $, el, setText, showPanel } from "./panel.js";
import { COMMAND_LABEL, REPLY_LABEL, b64uEncode, parseKey, seal, topicFor, unseal } from "./seal.js";

export const DEFAULT_RELAY = "https://ntfy.sh";
const STORE_KEY = "lidwarden.key";
const STORE_RELAY = "lidwarden.relay";
const STORE_DEV = "lidwarden.dev";
const ANSWER_WAIT_MS = 20000;
// A relay that has not answered by then is most likely kept away by the phone's own network.
const STALL_MS = 15000;
const MAX_DEV = 40;
// The relay sends a keep-alive line every 45 seconds or so; a stream silent for longer
// than this has died without telling us (common when a phone changes networks).
const SILENT_STREAM_MS = 120000;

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

const STILL_CONNECTING = "Still connecting. This phone's own network may be the trouble: check its Wi-Fi or mobile data.";
const NO_ANSWER = "No answer yet: the laptop may be asleep or offline. It answers once it is back.";
const NO_ANSWER_HERE = "No answer yet. This phone's own network may be the trouble: check its Wi-Fi or mobile data.";
const NO_CRYPTO = "This browser can't seal messages on this page: it must be opened over HTTPS.";

const state = {
  keyBytes: null,
  relay: DEFAULT_RELAY,
  commandTopic: "",
  replyTopic: "",
  pending: new Map(), // command id -> { cmd, args, quiet, control, timer, waiting }
  lastId: "", // the relay's id of the last message seen, to resume after a drop
  shownT: -1, // "t" of the panel on screen: an older one replayed later is not shown
  stream: null,
  open: false, // the reply stream has said "open": the relay can be reached
  backoff: 2000,
  retryTimer: null,
  stallTimer: null,
  panelShown: false,
  checkIn: 0,
  noticeFrom: null,
  noticeRetry: null,
  lastData: 0,
};

// Where a command's news is shown: next to the controls that send it.
const SLOT = { mode: "mode", wake: "wake", sleep_now: "wake", preset: "preset", watch: "watch", panel: "panel" };

const COMMAND_WORDS = {
  panel: "Refresh",
  mode: "Mode",
  preset: "Preset",
  watch: "Watch",
  wake: "Keep awake",
  sleep_now: "Sleep now",
};

const upper = (words) => words.charAt(0).toUpperCase() + words.slice(1);

function relayName() {
  try {
    return new URL(state.relay).host;
  } catch {
    return state.relay;
  }
}

// What went wrong between this phone and the relay, in words a person can act on.
// `problem`: { status } for an answer that refused, { kind } for one that was no relay's.
function relayProblem(problem) {
  const relay = `the relay (${relayName()})`;
  if (problem.status === 429) return `${relay} asks this phone to slow down. Wait a minute, then try again.`;
  if (problem.status >= 500) return `${relay} isn't working right now. Try again in a minute.`;
  if (problem.status) return `${relay} refused this phone. Check the relay's address under "This phone".`;
  if (problem.kind === "not a relay") {
    return `something other than ${relay} answered: a Wi-Fi sign-in page, perhaps. Sign in to the Wi-Fi or switch to mobile data.`;
  }
  if (problem.kind === "too long") return `${relay} sent something this page can't read.`;
  return `couldn't reach ${relay}. Check this phone's Wi-Fi or mobile data.`;
}

// One line of news above the controls about the connection or the link; `from` says what
// put it there, so that a later answer clears a stale "no answer yet" or connection
// problem but not a damaged link. `retry`: what "Try again" does, if offered.
function notice(words, kind = "info", from = "command", retry = null) {
  $("notice").hidden = !words;
  $("notice").dataset.kind = kind;
  setText($("noticeText"), words ?? "");
  state.noticeFrom = words ? from : null;
  state.noticeRetry = words ? retry : null;
  $("noticeRetry").hidden = !state.noticeRetry;
}

function clearNotice(...from) {
  if (from.length === 0 || from.includes(state.noticeFrom)) notice(null);
}

// A command's news next to the controls that sent it: a note, or an error with "Try
// again"; no words clear both.
function say(slot, words, { error = false, retry = null } = {}) {
  const note = $(`note-${slot}`);
  const alert = $(`alert-${slot}`);
  if (!note || !alert) return;
  setText(note, words && !error ? words : "");
  if (!(words && error)) {
    if (alert.textContent) alert.replaceChildren();
    return;
  }
  const again = el("button", "Try again", "retry");
  again.type = "button";
  again.addEventListener("click", retry);
  alert.replaceChildren(el("p", words), again);
  // Shown where the person is: a tap far down the page is not answered out of sight.
  alert.scrollIntoView?.({ block: "nearest" });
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
  $("phoneCard").hidden = false;
  if (linkProblem) notice(linkProblem, "error", "link");

  // Without a pairing there is nothing to fetch, refresh or forget.
  if (!state.keyBytes) {
    $("unpaired").hidden = false;
    return;
  }
  $("paired").hidden = false;
  $("relayLine").textContent = "Relay: " + state.relay;
  $("headline").textContent = "Connecting…";
  try {
    state.commandTopic = await topicFor(COMMAND_LABEL, state.keyBytes);
    state.replyTopic = await topicFor(REPLY_LABEL, state.keyBytes);
  } catch {
    $("headline").textContent = "Lidwarden";
    notice(NO_CRYPTO, "error", "link");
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

// While the relay has not answered, say after a while that the phone's own network may be
// the trouble, rather than "Connecting…" for ever.
function watchForStall() {
  if (state.stallTimer) return;
  state.stallTimer = setTimeout(() => {
    state.stallTimer = null;
    if (!state.open && state.noticeFrom !== "network") notice(STILL_CONNECTING, "info", "network", reconnectNow);
  }, STALL_MS);
}

async function listen() {
  if (!state.replyTopic) return;
  if (state.stream) state.stream.abort();
  const controller = new AbortController();
  state.stream = controller;
  state.open = false;
  state.lastData = Date.now();
  watchForStall();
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
    if (!response.ok) throw { status: response.status };
    const type = response.headers.get("content-type") ?? "";
    if (!/json/i.test(type) || !response.body) {
      problem = { kind: "not a relay" };
    } else {
      const reader = response.body.getReader();
      const decoder = new TextDecoder();
      let buffered = "";
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        state.lastData = Date.now();
        buffered += decoder.decode(value, { stream: true });
        if (buffered.length > 1 << 20) throw { kind: "too long" }; // a line over 1 MB
        let nl;
        while ((nl = buffered.indexOf("\n")) >= 0) {
          const line = buffered.slice(0, nl).trim();
          buffered = buffered.slice(nl + 1);
          if (!line) continue;
          const event = handleLine(line);
          if (event === "open" && !opened) {
            opened = true;
            state.open = true;
            clearTimeout(state.stallTimer);
            state.stallTimer = null;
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
    problem = e?.status || e?.kind ? e : {};
  }
  if (state.stream !== controller) return;
  state.stream = null;
  state.open = false;
  if (problem) notice(upper(relayProblem(problem)), "error", "network", reconnectNow);
  watchForStall();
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
    markPending();
    return;
  }
  clearNotice("network", "waiting");
  if (reply.panel && typeof reply.panel === "object" && t >= state.shownT) {
    state.shownT = t;
    const { checkIn } = showPanel(reply.panel, t, (key, app, remove) => tap(key, "watch", { app, remove }));
    if (checkIn !== null) state.checkIn = checkIn;
    state.panelShown = true;
  }
  if (pending) {
    const slot = pending.quiet ? null : SLOT[pending.cmd];
    const what = COMMAND_WORDS[pending.cmd] ?? pending.cmd;
    if (reply.ok === false) {
      const words = `${what}: ${typeof reply.error === "string" ? reply.error : "refused"}`;
      if (slot) say(slot, words, { error: true, retry: () => retry(pending) });
      else notice(words, "error", "command");
    } else if (slot) {
      say(slot, typeof reply.skipped === "string" ? `${what}: ${reply.skipped}` : null);
    }
  }
  markPending();
}

// ---- Sending ----

// What tells a control's commands from others': the mode or preset it picks, or its key.
function controlOf(button) {
  const { mode, preset, key } = button.dataset;
  return mode ? `mode:${mode}` : preset ? `preset:${preset}` : key;
}

// A tap on a control whose command still waits for its answer is a repeat: ignored.
function tap(control, cmd, args) {
  for (const entry of state.pending.values()) {
    if (entry.control === control && entry.waiting) return;
  }
  send(cmd, args, { control });
}

function retry(entry) {
  // The error and its button go: the keyboard goes back to the control that sent it.
  const button = [...document.querySelectorAll("button")].find((b) => controlOf(b) === entry.control);
  button?.focus();
  send(entry.cmd, entry.args, { control: entry.control });
}

async function send(cmd, args = {}, { quiet = false, control = null } = {}) {
  if (!state.keyBytes) return;
  const id = newId();
  const entry = { cmd, args, quiet, control, timer: null, waiting: true };
  state.pending.set(id, entry);
  const slot = quiet ? null : SLOT[cmd];
  if (slot) say(slot, null);
  markPending();
  const fail = (problem) => {
    state.pending.delete(id);
    markPending();
    if (slot) say(slot, `${COMMAND_WORDS[cmd] ?? cmd}: ${problem}`, { error: true, retry: () => retry(entry) });
    else notice(upper(problem), "error", "network", reconnectNow);
  };
  let sealed;
  try {
    sealed = await seal(commandText(cmd, args, device(), Date.now(), id), state.keyBytes, state.commandTopic);
  } catch {
    fail(NO_CRYPTO);
    return;
  }
  // A network that swallows the message says nothing: give up on it as on a refusal.
  const stalled = new AbortController();
  const stallTimer = setTimeout(() => stalled.abort(), ANSWER_WAIT_MS);
  try {
    const response = await fetch(`${state.relay}/${state.commandTopic}`, {
      method: "POST",
      body: sealed,
      cache: "no-store",
      credentials: "omit",
      referrerPolicy: "no-referrer",
      signal: stalled.signal,
    });
    if (!response.ok) throw { status: response.status };
  } catch (e) {
    fail(relayProblem(e?.status ? e : {}));
    return;
  } finally {
    clearTimeout(stallTimer);
  }
  entry.timer = setTimeout(() => {
    // Kept pending: a sleeping laptop answers when it next checks in.
    entry.timer = null;
    entry.waiting = false;
    markPending();
    const later = state.checkIn > 0 ? ` It checks in every ${state.checkIn} min while asleep.` : "";
    // With the relay out of reach the laptop is not the one to blame.
    const words = state.open ? NO_ANSWER + later : NO_ANSWER_HERE;
    if (slot) say(slot, words);
    else if (!state.panelShown && state.open) notice(words, "info", "waiting");
  }, ANSWER_WAIT_MS);
}

// Marks the controls whose command waits for its answer, for the eye and for screen
// readers; body.busy while anything does.
function markPending() {
  const waiting = [...state.pending.values()].filter((p) => p.waiting);
  const busy = new Set(waiting.map((p) => p.control));
  for (const button of document.querySelectorAll("button")) {
    const on = busy.has(controlOf(button));
    if (on) button.setAttribute("aria-disabled", "true");
    else button.removeAttribute("aria-disabled");
    button.classList.toggle("pending", on);
  }
  document.body.classList.toggle("busy", waiting.length > 0);
}

function wireControls() {
  for (const button of document.querySelectorAll("[data-mode]")) {
    button.addEventListener("click", () => tap(controlOf(button), "mode", { mode: button.dataset.mode }));
  }
  for (const button of document.querySelectorAll("[data-preset]")) {
    button.addEventListener("click", () => tap(controlOf(button), "preset", { preset: button.dataset.preset }));
  }
  $("wake").dataset.key = "wake";
  $("wake").addEventListener("click", () => {
    const minutes = Number.parseInt($("wakeMinutes").value, 10);
    tap("wake", "wake", { minutes, reason: `Asked from ${device()}` });
  });
  $("sleepNow").dataset.key = "sleep_now";
  $("sleepNow").addEventListener("click", () => {
    if (confirm("Let the laptop sleep now? Holds are released and Always goes back to the earlier mode.")) {
      tap("sleep_now", "sleep_now", {});
    }
  });
  $("refresh").dataset.key = "panel";
  $("refresh").addEventListener("click", () => {
    if (!state.stream) reconnectNow();
    else tap("panel", "panel", {});
  });
  $("noticeRetry").addEventListener("click", () => state.noticeRetry?.());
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

if (typeof document !== "undefined") start();
