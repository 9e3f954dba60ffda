// Vouchers: the list with filters and paging, and the entry form with a
// running debit/credit difference that must be zero before saving.
import { useEffect, useMemo, useState } from "preact/hooks";
import { ApiError, call } from "../api";
import { isLocked, isValidDate, today } from "../dates";
import { explain, t } from "../i18n";
import { centsFromNumber, formatCents, parseRate, rateText, toDecimalText } from "../money";
import { baseAmounts, blocker, EntryLine, totals, toItems } from "../voucher";
import { Env, Field, Message, go, useAction } from "../ui";
import type { Account } from "./accounts";

interface Voucher {
  journalCode: string; voucherCode: string; txDate: string; type: string; reference: string; description: string;
  dr: number; cr: number; items: any[];
}

const PAGE = 50;
const blankLine = (): EntryLine => ({ acCode: "", description: "", dr: "", cr: "" });

function VoucherList({ env }: { env: Env }) {
  const [filters, setFilters] = useState({ from: "", to: "", desc: "", reference: "" });
  const [draft, setDraft] = useState(filters);
  const [starts, setStarts] = useState<number[]>([0]); // record number each page starts at
  const [page, setPage] = useState<Voucher[]>([]);
  const a = useAction();
  const start = starts[starts.length - 1];
  useEffect(() => {
    a.run(async () => {
      const r = await call("voucherlist", { by: "_recordNo", start: String(start), limit: PAGE,
        filters: { ...filters, desc: filters.desc.toUpperCase(), reference: filters.reference.toUpperCase() } });
      setPage(r.data);
    });
  }, [env.envId, start, filters]);
  const nextStart = () => Math.max(...page.flatMap((v) => v.items.map((i) => Number(i._recordNo)))) + 1;
  const edit = (k: keyof typeof draft) => (e: Event) => setDraft({ ...draft, [k]: (e.target as HTMLInputElement).value });
  return (
    <section>
      <h1>{t("vouchers")}</h1>
      <div class="row">
        <button type="button" id="new-voucher" onClick={() => go("vouchers/new")}>{t("newVoucher")}</button>
      </div>
      <form class="row filters" onSubmit={(e) => { e.preventDefault(); setStarts([0]); setFilters(draft); }}>
        <Field label="from"><input type="date" name="from" value={draft.from} onInput={edit("from")} /></Field>
        <Field label="to"><input type="date" name="to" value={draft.to} onInput={edit("to")} /></Field>
        <Field label="description"><input name="desc" value={draft.desc} onInput={edit("desc")} /></Field>
        <Field label="reference"><input name="reference" value={draft.reference} onInput={edit("reference")} /></Field>
        <button type="submit">{t("search")}</button>
      </form>
      <Message error={a.error} />
      <VoucherTable vouchers={page} />
      <div class="row">
        <button type="button" disabled={starts.length < 2} onClick={() => setStarts(starts.slice(0, -1))}>{t("previous")}</button>
        <button type="button" disabled={page.length < PAGE} onClick={() => setStarts([...starts, nextStart()])}>{t("next")}</button>
      </div>
    </section>
  );
}

// Rows that sales, purchase and cash documents write for themselves are
// changed through their document, not as a journal voucher.
const DOCUMENT_TYPES = ["AR", "AP", "R", "P"];

export function VoucherLink({ journalCode, voucherCode, type }: { journalCode: string; voucherCode: string; type: string }) {
  const code = voucherCode.trim();
  if (DOCUMENT_TYPES.includes((type ?? "").trim())) return <>{code}</>;
  return <a href={`#/vouchers/edit/${encodeURIComponent(journalCode.trim())}/${encodeURIComponent(code)}`}>{code}</a>;
}

// Lines are put on screen about 200 at a time, so a long page never holds
// the browser still for long.
const CHUNK_LINES = 200;

