// The console in headless Chromium against the real server: a new user's
// first day from the first sign-in to signing out. Each screen's screenshot
// is kept under ARTIFACTS.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, rmSync } from "node:fs";
import { join, resolve } from "node:path";
import { clickText, fill, launch, startServer, waitForText } from "./harness.mjs";

const ARTIFACTS = resolve(process.env.ARTIFACTS ?? "../build/console-test");
const SHOTS = join(ARTIFACTS, "screenshots");
const DOWNLOADS = join(ARTIFACTS, "downloads");
const PYTHON = process.env.PYTHON ?? "/usr/bin/python3";
const NEW_PASSWORD = "Ledger-2024-first";
const YEAR = new Date().getFullYear();
const TODAY = new Date().toLocaleDateString("sv"); // yyyy-mm-dd, local

let server, browser, page;

async function shot(name) {
  await page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: true });
}

async function waitForDownload(name, timeout = 20000) {
  const file = join(DOWNLOADS, name);
  for (let waited = 0; waited < timeout; waited += 100) {
    if (existsSync(file) && !readdirSync(DOWNLOADS).some((f) => f.endsWith(".crdownload"))) return file;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${name} was not downloaded`);
}

// The API as the signed-in console sees it, to check what was stored.
async function api(path, body = {}) {
  const [token, env] = await page.evaluate(() => [sessionStorage.getItem("corvane.token"), localStorage.getItem("corvane.env")]);
  const res = await fetch(`${server.url}api/${path}`, { method: "POST", body: JSON.stringify(body),
    headers: { Authorization: `Bearer ${token}`, "Zepx-Env": env } });
  return res.json();
}

async function signIn(password) {
  await fill(page, "#signin [name=userId]", "admin");
  await fill(page, "#signin [name=password]", password);
  await page.click("#signin button[type=submit]");
}

before(async () => {
  rmSync(ARTIFACTS, { recursive: true, force: true });
  mkdirSync(SHOTS, { recursive: true });
  mkdirSync(DOWNLOADS, { recursive: true });
  server = await startServer({ server: process.env.SERVER ?? "../build/corvane", www: process.env.WWW ?? "../build/www",
    folder: join(ARTIFACTS, "data") });
  browser = await launch();
  page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  page.on("dialog", (d) => d.accept());
  const cdp = await page.createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: DOWNLOADS });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test("sign in with the first-start password and choose one's own", async () => {
  await page.goto(server.url);
  await page.waitForSelector("#signin");
  await shot("01-sign-in");
  await signIn("not the password");
  await waitForText(page, ".msg.error", "wrong");
  await signIn(server.password);
  await page.waitForSelector("#first-start");
  await fill(page, "#first-start [name=oldPassword]", server.password);
  await fill(page, "#first-start [name=userName]", "Mei Lin");
  await fill(page, "#first-start [name=newPassword]", NEW_PASSWORD);
  await fill(page, "#first-start [name=confirm]", NEW_PASSWORD.toUpperCase());
  await page.click("#first-start button[type=submit]");
  await waitForText(page, ".msg.error", "not the same");
  await fill(page, "#first-start [name=confirm]", NEW_PASSWORD);
  await shot("02-first-start-password");
  await page.click("#first-start button[type=submit]");
  await waitForText(page, "header .who", "Mei Lin");
});

test("create a company with what the reports need", async () => {
  await page.waitForSelector("#new-company");
  await fill(page, "#new-company [name=envName]", "acme");
  await fill(page, "#new-company [name=companyName]", "Acme Trading Ltd");
  await fill(page, "#new-company [name=startOfYear]", `${YEAR}-01-01`);
  assert.equal(await page.$eval("#new-company [name=endOfYear]", (e) => e.value), `${YEAR}-12-31`);
  await fill(page, "#new-company [name=baseCurrency]", "twd");
  await fill(page, "#new-company [name=acEarning]", "3000");
  await page.click("#new-company button[type=submit]");
  await waitForText(page, "#new-company .msg.ok", "Created", 60000);
  await waitForText(page, "select[name=company] option:checked", "Acme Trading Ltd");
  await shot("03-companies");
});

test("add three accounts to the chart", async () => {
  await page.click('a[href="#/accounts"]');
  const accounts = [["1000", "Cash at bank", "A"], ["3000", "Retained earnings", "C"], ["4000", "Sales", "I"]];
  for (const [code, name, type] of accounts) {
    await page.click("#new-account");
    await fill(page, "#account-form [name=acCode]", code);
    await fill(page, "#account-form [name=acName1]", name);
    await fill(page, "#account-form [name=acType]", type);
    await page.click("#account-form button[type=submit]");
    await page.waitForSelector(`#accounts tr[data-code="${code}"]`);
  }
  // Adding a code twice is refused in words a bookkeeper understands.
  await page.click("#new-account");
  await fill(page, "#account-form [name=acCode]", "1000");
  await fill(page, "#account-form [name=acName1]", "Again");
  await page.click("#account-form button[type=submit]");
  await waitForText(page, "#account-form .msg.error", "already used");
  await shot("04-chart-of-accounts");
  await clickText(page, "#account-form button", "Cancel");
  assert.equal((await page.$$("#accounts tbody tr")).length, 3);
});

