// Prints the console's first-load figures over loopback and the time to
// render a 1,000-line voucher list in headless Chromium.
import { gzipSync } from "node:zlib";
import { join, resolve } from "node:path";
import { tmpdir } from "node:os";
import { launch, startServer } from "../test/browser/harness.mjs";

const server = await startServer({ server: process.env.SERVER ?? "../build/corvane", www: process.env.WWW ?? "../build/www",
  folder: join(tmpdir(), `corvane-console-bench-${process.pid}`) });
const browser = await launch();
try {
  // First load: every response of the sign-in screen.
  const page = await browser.newPage();
  const bodies = [];
  page.on("response", async (r) => { try { const b = await r.buffer(); bodies.push([r.url(), b]); } catch { /* redirect */ } });
  const t0 = Date.now();
  await page.goto(server.url, { waitUntil: "load" });
  await page.waitForSelector("#signin input[name=userId]:not([disabled])");
  const interactive = Date.now() - t0;
  const nav = await page.evaluate(() => JSON.parse(JSON.stringify(performance.getEntriesByType("navigation")[0])));
  let raw = 0, gz = 0;
  for (const [url, b] of bodies) {
    raw += b.length; gz += gzipSync(b, { level: 9 }).length;
    console.log(`  ${url.replace(server.url, "/")}: ${b.length} bytes, ${gzipSync(b, { level: 9 }).length} gzip`);
  }
  console.log(`first load: ${bodies.length} responses, ${raw} bytes as sent, ${gz} bytes gzip-compressed`);
  console.log(`time to interactive (sign-in form usable): ${interactive} ms (DOMContentLoaded ${Math.round(nav.domContentLoadedEventEnd)} ms)`);

  // A voucher list page holding 1,000 lines: 20 vouchers of 50 lines.
  const api = async (path, body, token, env) => (await fetch(`${server.url}api/${path}`, { method: "POST", body: JSON.stringify(body),
    headers: { ...(token ? { Authorization: `Bearer ${token}` } : {}), ...(env ? { "Zepx-Env": env } : {}) } })).json();
  const { token } = await api("login", { userId: "admin", password: server.password });
  await api("userupdatecurrent", { userName: "Bench" }, token); // past the first-start form
  const year = new Date().getFullYear();
  const env = (await api("environmentadd", { envName: "bench", companyName: "Bench", startOfYear: `${year}-01-01`,
    endOfYear: `${year}-12-31`, acEarning: "3000" }, token)).data.envId;
  for (let i = 0; i < 100; i++) {
    const tasks = (await api("tasklist", [], token)).data;
    if (!tasks.some((x) => x.status === 0)) break;
    await new Promise((r) => setTimeout(r, 200));
  }
  for (const [acCode, acName1, acType] of [["1000", "Cash", "A"], ["3000", "Retained", "C"], ["4000", "Sales", "I"]])
    await api("accountadd", { acCode, acName1, acType }, token, env);
  for (let v = 0; v < 20; v++) {
    const items = [];
    for (let l = 0; l < 25; l++) {
      items.push({ acCode: "1000", dr: `${l + 1}.25`, cr: "0", description1: `Sale ${v}-${l}` });
      items.push({ acCode: "4000", dr: "0", cr: `${l + 1}.25`, description1: `Sale ${v}-${l}` });
    }
    const r = await api("voucheradd", { journalCode: "GL", voucherCode: "", txDate: `${year}-01-15`, items }, token, env);
    if (!r.ok) throw new Error(JSON.stringify(r));
  }
  await page.evaluate((t, e) => { sessionStorage.setItem("corvane.token", t); localStorage.setItem("corvane.env", e); }, token, env);
  await page.goto(`${server.url}#/companies`);
  await page.reload(); // the console reads the stored session at its start
  await page.waitForSelector("header .who");
  const times = [];
  for (let run = 0; run < 3; run++) {
    await page.evaluate(() => { location.hash = "#/companies"; });
    await page.waitForSelector("#new-company");
    const [ms, longest] = await page.evaluate(() => new Promise((res) => {
      // The longest time the page could not answer input while the list came.
      let longest = 0;
      const observer = new PerformanceObserver((l) => l.getEntries().forEach((e) => (longest = Math.max(longest, e.duration))));
      observer.observe({ type: "longtask" });
      const start = performance.now();
      location.hash = "#/vouchers";
      const check = () => document.querySelectorAll("#voucher-list tbody tr").length >= 1000
        ? requestAnimationFrame(() => setTimeout(() => { observer.disconnect(); res([performance.now() - start, longest]); }, 50))
        : setTimeout(check, 1);
      check();
    }));
    times.push(`${Math.round(ms)} (longest block ${Math.round(longest)})`);
  }
  console.log(`1,000-line voucher list (20 vouchers of 50 lines), request and render: ${times.join(", ")} ms`);
  const answer = [];
  for (let run = 0; run < 3; run++) {
    const t1 = Date.now();
    await api("voucherlist", { by: "_recordNo", start: "0", limit: 50, filters: { from: "", to: "", desc: "", reference: "" } }, token, env);
    answer.push(Date.now() - t1);
  }
  console.log(`  of which the server's answer alone (from node): ${answer.join(", ")} ms`);
} finally {
  await browser.close();
  await server.stop();
}
