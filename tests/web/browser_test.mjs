// The phone page in a real browser: the system's headless Chromium, driven by Playwright,
// opens a pairing link on a phone-sized screen, reads what the page shows, and switches
// the mode with the page's own buttons. Then, in the same browser, the page's other states
// (page_states.mjs) and this one are checked for what large text, a screen reader and a
// keyboard meet.
//
//   node browser_test.mjs <pairing link> [--click MODE]... [--gate DIR] [--screenshots DIR]
//
// Prints one JSON line per step on standard output: {"step":0,...} once the laptop's panel
// is on screen, then one after each --click once the laptop's reply shows the new mode.
// Each line holds what a person sees: the headline, the host, the detail, the pressed mode
// button (its data-mode and its words), the mode line and any notice.
// --gate DIR: after each step, also write DIR/<step>.json and wait for DIR/<step>.go, so
//   the caller can look at the laptop before the next click.
// --screenshots DIR: write phone-page-light.png, phone-page-dark.png and, at 200 % zoom,
//   phone-page-zoom-light.png and phone-page-zoom-dark.png there, each from a fresh page
//   once the panel is on screen.
// Chromium: $CHROMIUM or /usr/bin/chromium; nothing is downloaded. Only loopback
// addresses may be asked for: anything else fails the run.
//
// The page's content security policy lets it connect to HTTPS addresses only: with the
// test relay, serve the page with tests/support/page_server.py --connect-src <relay>.
import { existsSync, mkdirSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

import { checkStates, inspect } from "./page_states.mjs";

const STEP_MS = 60000;
// Each mode's button as the page words it.
const MODE_BUTTONS = { off: "Off", auto: "When Busy", on: "Always" };

function usage(text) {
  console.error(text);
  console.error("usage: node browser_test.mjs <link> [--click MODE]... [--gate DIR] [--screenshots DIR]");
  process.exit(2);
}

function parseArgs(argv) {
  const options = { link: null, clicks: [], gate: null, screenshots: null };
  for (let i = 0; i < argv.length; ++i) {
    const arg = argv[i];
    const value = () => (i + 1 < argv.length ? argv[++i] : usage(`${arg} needs a value`));
    if (arg === "--click") {
      const mode = value();
      if (!(mode in MODE_BUTTONS)) usage(`no mode called ${mode}`);
      options.clicks.push(mode);
    } else if (arg === "--gate") options.gate = value();
    else if (arg === "--screenshots") options.screenshots = value();
    else if (arg.startsWith("--")) usage(`unknown option ${arg}`);
    else if (options.link === null) options.link = arg;
    else usage(`one link only`);
  }
  if (!options.link) usage("no link");
  return options;
}

function loopback(url) {
  try {
    const { protocol, hostname } = new URL(url);
    if (protocol === "data:" || protocol === "blob:" || url === "about:blank") return true;
    return hostname === "127.0.0.1" || hostname === "localhost" || hostname === "[::1]";
  } catch {
    return false;
  }
}

const options = parseArgs(process.argv.slice(2));
if (!loopback(options.link)) usage("the link must be on this machine (127.0.0.1 or localhost)");

// Everything the page did that a person would count as broken.
const faults = [];

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  headless: true,
  // No proxy from the environment between the page and the loopback servers.
  args: ["--no-proxy-server"],
  timeout: STEP_MS,
});

// `zoom`: the browser's page zoom; 2 lays the page out on half the CSS pixels.
async function openPage(colorScheme, zoom = 1) {
  const context = await browser.newContext({
    viewport: { width: 390 / zoom, height: 844 / zoom },
    deviceScaleFactor: 2,
    isMobile: true,
    hasTouch: true,
    colorScheme,
    locale: "en-US",
    timezoneId: "UTC",
  });
  const page = await context.newPage();
  page.setDefaultTimeout(STEP_MS);
  page.on("request", (request) => {
    if (!loopback(request.url())) faults.push(`asked for ${request.url()}`);
  });
  page.on("response", (response) => {
    // Browsers ask every site for an icon; the page names none.
    if (response.status() >= 400 && new URL(response.url()).pathname !== "/favicon.ico") {
      faults.push(`${response.status()} for ${response.url()}`);
    }
  });
  page.on("pageerror", (error) => faults.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    // A failed load is in the list already, from its response.
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) {
      faults.push(`console: ${message.text()}`);
    }
  });
  await page.goto(options.link);
  // The panel is on screen once the laptop's first reply marked a mode and nothing waits.
  await page.locator("#modes button[aria-pressed='true']").waitFor();
  await page.waitForFunction(() => !document.body.classList.contains("busy"));
  return { context, page };
}

