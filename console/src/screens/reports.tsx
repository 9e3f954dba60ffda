// Reports on screen from /gldata (trial balance, balance sheet, income
// statement) and /gldatacomp, drill-down to the GL listing, and the
// workbook downloads.
import { useEffect, useState } from "preact/hooks";
import { call, download } from "../api";
import { startOfMonth, today } from "../dates";
import { Key, t } from "../i18n";
import { centsFromNumber, formatCents, sumCents } from "../money";
import { Check, Env, Field, Message, useAction } from "../ui";
import { VoucherLink } from "./vouchers";

interface Options { from: string; to: string; unposted: boolean; general: boolean; zero: boolean }
const KINDS: [string, Key, string][] = [["TB", "trialBalance", "downloadtb"], ["BS", "balanceSheet", "downloadbs"],
  ["PL", "incomeStatement", "downloadpl"], ["PLC", "comparative", "downloadplcomp"]];

// The period and toggles are remembered between visits.
function remembered(): Options {
  const d = { from: startOfMonth(today()), to: today(), unposted: true, general: true, zero: false };
  try { return { ...d, ...JSON.parse(localStorage.getItem("corvane.reportOptions") ?? "{}") }; } catch { return d; }
}

interface Entry { isGeneral: boolean; acType: string; acCode: string; acName1: string; bf: number; period: number; cf: number; level: number }

function Statement({ rows, kind }: { rows: Entry[]; kind: string }) {
  const detail = rows.filter((r) => !r.isGeneral);
  const total = (k: "bf" | "period" | "cf") => sumCents(detail.map((r) => centsFromNumber(r[k])));
  const split = (c: number): [string, string] => (c >= 0 ? [formatCents(c, true), ""] : ["", formatCents(-c, true)]);
  return (
    <table class="list report" id="report-table">
      <thead>
        <tr><th>{t("acCode")}</th><th>{t("acName")}</th><th class="num">{t("broughtForward")}</th>
          <th class="num">{t("period")}</th><th class="num">{t("debit")}</th><th class="num">{t("credit")}</th></tr>
      </thead>
      <tbody>
        {rows.map((r) => {
          const [d, c] = split(centsFromNumber(r.cf));
          return (
            <tr class={r.isGeneral ? "general" : ""} data-code={r.acCode}>
              <td style={{ paddingLeft: `${0.5 + Math.max(0, r.level - 1) * 1.25}em` }}>
                {r.isGeneral ? r.acCode : <a href={`#/reports/gl/${encodeURIComponent(r.acCode)}`}>{r.acCode}</a>}</td>
              <td>{r.acName1}</td>
              <td class="num">{formatCents(centsFromNumber(r.bf), true)}</td>
              <td class="num">{formatCents(centsFromNumber(r.period), true)}</td>
              <td class="num">{d}</td><td class="num">{c}</td>
            </tr>
          );
        })}
      </tbody>
      <tfoot>
        <tr><th colSpan={2}>{t("totals")}{kind === "PL" ? ` (${t("netIncome")})` : ""}</th>
          <td class="num">{formatCents(total("bf"))}</td><td class="num">{formatCents(total("period"))}</td>
          <td class="num" id="total-debit">{formatCents(sumCents(detail.map((r) => Math.max(0, centsFromNumber(r.cf)))))}</td>
          <td class="num" id="total-credit">{formatCents(sumCents(detail.map((r) => Math.max(0, -centsFromNumber(r.cf)))))}</td></tr>
      </tfoot>
    </table>
  );
}

// The comparative income statement: the month, the two months before it,
// the year to date and last year, side by side.
function Comparative({ comp }: { comp: Record<string, Entry[]> }) {
  const month = (set: string, code: string, k: "month" | "cf" = "month") => {
    const e = comp[set].find((x) => x.acCode === code);
    return e ? centsFromNumber((e as any)[k]) : 0;
  };
  const cols: [string, Key, "month" | "cf"][] = [["data", "thisMonth", "month"], ["dataLM", "lastMonth", "month"],
    ["dataL2M", "monthBefore", "month"], ["data", "yearToDate", "cf"], ["dataLY", "lastYear", "month"]];
  const detail = comp.data.filter((r) => !r.isGeneral);
  return (
    <table class="list report" id="report-table">
      <thead><tr><th>{t("acCode")}</th><th>{t("acName")}</th>{cols.map(([, k]) => <th class="num">{t(k)}</th>)}</tr></thead>
      <tbody>{comp.data.map((r) => (
        <tr class={r.isGeneral ? "general" : ""} data-code={r.acCode}><td>{r.acCode}</td><td>{r.acName1}</td>
          {cols.map(([set, , k]) => <td class="num">{formatCents(-month(set, r.acCode, k), true)}</td>)}</tr>
      ))}</tbody>
      <tfoot><tr><th colSpan={2}>{t("netIncome")}</th>
        {cols.map(([set, , k]) => <td class="num">{formatCents(-sumCents(detail.map((r) => month(set, r.acCode, k))))}</td>)}</tr></tfoot>
    </table>
  );
}

