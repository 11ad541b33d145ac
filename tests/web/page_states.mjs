// The phone page's states in a real browser, met as a person with large text, a screen
// reader, a keyboard or a bad network meets them. A stand-in laptop of the test's own
// (its own key, on the test relay) answers the page, so each state can be made on purpose:
// unpaired, connecting, filled with long texts, and a refused or undelivered command.
//
// For every state, in light and in dark: axe-core (WCAG 2.0, 2.1 and 2.2 A and AA, and
// its best practices) finds nothing, and every control's border stands out from its card
// at 3:1 or more. At 200 % zoom on a 390-pixel-wide screen, and with the browser's text
// at twice its size: no control's text runs out of it, nothing scrolls sideways, and
// every control is at least 44 × 44.
//
// browser_test.mjs calls checkStates() with the browser it started; alone,
//   node tests/web/page_states.mjs
// starts the test relay, the page server and the system's Chromium itself, and exits 1
// with the list of what it found.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { COMMAND_LABEL, REPLY_LABEL, b64uEncode, seal, topicFor, unseal } from "../../web/remote/seal.js";

const here = dirname(fileURLToPath(import.meta.url));
const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const AXE_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22a", "wcag22aa", "best-practice"];
const WAIT_MS = 10000;

// What the page says in its own words (web/remote/app.js).
const STILL_CONNECTING = "Still connecting. This phone's own network may be the trouble: check its Wi-Fi or mobile data.";
const NO_SCRIPT = "This page needs JavaScript. Turn it on for this site in the browser's settings, then open the page again.";

// The laptop's mode descriptions, as its tray words them.
const MODE_LINES = {
  off: "Sleeps like any laptop.",
  auto: "Stays awake while your AI agents work, then sleeps.",
  on: "Stays awake until you turn it off.",
};
const PRESET_WORDS = { max_battery: "longest", balanced: "balanced", full_speed: "speed" };

// ---- The stand-in laptop ----

// A laptop on the relay that answers the page's commands from a little state of its own.
// `refuse[cmd]` makes the next such command fail with that error; while `hold` is a
// promise, answers wait for it.
async function standInLaptop(relayUrl, key) {
  const commandTopic = await topicFor(COMMAND_LABEL, key);
  const replyTopic = await topicFor(REPLY_LABEL, key);
  const laptop = {
    commands: [],
    refuse: {},
    hold: null,
    state: {
      mode: "auto",
      preset: "balanced",
      watch: [
        { id: "ffmpeg", name: "FFmpeg", on: true },
        { id: "blender", name: "Blender", on: false },
      ],
    },
    stop: new AbortController(),
  };
  const panel = () => ({
    ok: true,
    keeps: true,
    holding: true,
    headline: "Keeps working",
    detail: "Claude Code is busy in ~/projects/a-folder-name-long-enough-to-need-breaking-somewhere",
    battery: "81% · ≈6 h 10 min left with the lid closed (rough until measured)",
    modeLine: MODE_LINES[laptop.state.mode],
    batteryLine: "81% · about 6 h 10 min with the lid closed",
    numbers: null,
    lidClosed: true,
    mode: laptop.state.mode,
    alwaysUntil: null,
    preset: laptop.state.preset,
    snoozed: false,
    holds: ["Kept awake for 1 hour: asked from the phone of someone with a long name"],
    agents: [
      { id: "claude", name: "Claude Code", working: true, keeps: true, instances: 2, state: "working" },
      { id: "codex", name: "Codex", working: false, keeps: false, instances: 1, state: null },
    ],
    watch: laptop.state.watch.map((w) => ({ ...w })),
    warnings: ["The lid action is set to do nothing, so closing the lid keeps the laptop on everywhere"],
    host: "Ana's laptop with an unusually long name",
    checkIn: 15,
    wakeAt: "07:05",
  });
  const answer = (command) => {
    const refusal = laptop.refuse[command.cmd];
    if (refusal) {
      delete laptop.refuse[command.cmd];
      return { ok: false, error: refusal, panel: panel() };
    }
    const args = command.args ?? {};
    if (command.cmd === "mode") laptop.state.mode = args.mode;
    if (command.cmd === "preset") laptop.state.preset = PRESET_WORDS[args.preset];
    if (command.cmd === "watch") {
      for (const w of laptop.state.watch) if (w.id === args.app) w.on = !args.remove;
    }
    return { ok: true, panel: panel() };
  };

  const response = await fetch(`${relayUrl}/${commandTopic}/json`, { signal: laptop.stop.signal });
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffered = "";
  const nextLines = async () => {
    const { value, done } = await reader.read();
    if (done) return null;
    buffered += decoder.decode(value, { stream: true });
    const lines = buffered.split("\n");
    buffered = lines.pop();
    return lines.filter(Boolean).map((line) => JSON.parse(line));
  };
  // Listening once the relay said "open": nothing the page sends from now on is missed.
  while (!(await nextLines())?.some((event) => event.event === "open"));
  (async () => {
    for (;;) {
      const events = await nextLines();
      if (events === null) return;
      for (const event of events) {
        if (event.event !== "message") continue;
        const command = JSON.parse(await unseal(event.message, key, commandTopic));
        laptop.commands.push(command);
        if (laptop.hold) await laptop.hold;
        const reply = { ...answer(command), re: command.n, t: Math.floor(Date.now() / 1000) };
        await fetch(`${relayUrl}/${replyTopic}`, { method: "POST", body: await seal(JSON.stringify(reply), key, replyTopic) });
      }
    }
  })().catch(() => {}); // ends when stopped
  return laptop;
}

