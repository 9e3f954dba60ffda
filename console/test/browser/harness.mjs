// Starts build/corvane on a loopback port with a fresh data folder serving
// the built console, and drives Debian's Chromium through puppeteer-core.
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { createServer } from "node:net";
import { join, resolve } from "node:path";
import puppeteer from "puppeteer-core";

export const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";

function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => { const { port } = s.address(); s.close(() => res(port)); });
    s.on("error", rej);
  });
}

export async function startServer({ server, www, folder }) {
  const data = resolve(folder);
  rmSync(data, { recursive: true, force: true });
  mkdirSync(data, { recursive: true });
  const port = await freePort();
  const password = randomBytes(9).toString("base64url");
  writeFileSync(join(data, "config.json"), JSON.stringify({
    mode: "service", port, binding: "127.0.0.1", secret: randomBytes(32).toString("base64url"),
    adminPassword: password, wwwPath: resolve(www),
  }));
  const child = spawn(resolve(server), [], { cwd: data, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const url = `http://127.0.0.1:${port}/`;
  for (let i = 0; ; i++) {
    if (child.exitCode !== null) throw new Error(`server ended at its start:\n${output}`);
    try { if ((await fetch(`${url}api/ping`)).ok) break; } catch { /* not listening yet */ }
    if (i > 300) throw new Error(`server did not answer:\n${output}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  return {
    url, password, data,
    output: () => output,
    async stop() {
      // The stop file ends the server as a service manager would.
      writeFileSync(join(data, ".uhttpd.stop"), "");
      for (let i = 0; i < 100 && child.exitCode === null; i++) await new Promise((r) => setTimeout(r, 100));
      if (child.exitCode === null) child.kill("SIGTERM");
    },
  };
}

export async function launch() {
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing: bash scripts/install-deps --test installs Debian's chromium`);
  return puppeteer.launch({
    executablePath: CHROMIUM, headless: true,
    args: ["--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu", "--lang=en-US"],
  });
}

// Sets a field's value the way typing does (date inputs take typed text by
// locale, so the value is set and an input event sent).
export async function fill(page, selector, value) {
  await page.waitForSelector(selector, { visible: true });
  await page.$eval(selector, (el, v) => {
    const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(el, v);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  }, value);
}

export async function waitForText(page, selector, text, timeout = 15000) {
  await page.waitForFunction((s, t) => [...document.querySelectorAll(s)].some((e) => e.textContent.includes(t)),
    { timeout }, selector, text);
}

export async function clickText(page, selector, text) {
  const ok = await page.$$eval(selector, (els, t) => {
    const el = els.find((e) => e.textContent.trim().startsWith(t));
    if (el) el.click();
    return !!el;
  }, text);
  if (!ok) throw new Error(`no ${selector} reading "${text}"`);
}