function useProgressive(vouchers: Voucher[]): Voucher[] {
  const [count, setCount] = useState(0);
  useEffect(() => {
    let n = 0, cancelled = false;
    const step = () => {
      if (cancelled) return;
      let lines = 0;
      while (n < vouchers.length && lines < CHUNK_LINES) lines += vouchers[n++].items.length;
      setCount(n);
      if (n < vouchers.length) setTimeout(step, 0);
    };
    step();
    return () => { cancelled = true; };
  }, [vouchers]);
  return vouchers.slice(0, count);
}

export function VoucherTable({ vouchers: all }: { vouchers: Voucher[] }) {
  const vouchers = useProgressive(all);
  if (!all.length) return <p>{t("noRows")}</p>;
  return (
    <table class="list" id="voucher-list">
      <thead><tr><th>{t("date")}</th><th>{t("journal")}</th><th>{t("voucherNo")}</th><th>{t("account")}</th>
        <th>{t("description")}</th><th class="num">{t("debit")}</th><th class="num">{t("credit")}</th></tr></thead>
      {vouchers.map((v) => (
        <tbody class="voucher" key={`${v.journalCode}/${v.voucherCode}`}>
          {v.items.map((i, n) => (
            <tr>
              <td>{n === 0 ? v.txDate : ""}</td>
              <td>{n === 0 ? v.journalCode : ""}</td>
              <td>{n === 0 ? <VoucherLink journalCode={v.journalCode} voucherCode={v.voucherCode} type={v.type} /> : ""}</td>
              <td>{i.acCode} {i.acName}</td>
              <td>{(i.description1 ?? "").trim()}</td>
              <td class="num">{formatCents(centsFromNumber(i.dr), true)}</td>
              <td class="num">{formatCents(centsFromNumber(i.cr), true)}</td>
            </tr>
          ))}
        </tbody>
      ))}
    </table>
  );
}

function linesOf(v: Voucher, baseCurrency: string): EntryLine[] {
  return v.items.map((i) => {
    const ccy = (i.ccyCode ?? "").trim();
    const isForeign = ccy !== "" && ccy !== baseCurrency;
    const amount = (k: string) => (centsFromNumber(i[k]) ? toDecimalText(centsFromNumber(i[k])) : "");
    return {
      acCode: (i.acCode ?? "").trim(), description: (i.description1 ?? "").trim(),
      dr: amount(isForeign ? "fdr" : "dr"), cr: amount(isForeign ? "fcr" : "cr"),
      ...(isForeign ? { ccyCode: ccy, exRate: String(i.exRate ?? ""), base: Number(i.base) || 1 } : {}),
    };
  });
}

// The rates in force on a day, by currency (the latest entered on or before it).
async function ratesOn(date: string): Promise<Map<string, { exRate: number; base: number }>> {
  const r = await call("exrategetlatest", { date });
  return new Map((r.data.items ?? []).map((x: any) => [String(x.ccyCode).trim(), { exRate: x.exRate, base: x.base }]));
}