// ---- What a person meets ----

// The lines of text in live regions: what a screen reader is told as they change.
function spoken(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll("[role=status], [role=alert], [aria-live]:not([aria-live=off]), output")]
      .filter((node) => node.checkVisibility() && !node.closest("[aria-hidden=true]"))
      .flatMap((node) => node.innerText.split("\n"))
      .map((line) => line.trim())
      .filter(Boolean),
  );
}

async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof globalThis.axe === "object"))) await page.evaluate(AXE);
  const result = await page.evaluate((tags) => globalThis.axe.run(document, { runOnly: { type: "tag", values: tags } }), AXE_TAGS);
  return result.violations.map((v) => `${v.id} (${v.help}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
}

// Controls whose border is fainter than 3:1 against the card they sit on.
function faintBorders(page) {
  return page.evaluate(() => {
    const rgb = (text) => (text.match(/[\d.]+/g) ?? []).map(Number);
    const luminance = ([r, g, b]) => {
      const lin = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const behind = (node) => {
      for (let n = node.parentElement; n; n = n.parentElement) {
        const [r, g, b, a = 1] = rgb(getComputedStyle(n).backgroundColor);
        if (a > 0) return [r, g, b];
      }
      return [255, 255, 255];
    };
    const faults = [];
    for (const node of document.querySelectorAll("button, select, input, textarea")) {
      if (!node.checkVisibility()) continue;
      const style = getComputedStyle(node);
      if (parseFloat(style.borderTopWidth) === 0) continue;
      const [l1, l2] = [luminance(rgb(style.borderTopColor)), luminance(behind(node))].sort((a, b) => b - a);
      const ratio = (l1 + 0.05) / (l2 + 0.05);
      if (ratio < 3) faults.push(`${node.id || node.textContent.trim() || node.tagName}: border ${ratio.toFixed(2)}:1`);
    }
    return faults;
  });
}

// Controls smaller than 44 × 44, controls whose text runs out of them, and a page wider
// than the screen.
function layoutFaults(page) {
  return page.evaluate(() => {
    const faults = [];
    const name = (node) => node.getAttribute("aria-label") || node.id || node.textContent.trim().slice(0, 30) || node.tagName;
    for (const node of document.querySelectorAll("button, select, input, textarea, summary, a[href]")) {
      if (!node.checkVisibility()) continue;
      const box = node.getBoundingClientRect();
      if (box.width < 44 || box.height < 44) faults.push(`${name(node)}: ${Math.round(box.width)} × ${Math.round(box.height)}`);
      if (node.scrollWidth > node.clientWidth) faults.push(`${name(node)}: text ${node.scrollWidth} px wide in ${node.clientWidth}`);
    }
    const page = document.documentElement;
    if (page.scrollWidth > window.innerWidth) faults.push(`the page is ${page.scrollWidth} px wide on a ${window.innerWidth} px screen`);
    return faults;
  });
}

// 200 % zoom on a 390 × 844 screen lays the page out on 195 × 422 CSS pixels; doubled text
// keeps the screen and doubles the browser's own font size (16 px).
const SIZES = [
  { name: "at 200 % zoom", viewport: { width: 195, height: 422 }, font: 16 },
  { name: "with text at 200 %", viewport: { width: 390, height: 844 }, font: 32 },
];

// Everything above for the state on screen; `what` names it in the faults.
export async function inspect(page, what) {
  const faults = [];
  // "This phone" opened, so that its controls are looked at too; closed again after.
  const wasOpen = await page.evaluate(() => {
    const details = document.querySelector("details");
    const open = details.open;
    details.open = true;
    return open;
  });
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    for (const v of await axeViolations(page)) faults.push(`${what}, ${scheme}: ${v}`);
    for (const f of await faintBorders(page)) faults.push(`${what}, ${scheme}: ${f}`);
  }
  await page.emulateMedia({ colorScheme: "light" });
  const cdp = await page.context().newCDPSession(page);
  const screen = page.viewportSize();
  for (const size of SIZES) {
    await page.setViewportSize(size.viewport);
    await cdp.send("Page.setFontSizes", { fontSizes: { standard: size.font } });
    for (const f of await layoutFaults(page)) faults.push(`${what} ${size.name}: ${f}`);
    const text = await page.evaluate(() => parseFloat(getComputedStyle(document.body).fontSize));
    // The page's text follows the browser's: sized in rem, never pinned in pixels.
    if (text < size.font * 0.9) faults.push(`${what} ${size.name}: text is ${text} px with the browser's at ${size.font} px`);
  }
  await cdp.send("Page.setFontSizes", { fontSizes: { standard: 16 } });
  await cdp.detach();
  await page.setViewportSize(screen);
  await page.evaluate((open) => {
    document.querySelector("details").open = open;
  }, wasOpen);
  return faults;
}