async function enterLines(lines) {
  for (const [n, [code, desc, dr, cr]] of lines.entries()) {
    await fill(page, `#voucher-form [name=acCode${n}]`, code);
    await fill(page, `#voucher-form [name=desc${n}]`, desc);
    await fill(page, `#voucher-form [name=dr${n}]`, dr);
    await fill(page, `#voucher-form [name=cr${n}]`, cr);
  }
}

test("a two-line voucher is posted once debits equal credits", async () => {
  await page.click('a[href="#/vouchers"]');
  await page.click("#new-voucher");
  await page.waitForSelector("#voucher-form");
  await fill(page, "#voucher-form [name=txDate]", TODAY);
  await enterLines([["1000", "Cash sale", "1,250.50", ""], ["4000", "Cash sale", "", "1250.5"]]);
  assert.equal(await page.$eval("#difference", (e) => e.textContent), "0.00");
  assert.equal(await page.$eval("#save-voucher", (e) => e.disabled), false);
  await shot("05-voucher-entry");
  await page.click("#save-voucher");
  await waitForText(page, "#voucher-saved", "GL 0000000001");
});

test("a voucher out of balance cannot be saved and says why", async () => {
  await enterLines([["1000", "Short", "100", ""], ["4000", "Short", "", "90"]]);
  assert.equal(await page.$eval("#difference", (e) => e.textContent), "10.00");
  assert.equal(await page.$eval("#save-voucher", (e) => e.disabled), true);
  await waitForText(page, "#why-not", "differ by 10.00");
  // Enter in a field does not get round the rule either.
  await page.focus("#voucher-form [name=cr1]");
  await page.keyboard.press("Enter");
  await shot("06-voucher-out-of-balance");
  assert.equal((await api("voucherlist")).count, 1, "only the balanced voucher is stored");
});

test("the trial balance on screen shows the voucher, with drill-down to the GL listing", async () => {
  await page.click('a[href="#/reports"]');
  await fill(page, "form.filters [name=from]", `${YEAR}-01-01`);
  await fill(page, "form.filters [name=to]", TODAY);
  await page.click("#show-report");
  await page.waitForSelector('#report-table tr[data-code="4000"]');
  const row = (code) => page.$eval(`#report-table tr[data-code="${code}"]`, (tr) => [...tr.cells].map((c) => c.textContent));
  assert.deepEqual((await row("1000")).slice(4), ["1,250.50", ""]);
  assert.deepEqual((await row("4000")).slice(4), ["", "1,250.50"]);
  assert.equal(await page.$eval("#total-debit", (e) => e.textContent), "1,250.50");
  assert.equal(await page.$eval("#total-credit", (e) => e.textContent), "1,250.50");
  await shot("07-trial-balance");
  await page.click('#report-table tr[data-code="1000"] a');
  await waitForText(page, "#gl-listing", "Cash sale");
  await shot("08-gl-listing");
});

