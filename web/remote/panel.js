// The laptop's panel on the phone page: what it says, drawn as text (never as HTML), and
// the helpers the page draws with.

const MODE_WORDS = { off: "Off", auto: "When Busy", on: "Always" };
const PRESET_WORDS = { longest: "Max Battery", balanced: "Balanced", speed: "Full Speed" };
const PRESET_COMMAND = { longest: "max_battery", balanced: "balanced", speed: "full_speed" };

export const $ = (id) => document.getElementById(id);

export function el(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined && text !== null) node.textContent = String(text);
  if (className) node.className = className;
  return node;
}

// A live region given the words it already shows would say them again: write changes only.
export function setText(node, value) {
  const words = String(value ?? "");
  if (node.textContent !== words) node.textContent = words;
}

function text(value) {
  return typeof value === "string" ? value : "";
}

function fillList(listId, emptyId, items, render) {
  const list = $(listId);
  list.replaceChildren(...items.map(render));
  if (emptyId) $(emptyId).hidden = items.length > 0;
}

// Shows the laptop's panel `p` of Unix time `t`; `onWatch(button key, app id, remove)` is
// what a watch button does. Returns what the page keeps of it: the check-in interval in minutes,
// or null.
export function showPanel(p, t, onWatch) {
  const host = text(p.host);
  $("host").hidden = !host;
  setText($("host"), host);
  setText($("headline"), text(p.headline) || "Lidwarden");
  setText($("detail"), text(p.detail));
  $("head").dataset.keeps = p.keeps === true ? "yes" : "no";

  const battery = $("battery");
  setText(battery, text(p.battery));
  battery.hidden = !battery.textContent;
  const batteryLine = $("batteryLine");
  // The tray's short battery line says again what the battery text says in full: it
  // stands in only for a missing one.
  setText(batteryLine, battery.textContent ? "" : text(p.batteryLine));
  batteryLine.hidden = !batteryLine.textContent;

  const facts = [];
  if (p.lidClosed === true) facts.push("Lid closed");
  else if (p.lidClosed === false) facts.push("Lid open");
  if (p.snoozed === true) facts.push("Sleeping until the lid opens");
  if (typeof p.wakeAt === "string") facts.push(`Wakes at ${p.wakeAt}`);
  setText($("facts"), facts.join(" · "));

  const mode = typeof p.mode === "string" ? p.mode : null;
  const preset = typeof p.preset === "string" ? p.preset : null;
  // The laptop's own sentence names the end time already; only a panel trimmed of it
  // falls back on the mode's name and the time.
  let modeLine = text(p.modeLine);
  if (!modeLine && mode) {
    modeLine = MODE_WORDS[mode] ?? mode;
    if (mode === "on" && typeof p.alwaysUntil === "string") modeLine += ` (until ${p.alwaysUntil})`;
  }
  if (preset && !(preset in PRESET_WORDS)) {
    // An unknown preset word: show it rather than pretend one of ours is chosen.
    modeLine = [modeLine, `Preset: ${preset}`].filter(Boolean).join(" · ");
  }
  setText($("modeLine"), modeLine);
  for (const button of document.querySelectorAll("[data-mode]")) {
    button.setAttribute("aria-pressed", String(button.dataset.mode === mode));
  }
  for (const button of document.querySelectorAll("[data-preset]")) {
    button.setAttribute("aria-pressed", String(button.dataset.preset === PRESET_COMMAND[preset]));
  }

  $("lists").hidden = false;
  const warnings = Array.isArray(p.warnings) ? p.warnings.filter((w) => typeof w === "string") : [];
  fillList("warnings", null, warnings, (w) => el("li", w));
  $("warningsCard").hidden = warnings.length === 0;

  const agents = Array.isArray(p.agents) ? p.agents.filter((a) => a && typeof a === "object") : [];
  fillList("agents", "agentsEmpty", agents, (a) => {
    const li = el("li");
    const name = el("span", null, "name");
    if (a.working === true) {
      const dot = el("span", null, "dot");
      dot.setAttribute("aria-hidden", "true");
      name.append(dot);
    }
    name.append(text(a.name) || text(a.id) || "Agent");
    li.append(name);
    const bits = [a.working === true ? "working" : "idle"];
    if (Number.isInteger(a.instances) && a.instances > 1) bits.push(`${a.instances} running`);
    // The hook's word, unless it says again what the first word says.
    if (typeof a.state === "string" && a.state && a.state !== bits[0]) bits.push(a.state);
    if (a.keeps === false) bits.push("tracked only");
    li.append(el("span", bits.join(" · "), "muted"));
    li.dataset.working = a.working === true ? "yes" : "no";
    return li;
  });

  // A long panel comes without its holds; then keep the section out of sight.
  const holds = Array.isArray(p.holds) ? p.holds.filter((h) => typeof h === "string") : null;
  $("holdsCard").hidden = holds === null;
  fillList("holds", "holdsEmpty", holds ?? [], (h) => el("li", h));

  // The list is made anew: a keyboard on one of its buttons goes on to the new button
  // for the same app (or, with the app gone, to the list's heading).
  const focused = document.activeElement;
  const focusApp = focused && $("watch").contains?.(focused) ? focused.dataset.app : undefined;
  const made = new Map();
  const watch = Array.isArray(p.watch) ? p.watch.filter((w) => w && typeof w.id === "string") : [];
  fillList("watch", "watchEmpty", watch, (w) => {
    const li = el("li");
    const name = text(w.name) || w.id;
    li.append(el("span", name, "name"));
    const on = w.on === true;
    const button = el("button", on ? "Stop watching" : "Watch", on ? "small" : "small primary");
    button.type = "button";
    // Every row has the same words on its button: the app's name tells them apart.
    button.setAttribute("aria-label", `${on ? "Stop watching" : "Watch"} ${name}`);
    button.dataset.app = w.id;
    button.dataset.key = `watch:${w.id}`;
    button.addEventListener("click", () => onWatch(button.dataset.key, w.id, on));
    made.set(w.id, button);
    li.append(button);
    return li;
  });
  if (focusApp !== undefined) (made.get(focusApp) ?? $("watchTitle")).focus();

  const when = t > 0 ? new Date(t * 1000) : new Date();
  setText($("updated"), "Updated " + when.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" }));
  return { checkIn: Number.isFinite(p.checkIn) ? p.checkIn : null };
}