// Whether the node is on the screen as it is scrolled now.
function inSight(locator) {
  return locator.evaluate((node) => {
    const box = node.getBoundingClientRect();
    return box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight;
  });
}

// Waits for `ready()` to hold, polling; fails after WAIT_MS.
async function until(what, ready) {
  const end = Date.now() + WAIT_MS;
  while (!ready()) {
    if (Date.now() > end) throw new Error(`no ${what} within ${WAIT_MS / 1000} s`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// ---- The states ----

export async function checkStates(browser, { pageUrl, relayUrl }) {
  const faults = [];
  const contexts = [];
  const laptops = [];
  const origins = [new URL(pageUrl).origin, new URL(relayUrl).origin];

  async function open({ javaScriptEnabled = true } = {}) {
    const context = await browser.newContext({
      viewport: { width: 390, height: 844 },
      deviceScaleFactor: 2,
      isMobile: true,
      hasTouch: true,
      locale: "en-US",
      timezoneId: "UTC",
      javaScriptEnabled,
    });
    contexts.push(context);
    // Nothing leaves this machine, whatever the page asks for.
    await context.route((url) => !origins.includes(url.origin), (route) => route.abort("blockedbyclient"));
    const page = await context.newPage();
    page.setDefaultTimeout(WAIT_MS);
    page.on("request", (request) => {
      if (!origins.includes(new URL(request.url()).origin)) faults.push(`asked for ${request.url()}`);
    });
    page.on("pageerror", (error) => faults.push(`page error: ${error.message}`));
    return page;
  }
  // One check: a failure is noted and the next check still runs.
  async function check(what, body) {
    try {
      await body();
    } catch (error) {
      // The first line, and for a wait what it waited for.
      const lines = String(error?.message ?? error).replace(/\x1b\[[0-9;]*m/g, "").split("\n");
      const waited = lines.find((line) => line.includes("waiting for"))?.trim();
      faults.push(`${what}: ${lines[0]}${waited ? ` (${waited})` : ""}`);
    }
  }
  const linkFor = (key) => `${pageUrl}#k=${b64uEncode(key)}&s=${encodeURIComponent(relayUrl)}`;
  const newKey = () => globalThis.crypto.getRandomValues(new Uint8Array(32));

  try {
    await check("without JavaScript", async () => {
      const page = await open({ javaScriptEnabled: false });
      await page.goto(pageUrl);
      const shown = await page.locator("body").innerText();
      assert.ok(shown.includes(NO_SCRIPT), `the page shows ${JSON.stringify(shown)}`);
      assert.ok(!shown.includes("Connecting…"), "it says it is connecting");
    });

    const unpaired = await open();
    const asked = [];
    unpaired.on("request", (request) => asked.push(request.url()));
    await check("unpaired", async () => {
      await unpaired.goto(pageUrl);
      await unpaired.getByRole("heading", { name: "Not paired yet" }).waitFor();
      faults.push(...(await inspect(unpaired, "unpaired")));
      const header = (await unpaired.locator("#head").innerText()).trim();
      assert.equal(header, "Lidwarden", `the header reads ${JSON.stringify(header)}`);
    });
    await check("unpaired, This phone", async () => {
      await unpaired.getByText("This phone", { exact: true }).tap();
      await unpaired.getByLabel("Name shown in Lidwarden").waitFor();
      // Whatever is there to tap, tapped, asks nobody.
      for (const button of await unpaired.getByRole("button").all()) await button.tap();
      const relay = asked.filter((url) => new URL(url).origin !== new URL(pageUrl).origin);
      assert.deepEqual(relay, [], "without a pairing nothing is fetched");
      for (const name of ["Refresh", "Forget this laptop"]) {
        assert.equal(await unpaired.getByRole("button", { name }).count(), 0, `"${name}" is offered`);
      }
    });

    const connecting = await open();
    await check("connecting", async () => {
      await connecting.clock.install();
      // A network that takes the requests and never answers.
      await connecting.route(`${relayUrl}/**`, () => {});
      await connecting.goto(linkFor(newKey()));
      await connecting.getByRole("heading", { name: "Connecting…" }).waitFor();
      faults.push(...(await inspect(connecting, "connecting")));
      for (const text of ["No agent is running.", "Nothing is holding the laptop awake.", "No app is watched or suggested."]) {
        assert.equal(await connecting.getByText(text).isVisible(), false, `"${text}" is shown before the laptop said so`);
      }
    });
    await check("connecting for 16 s", async () => {
      await connecting.clock.fastForward(16000);
      await connecting.waitForFunction((text) => document.body.innerText.includes(text), STILL_CONNECTING).catch(() => {});
      const said = await spoken(connecting);
      assert.ok(said.includes(STILL_CONNECTING), `live regions say ${JSON.stringify(said)}`);
      assert.ok(!(await connecting.locator("body").innerText()).includes("asleep"), "it blames the laptop");
    });

    const key = newKey();
    const laptop = await standInLaptop(relayUrl, key);
    laptops.push(laptop);
    const page = await open();
    const modes = page.getByRole("group", { name: "Mode" });
    await check("filled", async () => {
      await page.goto(linkFor(key));
      await page.locator("#modes button[aria-pressed='true']").waitFor();
      faults.push(...(await inspect(page, "filled")));
      // Each button names its app; the "working" dot is not read out, nor a word twice.
      for (const name of ["Stop watching FFmpeg", "Watch Blender"]) await page.getByRole("button", { name, exact: true }).waitFor();
      const agents = await page.locator("#agents").ariaSnapshot();
      assert.equal(agents, "- list:\n  - listitem: Claude Code working · 2 running\n  - listitem: Codex idle · tracked only");
    });

    await check("a mode change", async () => {
      const before = await spoken(page);
      assert.ok(!before.includes(MODE_LINES.off), "already said");
      await modes.getByRole("button", { name: "Off", exact: true }).tap();
      await page.locator("#modes button[data-mode='off'][aria-pressed='true']").waitFor();
      assert.ok((await spoken(page)).includes(MODE_LINES.off), `live regions say ${JSON.stringify(await spoken(page))}`);
    });

    await check("a second tap before the answer", async () => {
      let release;
      laptop.hold = new Promise((resolve) => (release = resolve));
      const always = modes.getByRole("button", { name: "Always", exact: true });
      const sent = laptop.commands.length;
      await always.tap();
      await page.waitForFunction(() => document.querySelector("#modes [data-mode='on']").getAttribute("aria-disabled") === "true");
      await always.tap({ force: true });
      // The laptop has the first before the page could have sent the second.
      await until("first command", () => laptop.commands.slice(sent).some((c) => c.cmd === "mode"));
      laptop.hold = null;
      release();
      await page.locator("#modes button[data-mode='on'][aria-pressed='true']").waitFor();
      // A command sent after the second tap arrives after anything that tap sent.
      await modes.getByRole("button", { name: "When Busy", exact: true }).tap();
      await page.locator("#modes button[data-mode='auto'][aria-pressed='true']").waitFor();
      const modesSent = laptop.commands.slice(sent).filter((c) => c.cmd === "mode");
      assert.deepEqual(modesSent.map((c) => c.args.mode), ["on", "auto"]);
    });

    await check("focus after Watch", async () => {
      await page.getByRole("button", { name: "Watch Blender", exact: true }).focus();
      await page.keyboard.press("Enter");
      const replacement = page.getByRole("button", { name: "Stop watching Blender", exact: true });
      await replacement.waitFor();
      assert.ok(await replacement.evaluate((node) => node === document.activeElement), "focus went elsewhere");
    });

    await check("a refused command", async () => {
      laptop.refuse.watch = "Lidwarden is busy";
      const sent = laptop.commands.length;
      await page.getByRole("button", { name: "Stop watching FFmpeg", exact: true }).tap();
      const alert = page.getByRole("alert").filter({ hasText: "Watch: Lidwarden is busy" });
      await alert.waitFor();
      assert.ok(await inSight(alert), "the error is out of sight");
      faults.push(...(await inspect(page, "an error")));
      await alert.getByRole("button", { name: "Try again" }).tap();
      await page.getByRole("button", { name: "Watch FFmpeg", exact: true }).waitFor();
      const watchesSent = laptop.commands.slice(sent).filter((c) => c.cmd === "watch");
      assert.deepEqual(watchesSent.map((c) => c.args), [
        { app: "ffmpeg", remove: true },
        { app: "ffmpeg", remove: true },
      ]);
      assert.equal(await alert.count(), 0, "the error stays after the retry worked");
    });

    const host = new URL(relayUrl).host;
    const failures = [
      { what: "the relay answering 503", route: (route) => route.fulfill({ status: 503, body: "busy" }), says: `Preset: the relay (${host}) isn't working right now. Try again in a minute.` },
      { what: "no network", route: (route) => route.abort("internetdisconnected"), says: `Preset: couldn't reach the relay (${host}). Check this phone's Wi-Fi or mobile data.` },
    ];
    for (const failure of failures) {
      await check(failure.what, async () => {
        const topic = await topicFor(COMMAND_LABEL, key);
        const post = (url) => url.pathname === `/${topic}`;
        await page.route(post, (route) => (route.request().method() === "POST" ? failure.route(route) : route.fallback()), { times: 1 });
        const sent = laptop.commands.length;
        await page.getByRole("group", { name: "Preset" }).getByRole("button", { name: "Max Battery", exact: true }).tap();
        const alert = page.getByRole("alert").filter({ hasText: failure.says });
        await alert.waitFor();
        const shown = await page.locator("body").innerText();
        assert.ok(!/HTTP|Failed to fetch|TypeError/.test(shown), "technical words are shown");
        await alert.getByRole("button", { name: "Try again" }).tap();
        await page.locator("#presets button[data-preset='max_battery'][aria-pressed='true']").waitFor();
        // The one that failed never reached the laptop; the retry did.
        const presetsSent = laptop.commands.slice(sent).filter((c) => c.cmd === "preset");
        assert.deepEqual(presetsSent.map((c) => c.args), [{ preset: "max_battery" }]);
        await page.getByRole("group", { name: "Preset" }).getByRole("button", { name: "Balanced", exact: true }).tap();
        await page.locator("#presets button[data-preset='balanced'][aria-pressed='true']").waitFor();
      });
    }
  } finally {
    for (const laptop of laptops) laptop.stop.abort();
    for (const context of contexts) await context.close();
  }
  return faults;
}

// ---- Alone: its own relay, page server and browser ----

async function main() {
  const { chromium } = await import("playwright-core");
  const dir = mkdtempSync(join(tmpdir(), "lw-states-"));
  const children = [];
  const serve = async (script, args, name) => {
    const portFile = join(dir, name);
    children.push(spawn("python3", [join(here, "..", "support", script), ...args, "--port-file", portFile, "--owner-pid", String(process.pid)], { stdio: "ignore" }));
    for (let i = 0; i < 500 && !(existsSync(portFile) && readFileSync(portFile, "utf8").trim()); i++) await new Promise((r) => setTimeout(r, 20));
    return `http://127.0.0.1:${readFileSync(portFile, "utf8").trim()}`;
  };
  let browser;
  try {
    const relayUrl = await serve("relay.py", ["--keepalive", "5"], "relay");
    const pageUrl = (await serve("page_server.py", ["--dir", join(here, "..", "..", "web", "remote"), "--connect-src", relayUrl], "pages")) + "/";
    browser = await chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium", args: ["--no-proxy-server"] });
    const faults = await checkStates(browser, { pageUrl, relayUrl });
    for (const fault of faults) console.error(fault);
    console.log(faults.length ? `${faults.length} problems` : "no problems");
    process.exitCode = faults.length ? 1 : 0;
  } finally {
    await browser?.close();
    rmSync(dir, { recursive: true, force: true }); // the servers end when their port files go
    for (const child of children) child.kill();
  }
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) await main();