test("the trial-balance workbook downloads and opens", async () => {
  await page.click('a[href="#/reports"]');
  await page.waitForSelector("#download-report");
  await page.click("#download-report");
  const file = await waitForDownload("TB.xlsx");
  const cells = execFileSync(PYTHON, ["-c", `
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
for row in wb.active.iter_rows(values_only=True):
    print("|".join("" if v is None else str(v) for v in row))
`, file], { encoding: "utf8" });
  assert.match(cells, /(^|\|)1000\|/m);
  assert.match(cells, /1250\.5/);
});

test("a currency and a day's rate are added, and the rate is stored exactly", async () => {
  await page.click('a[href="#/currencies"]');
  await page.click("#new-currency");
  await fill(page, "#currency-form [name=ccyCode]", "usd");
  await fill(page, "#currency-form [name=ccyName]", "US dollar");
  await page.click("#currency-form button[type=submit]");
  await page.waitForSelector('#currencies tr[data-code="USD"]');
  await page.click("#new-rates");
  await fill(page, "#rate-form [name=date]", `${YEAR}-01-02`);
  await fill(page, "#rate-form [name=rate-USD]", "31.255");
  await page.click("#rate-form button[type=submit]");
  await waitForText(page, `#rate-days tr[data-date="${YEAR}-01-02"]`, "USD 31.255");
  await shot("16-currencies-and-rates");
  const day = (await api("exrateget", { date: `${YEAR}-01-02` })).data;
  assert.deepEqual(day.items.map((i) => [i.ccyCode.trim(), i.base, i.exRate]), [["USD", 1, 31.255]]);
});

test("a chart workbook uploads and its import task finishes", async () => {
  await page.click('a[href="#/accounts"]');
  await clickText(page, "button", "Download workbook");
  const coa = await waitForDownload("COA.xlsx");
  await page.click('a[href="#/tasks"]');
  const input = await page.waitForSelector("#upload-file");
  await input.uploadFile(coa);
  await waitForText(page, "#inbox", "chartofaccounts.xlsx");
  await page.waitForSelector("#import-all:not([disabled])");
  await page.click("#import-all");
  await page.waitForSelector('#tasks tr[data-ref="COA.xlsx"]');
  await page.waitForSelector('#tasks tr[data-ref="COA.xlsx"][data-status="1"]', { timeout: 60000 });
  await page.click('#tasks tr[data-ref="COA.xlsx"] td:last-child button');
  await page.waitForSelector("#task-log pre");
  await page.waitForFunction(() => !document.querySelector("#inbox"), { timeout: 10000 }); // the import took its file
  assert.ok((await page.$eval("#task-log pre", (e) => e.textContent)).length > 0, "the task's log is shown");
  await shot("09-tasks-import");
  await page.click('a[href="#/accounts"]');
  await page.waitForSelector('#accounts tr[data-code="4000"]');
});

test("a backup runs as a task and is listed", async () => {
  await page.click('a[href="#/tasks"]');
  await clickText(page, "#backups button", "Back up now");
  await page.waitForSelector('#tasks tr[data-ref="backupdatafiles"][data-status="1"]', { timeout: 60000 });
  await waitForText(page, "#backups tbody", "AC.acme.");
});