// What the page shows, read as a person reads it.
async function seen(page) {
  return page.evaluate(() => {
    const text = (id) => document.getElementById(id)?.textContent.trim() ?? "";
    const pressed = document.querySelector("#modes button[aria-pressed='true']");
    const notice = document.getElementById("notice");
    return {
      host: text("host"),
      headline: text("headline"),
      detail: text("detail"),
      mode: pressed?.dataset.mode ?? null,
      modeButton: pressed?.textContent.trim() ?? null,
      modeLine: text("modeLine"),
      notice: notice.hidden ? null : text("noticeText"),
      address: location.href,
    };
  });
}

const parent = process.ppid;

async function waitForGo(step) {
  if (!options.gate) return;
  const go = join(options.gate, `${step}.go`);
  const end = Date.now() + STEP_MS;
  while (!existsSync(go)) {
    if (Date.now() > end) throw new Error(`no ${go} within ${STEP_MS / 1000} s`);
    // A caller that died will never say go.
    if (process.ppid !== parent) throw new Error("the caller has gone");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function report(step, what) {
  const line = JSON.stringify({ step, ...what, faults: faults.splice(0) });
  process.stdout.write(line + "\n");
  if (options.gate) {
    const file = join(options.gate, `${step}.json`);
    writeFileSync(file + ".tmp", line + "\n");
    renameSync(file + ".tmp", file);
  }
  await waitForGo(step);
}

let failed = false;
try {
  const { page } = await openPage("light");
  let step = 0;
  await report(step, { clicked: null, ...(await seen(page)) });

  // The button a person taps: the one in the "Mode" group with the mode's words.
  const modeButtons = page.getByRole("group", { name: "Mode" });
  for (const mode of options.clicks) {
    await modeButtons.getByRole("button", { name: MODE_BUTTONS[mode], exact: true }).tap();
    await page.locator(`#modes button[data-mode='${mode}'][aria-pressed='true']`).waitFor();
    await page.waitForFunction(() => !document.body.classList.contains("busy"));
    await report(++step, { clicked: mode, ...(await seen(page)) });
  }

  // The page as the laptop fills it, and its other states made by a stand-in laptop on
  // the same relay and page server.
  const link = new URL(options.link);
  const relayUrl = new URLSearchParams(link.hash.slice(1)).get("s");
  if (!relayUrl || !loopback(relayUrl)) throw new Error("the link names no relay on this machine");
  const problems = [
    ...(await inspect(page, "the laptop's panel")),
    ...(await checkStates(browser, { pageUrl: link.origin + link.pathname, relayUrl })),
  ];
  if (problems.length) throw new Error(`what the page gets wrong:\n${problems.join("\n")}`);

  if (options.screenshots) {
    mkdirSync(options.screenshots, { recursive: true });
    await page.screenshot({ path: join(options.screenshots, "phone-page-light.png"), fullPage: true });
    for (const [name, scheme, zoom] of [
      ["phone-page-dark.png", "dark", 1],
      ["phone-page-zoom-light.png", "light", 2],
      ["phone-page-zoom-dark.png", "dark", 2],
    ]) {
      const shot = await openPage(scheme, zoom);
      await shot.page.screenshot({ path: join(options.screenshots, name), fullPage: true });
    }
    if (faults.length) throw new Error("while taking the pictures");
  }
} catch (error) {
  failed = true;
  console.error(String(error?.stack ?? error));
  if (faults.length) console.error(faults.join("\n"));
} finally {
  await browser.close();
}
process.exit(failed ? 1 : 0);