function GlListing({ code, o }: { code: string; o: Options }) {
  const [data, setData] = useState<any[]>([]);
  const a = useAction();
  useEffect(() => {
    a.run(async () => setData((await call("gllist", { fromAcCode: code, toAcCode: code, fromDate: o.from, toDate: o.to, includesUnposted: o.unposted })).data.data));
  }, [code]);
  return (
    <section>
      <h1>{t("glListing")} {code}</h1>
      <p><a href="#/reports">← {t("reports")}</a></p>
      <Message error={a.error} />
      {data.map((acc) => Object.entries(acc.journals as Record<string, any>).map(([ccy, j]) => (
        <table class="list" id="gl-listing">
          <caption>{acc.acCode} {acc.acName1} {ccy}</caption>
          <thead><tr><th>{t("date")}</th><th>{t("journal")}</th><th>{t("voucherNo")}</th><th>{t("description")}</th>
            <th class="num">{t("debit")}</th><th class="num">{t("credit")}</th><th class="num">{t("balance")}</th></tr></thead>
          <tbody>
            <tr><td colSpan={6}>{t("broughtForward")}</td><td class="num">{formatCents(centsFromNumber(j.bf))}</td></tr>
            {j.entries.map((e: any) => (
              <tr><td>{e.txDate}</td><td>{e.journalCode}</td>
                <td><VoucherLink journalCode={e.journalCode} voucherCode={e.voucherCode} type={e.type} /></td>
                <td>{e.description1}</td><td class="num">{formatCents(centsFromNumber(e.dr), true)}</td>
                <td class="num">{formatCents(centsFromNumber(e.cr), true)}</td><td class="num">{formatCents(centsFromNumber(e.running))}</td></tr>
            ))}
          </tbody>
        </table>
      )))}
      {!a.busy && !data.length && <p>{t("noRows")}</p>}
    </section>
  );
}

export function Reports({ env, route }: { env: Env; route: string[] }) {
  const [o, setO] = useState<Options>(remembered());
  const [kind, setKind] = useState("TB");
  const [rows, setRows] = useState<Entry[] | null>(null);
  const [comp, setComp] = useState<Record<string, Entry[]> | null>(null);
  const a = useAction();
  const set = (p: Partial<Options>) => { const n = { ...o, ...p }; setO(n); localStorage.setItem("corvane.reportOptions", JSON.stringify(n)); };
  async function show() {
    await a.run(async () => {
      if (kind === "PLC") {
        const r = await call("gldatacomp", { type: "PL", to: o.to, includesUnposted: o.unposted, includesGeneral: o.general });
        setComp({ data: r.data.data, dataLM: r.dataLM.data, dataL2M: r.dataL2M.data, dataLY: r.dataLY.data });
        setRows(null);
      } else {
        setComp(null);
        const r = await call("gldata", { type: kind === "TB" ? "" : kind, from: o.from, to: o.to,
          includesUnposted: o.unposted, includesGeneral: o.general, includesZero: o.zero });
        setRows(r.data.data);
      }
    });
  }
  useEffect(() => { if (route[0] !== "gl") show(); }, [env.envId, kind]);
  if (route[0] === "gl") return <GlListing code={route[1]} o={o} />;
  const file = KINDS.find(([k]) => k === kind)![2];
  return (
    <section>
      <h1>{t("reports")}</h1>
      <div class="row" role="tablist">
        {KINDS.map(([k, label]) => <button type="button" role="tab" aria-selected={k === kind} class={k === kind ? "current" : ""} onClick={() => setKind(k)}>{t(label)}</button>)}
      </div>
      <form class="row filters" onSubmit={(e) => { e.preventDefault(); show(); }}>
        <Field label="from"><input type="date" name="from" value={o.from} onInput={(e) => set({ from: (e.target as HTMLInputElement).value })} /></Field>
        <Field label="to"><input type="date" name="to" required value={o.to} onInput={(e) => set({ to: (e.target as HTMLInputElement).value })} /></Field>
        <Check label="includeUnposted" checked={o.unposted} onChange={(v) => set({ unposted: v })} />
        <Check label="includeGeneral" checked={o.general} onChange={(v) => set({ general: v })} />
        <Check label="includeZero" checked={o.zero} onChange={(v) => set({ zero: v })} />
        <button type="submit" id="show-report">{t("show")}</button>
        <button type="button" id="download-report" onClick={() => a.run(() => download(file, {
          from: o.from, to: o.to, unposted: o.unposted || undefined, general: o.general || undefined, zero: o.zero || undefined }))}>{t("downloadWorkbook")}</button>
        <button type="button" onClick={() => a.run(() => download("downloadjl", { from: o.from, to: o.to }))}>{t("journalListing")}</button>
        <button type="button" id="download-activity" onClick={() => a.run(() => download("downloadactvtyrpt", { from: o.from, to: o.to }))}>{t("activityWorkbook")}</button>
        {/* the FRR figures run from the start of the financial year to the day asked */}
        <button type="button" id="download-frr" onClick={() => a.run(() => download("downloadfrrsdt", { from: env.startOfYear, to: o.to }))}>{t("frrData")}</button>
      </form>
      <Message error={a.error} />
      {rows && <Statement rows={rows} kind={kind} />}
      {comp && <Comparative comp={comp} />}
      <p class="muted">{env.companyName} · {o.from} – {o.to}</p>
    </section>
  );
}