test("a sales invoice is paid by a receipt applied to it, and leaves the outstanding list", async () => {
  await page.click('a[href="#/accounts"]');
  await page.click("#new-account");
  await fill(page, "#account-form [name=acCode]", "1100");
  await fill(page, "#account-form [name=acName1]", "Receivables");
  await page.click("#account-form button[type=submit]");
  await page.waitForSelector('#accounts tr[data-code="1100"]');
  await page.click('a[href="#/documents"]');
  await page.click("#new-party");
  await fill(page, "#party-form [name=code]", "C001");
  await fill(page, "#party-form [name=name]", "Harbour Tea House");
  await fill(page, "#party-form [name=acct]", "1100");
  await page.click("#party-form button[type=submit]");
  await waitForText(page, "#parties", "Harbour Tea House");
  await clickText(page, "button[role=tab]", "Sales documents");
  await page.click("#new-document");
  await fill(page, "#document-form [name=party]", "C001");
  await fill(page, "#document-form [name=invNo]", "INV-7");
  await fill(page, "#document-form [name=acCode]", "1100");
  await fill(page, "#document-form [name=description]", "Tea for the harbour");
  await fill(page, "#document-form [name=acCode0]", "4000");
  await fill(page, "#document-form [name=amount0]", "800");
  await page.click("#document-form button[type=submit]");
  await waitForText(page, "#documents", "INV-7");
  await clickText(page, "button[role=tab]", "Cash receipts");
  await page.click("#new-cash");
  await fill(page, "#cash-form [name=acCode]", "1000");
  await fill(page, "#cash-form [name=amount]", "1000");
  await fill(page, "#cash-form [name=party]", "C001");
  await page.$eval("#cash-form [name=party]", (e) => e.dispatchEvent(new FocusEvent("blur")));
  await page.waitForSelector("#cash-form [name=applied0]");
  // The receipt is spread over the open invoice; the rest stays on account.
  assert.equal(await page.$eval("#cash-form [name=applied0]", (e) => e.value), "800.00");
  await waitForText(page, "#allocation tfoot", "200.00");
  await shot("10-cash-receipt-allocation");
  await page.click("#cash-form button[type=submit]");
  await waitForText(page, "#cash", "INV-7 800.00");
  const receipt = (await api("chlist")).data[0];
  assert.deepEqual(receipt.items.map((i) => [i.acCode.trim(), i.invNo.trim(), i.applied]), [["1100", "INV-7", -800], ["1100", "", -200]]);
  const open = await api("arlist", { includesPaid: false });
  assert.deepEqual(open.data.map((d) => d.invNo.trim()), [], "the paid invoice is no longer outstanding");
  const all = await api("arlist", {});
  assert.equal(all.data[0].outstanding, 0);
});

test("a stored receipt opens for editing with its own application, and saving keeps it", async () => {
  await clickText(page, "#cash button", "Edit");
  await page.waitForSelector("#cash-form [name=applied0]");
  // What the receipt applied to the invoice counts as open there again.
  assert.equal(await page.$eval("#cash-form [name=applied0]", (e) => e.value), "800.00");
  await waitForText(page, "#allocation tbody", "800.00");
  await waitForText(page, "#allocation tfoot", "200.00");
  await fill(page, "#cash-form [name=cheque]", "CHQ 42");
  await page.click("#cash-form button[type=submit]");
  await page.waitForFunction(() => !document.querySelector("#cash-form"));
  const receipts = (await api("chlist")).data;
  assert.equal(receipts.length, 1);
  assert.equal(receipts[0].cheque.trim(), "CHQ 42");
  assert.deepEqual(receipts[0].items.map((i) => [i.invNo.trim(), i.applied]), [["INV-7", -800], ["", -200]]);
});