function VoucherEntry({ env, journal, number }: { env: Env; journal?: string; number?: string }) {
  const isNew = !number;
  const [head, setHead] = useState({ journalCode: journal ?? "GL", txDate: today(), reference: "", type: "" });
  const [lines, setLines] = useState<EntryLine[]>([blankLine(), blankLine()]);
  const [accounts, setAccounts] = useState<Account[]>([]);
  const [currencies, setCurrencies] = useState<string[]>([]);
  const [saved, setSaved] = useState("");
  const multi = !!env.multiCurrency;
  const a = useAction();
  useEffect(() => {
    a.run(async () => {
      setAccounts((await call("accountlist", { filters: { isDetailOnly: "Y" } })).data);
      if (multi) setCurrencies((await call("currencylist", {})).data.map((c: any) => String(c.ccyCode).trim()));
      if (!isNew) {
        const r = await call("voucherget", { journalCode: journal, voucherCode: number });
        const v: Voucher = r.data;
        setHead({ journalCode: v.journalCode.trim(), txDate: v.txDate, reference: v.reference.trim(), type: v.type.trim() });
        setLines([...linesOf(v, env.baseCurrency), blankLine()]);
      }
    });
  }, [env.envId, journal, number]);
  const byCode = useMemo(() => new Map(accounts.map((x) => [x.acCode, x])), [accounts]);
  const sums = totals(lines);
  const why = blocker(lines);
  const locked = isLocked(head.txDate, env.lockDate);
  const serverLock = a.error instanceof ApiError && a.error.subSystem === "ZEP" && a.error.subCode === 10003;
  const setLine = (n: number, k: keyof EntryLine, v: string) => {
    const next = lines.map((l, i) => (i === n ? { ...l, [k]: v } : l));
    if (n === lines.length - 1 && v) next.push(blankLine()); // a fresh line is always ready
    setLines(next);
  };
  // Choosing a currency fills in the latest rate for the voucher's date.
  async function setCurrency(n: number, ccy: string) {
    const foreign = ccy && ccy !== env.baseCurrency ? ccy : "";
    let rate = { exRate: "", base: 1 };
    if (foreign) {
      const found = await a.run(() => ratesOn(head.txDate));
      const r = found?.get(foreign);
      if (r) rate = { exRate: rateText(parseRate(r.exRate) ?? 0n), base: r.base || 1 };
    }
    setLines(lines.map((l, i) => (i === n ? { ...l, ccyCode: foreign, exRate: rate.exRate, base: rate.base } : l)));
  }
  async function save(e: Event) {
    e.preventDefault();
    if (why || locked) return;
    const body = { ...head, voucherCode: isNew ? "" : number, items: toItems(lines) };
    const r = await a.run(() => call(isNew ? "voucheradd" : "voucherupdate", body));
    if (r) {
      setSaved(`${t("saved")} ${r.data.journalCode} ${r.data.voucherCode}`);
      if (isNew) { setLines([blankLine(), blankLine()]); setHead({ ...head, reference: "" }); }
    }
  }
  async function remove() {
    if (!confirm(t("confirmDelete", `${journal} ${number}`))) return;
    if (await a.run(() => call("voucherdelete", { journalCode: journal, voucherCode: number }))) go("vouchers");
  }
  return (
    <section>
      <h1>{isNew ? t("newVoucher") : `${head.journalCode} ${number}`}</h1>
      <form id="voucher-form" onSubmit={save} onInput={() => setSaved("")}>
        <div class="row">
          <Field label="journal"><input name="journalCode" required maxLength={15} disabled={!isNew} value={head.journalCode}
            onInput={(e) => setHead({ ...head, journalCode: (e.target as HTMLInputElement).value.toUpperCase() })} /></Field>
          <Field label="date"><input name="txDate" type="date" required value={head.txDate} aria-invalid={locked || serverLock}
            onInput={(e) => setHead({ ...head, txDate: (e.target as HTMLInputElement).value })} /></Field>
          <Field label="reference"><input name="reference" maxLength={20} value={head.reference}
            onInput={(e) => setHead({ ...head, reference: (e.target as HTMLInputElement).value })} /></Field>
        </div>
        {(locked || serverLock) && <p class="msg error line-error" id="lock-error">{t("lineLocked", env.lockDate)}</p>}
        {!isValidDate(head.txDate) && <p class="msg error line-error">{t("e_API_10002")}</p>}
        <datalist id="account-codes">
          {accounts.map((x) => <option value={x.acCode}>{`${x.acName1}`}</option>)}
        </datalist>
        <table class="entry">
          <thead><tr><th>{t("account")}</th><th>{t("description")}</th>
            {multi && <><th>{t("currency")}</th><th class="num">{t("rate")}</th></>}<th class="num">{t("debit")}</th><th class="num">{t("credit")}</th><th /></tr></thead>
          <tbody>
            {lines.map((l, n) => {
              const acc = byCode.get(l.acCode.trim().toUpperCase());
              const unknown = l.acCode.trim() !== "" && accounts.length > 0 && !acc;
              return (
                <tr class="line">
                  <td>
                    <input name={`acCode${n}`} placeholder={t("account")} list="account-codes" aria-label={t("account")} value={l.acCode} aria-invalid={unknown}
                      onInput={(e) => setLine(n, "acCode", (e.target as HTMLInputElement).value)} />
                    <small class={unknown ? "error" : ""}>{unknown ? t("unknownAccount") : acc?.acName1 ?? ""}</small>
                  </td>
                  <td><input name={`desc${n}`} placeholder={t("description")} aria-label={t("description")} maxLength={100} value={l.description}
                    onInput={(e) => setLine(n, "description", (e.target as HTMLInputElement).value)} /></td>
                  {multi && <>
                    <td><select name={`ccy${n}`} aria-label={t("currency")} value={l.ccyCode || env.baseCurrency}
                      onChange={(e) => setCurrency(n, (e.target as HTMLSelectElement).value)}>
                      {[env.baseCurrency, ...currencies.filter((c) => c !== env.baseCurrency)].map((c) => <option value={c}>{c}</option>)}
                    </select></td>
                    <td><input name={`rate${n}`} class="num" inputMode="decimal" aria-label={t("rate")} disabled={!l.ccyCode}
                      value={l.ccyCode ? l.exRate : ""} aria-invalid={!!l.ccyCode && !parseRate(l.exRate ?? "")}
                      onInput={(e) => setLine(n, "exRate", (e.target as HTMLInputElement).value)} />
                      {l.ccyCode && <small>{formatCents((baseAmounts(l) ?? [0, 0])[0] - (baseAmounts(l) ?? [0, 0])[1])} {env.baseCurrency}</small>}</td>
                  </>}
                  <td><input name={`dr${n}`} placeholder={t("debit")} class="num" inputMode="decimal" aria-label={t("debit")} value={l.dr}
                    aria-invalid={sums.badLines.includes(n)} onInput={(e) => setLine(n, "dr", (e.target as HTMLInputElement).value)} /></td>
                  <td><input name={`cr${n}`} placeholder={t("credit")} class="num" inputMode="decimal" aria-label={t("credit")} value={l.cr}
                    aria-invalid={sums.badLines.includes(n)} onInput={(e) => setLine(n, "cr", (e.target as HTMLInputElement).value)} /></td>
                  <td><button type="button" aria-label={t("removeLine")} title={t("removeLine")} disabled={lines.length < 2}
                    onClick={() => setLines(lines.filter((_, i) => i !== n))}>×</button></td>
                </tr>
              );
            })}
          </tbody>
          <tfoot>
            <tr><th colSpan={multi ? 4 : 2}>{t("totals")}</th><td class="num" id="total-dr">{formatCents(sums.dr)}</td><td class="num" id="total-cr">{formatCents(sums.cr)}</td><td /></tr>
            <tr class={sums.difference ? "off" : ""}><th colSpan={multi ? 4 : 2}>{t("difference")}</th>
              <td class="num" colSpan={2} id="difference">{formatCents(sums.difference)}</td><td /></tr>
          </tfoot>
        </table>
        {why && <p class="msg warn" id="why-not">{why === "outOfBalance" ? t("outOfBalance", formatCents(Math.abs(sums.difference))) : t(why as "needLines")}</p>}
        <div class="actions">
          <button type="submit" id="save-voucher" disabled={a.busy || !!why || locked}>{t("save")}</button>
          {!isNew && <button type="button" class="danger" onClick={remove}>{t("delete")}</button>}
          <button type="button" onClick={() => go("vouchers")}>{t("close")}</button>
        </div>
        {a.error && !serverLock ? <p class="msg error" role="alert">{explain(a.error)}</p> : null}
        {saved && <p class="msg ok" role="status" id="voucher-saved">{saved}</p>}
      </form>
    </section>
  );
}

export function Vouchers({ env, route }: { env: Env; route: string[] }) {
  if (route[0] === "new") return <VoucherEntry key="new" env={env} />;
  if (route[0] === "edit") return <VoucherEntry key={route.join("/")} env={env} journal={route[1]} number={route[2]} />;
  return <VoucherList env={env} />;
}