test("a sales document is changed in place", async () => {
  await clickText(page, "button[role=tab]", "Sales documents");
  await clickText(page, "label.check", "Include paid documents");
  await page.waitForSelector('#documents tr[data-inv="INV-7"]');
  await page.click('#documents tr[data-inv="INV-7"] td.buttons button');
  assert.equal(await page.$eval("#document-form [name=amount0]", (e) => e.value), "800.00");
  await fill(page, "#document-form [name=description]", "Tea and cakes for the harbour");
  await page.click("#document-form button[type=submit]");
  await page.waitForFunction(() => !document.querySelector("#document-form"));
  const docs = (await api("arlist", {})).data;
  assert.deepEqual(docs.map((d) => [d.invNo.trim(), d.description.trim(), d.amount, d.outstanding]),
    [["INV-7", "Tea and cakes for the harbour", 800, 0]]);
});

test("customer activity shows the invoice with its receipt, and the activity workbook and FRR data download", async () => {
  await clickText(page, "button[role=tab]", "Customer activity");
  await fill(page, "#activity-filters [name=fromDate]", `${YEAR}-01-01`);
  await fill(page, "#activity-filters [name=toDate]", TODAY);
  await page.click("#show-activity");
  await waitForText(page, '#activity tbody[data-party="C001"]', "Harbour Tea House");
  const rows = await page.$$eval('#activity tbody[data-party="C001"] tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  assert.deepEqual(rows[1].filter((_, i) => [0, 4, 5].includes(i)), ["INV-7", "800.00", "0.00"]);
  assert.ok(rows.slice(2).some((r) => r[4] === "-800.00"), "the receipt's application is listed under the invoice");
  await shot("17-customer-activity");
  await page.click('a[href="#/reports"]');
  await page.click("#download-activity");
  await waitForDownload("ActivityReport.xlsx");
  await page.click("#download-frr");
  await waitForDownload("FRR.sdt");
});

test("administration and the Traditional Chinese console", async () => {
  await page.click('a[href="#/admin"]');
  await page.waitForSelector("#users");
  await waitForText(page, "#users", "admin");
  await shot("11-administration");
  await fill(page, "select[name=language]", "zh-Hant");
  await waitForText(page, "header nav", "會計科目表");
  await page.click('a[href="#/vouchers"]');
  await page.waitForSelector("#voucher-list");
  await shot("12-vouchers-zh-hant");
  await fill(page, "select[name=language]", "en");
  await page.setViewport({ width: 390, height: 844 });
  await page.click("#new-voucher");
  await page.waitForSelector("#voucher-form");
  await shot("13-voucher-entry-phone");
  await page.setViewport({ width: 1280, height: 900 });
});

test("clearing the transactions needs the company's name typed, and keeps the chart", async () => {
  await page.click('a[href="#/admin"]');
  await page.waitForSelector("#clear-data");
  await fill(page, "#clear-data [name=confirmName]", "acm");
  assert.equal(await page.$eval("#clear-data button[type=submit]", (e) => e.disabled), true);
  await fill(page, "#clear-data [name=confirmName]", "acme");
  await shot("18-clear-data");
  await page.click("#clear-data button[type=submit]");
  await waitForText(page, "#clear-data .msg.ok", "cleared");
  assert.equal((await api("voucherlist")).count, 0);
  assert.ok((await api("accountlist")).data.some((a) => a.acCode.trim() === "4000"), "the chart stays");
  // Leave on a screen whose loading is over, so the next step's expired
  // token meets only the request it makes itself.
  await page.click('a[href="#/vouchers"]');
  await page.waitForSelector("#new-voucher");
  await page.waitForNetworkIdle({ idleTime: 300 });
});

test("sign out, sign in with the new password, and an ended session", async () => {
  await page.click("#sign-out");
  await page.waitForSelector("#signin");
  await shot("14-signed-out");
  await signIn(NEW_PASSWORD);
  await waitForText(page, "header .who", "Mei Lin");
  // A token the server no longer accepts brings back the sign-in with why.
  await page.evaluate(() => sessionStorage.setItem("corvane.token", "expired.token.value"));
  await page.click('a[href="#/accounts"]');
  await waitForText(page, "main .msg.error", "session has ended");
  await shot("15-session-ended");
});
