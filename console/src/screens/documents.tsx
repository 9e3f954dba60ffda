// Customers and vendors, sales and purchase documents with what is still
// outstanding, and cash receipts and payments applied to open documents.
import { useEffect, useState } from "preact/hooks";
import { call } from "../api";
import { today } from "../dates";
import { Key, t } from "../i18n";
import { centsFromNumber, formatCents, parseAmount, sumCents, toDecimalText } from "../money";
import { Check, Env, Field, Message, go, useAction } from "../ui";
import { Activity } from "./activity";

type Side = "ar" | "ap";
const PARTY = {
  ar: { list: "customerlist", add: "customeradd", update: "customerupdate", del: "customerdelete", code: "custCode", name: "custName", acct: "acReceivable", title: "customers" as Key, docs: "salesDocs" as Key },
  ap: { list: "vendorlist", add: "vendoradd", update: "vendorupdate", del: "vendordelete", code: "vendCode", name: "vendName", acct: "acPayable", title: "vendors" as Key, docs: "purchaseDocs" as Key },
};
const input = (e: Event) => (e.target as HTMLInputElement).value;

function Parties({ side }: { side: Side }) {
  const p = PARTY[side];
  const [rows, setRows] = useState<any[]>([]);
  const [f, setF] = useState<any | null>(null);
  const a = useAction();
  const load = async () => setRows((await call(p.list, {})).data);
  useEffect(() => { a.run(load); }, [side]);
  async function save(e: Event) {
    e.preventDefault();
    if (await a.run(() => call(f.isNew ? p.add : p.update, { [p.code]: f.code, [p.name]: f.name, [p.acct]: f.acct }), t("saved"))) { setF(null); await a.run(load); }
  }
  return (
    <>
      <div class="row"><button type="button" id="new-party" onClick={() => setF({ isNew: true, code: "", name: "", acct: "" })}>{t("add")}</button></div>
      {f && (
        <form class="card grid" id="party-form" onSubmit={save}>
          <Field label="acCode"><input name="code" required maxLength={20} disabled={!f.isNew} value={f.code} onInput={(e) => setF({ ...f, code: input(e) })} /></Field>
          <Field label="userName"><input name="name" required value={f.name} onInput={(e) => setF({ ...f, name: input(e) })} /></Field>
          <Field label={side === "ar" ? "receivable" : "payable"}><input name="acct" value={f.acct} onInput={(e) => setF({ ...f, acct: input(e).toUpperCase() })} /></Field>
          <div class="actions"><button type="submit">{t("save")}</button><button type="button" onClick={() => setF(null)}>{t("cancel")}</button></div>
        </form>
      )}
      <Message error={a.error} ok={a.ok} />
      <table class="list" id="parties">
        <thead><tr><th>{t("acCode")}</th><th>{t("userName")}</th><th>{t("account")}</th><th /></tr></thead>
        <tbody>{rows.map((r) => (
          <tr><td>{r[p.code]}</td><td>{r[p.name]}</td><td>{r[p.acct]}</td>
            <td class="buttons">
              <button type="button" onClick={() => setF({ isNew: false, code: r[p.code], name: r[p.name], acct: r[p.acct] })}>{t("edit")}</button>
              <button type="button" class="danger" onClick={() => confirm(t("confirmDelete", r[p.code])) &&
                a.run(async () => { await call(p.del, { [p.code]: r[p.code] }); await load(); }, t("deleted"))}>{t("delete")}</button>
            </td></tr>
        ))}</tbody>
      </table>
    </>
  );
}

interface DocLine { acCode: string; description: string; amount: string }
const blankLine = (): DocLine => ({ acCode: "", description: "", amount: "" });
const trim = (x: unknown) => String(x ?? "").trim();
// A line's or document's size in cents, whichever side it is on.
const sizeOf = (x: any) => Math.abs(centsFromNumber(x.dr) - centsFromNumber(x.cr));

// A sales or purchase document: the control account takes the total, the
// lines the other side (an invoice; a credit note swaps them). Given a
// stored document, the form changes it in place.
function DocumentForm({ side, env, doc, done }: { side: Side; env: Env; doc?: any; done: () => void }) {
  const p = PARTY[side];
  const [h, setH] = useState(doc ? { journalCode: trim(doc.journalCode), txDate: doc.txDate, invNo: trim(doc.invNo), invDate: doc.invDate,
    dueDate: doc.dueDate, party: trim(doc[p.code]), acCode: trim(doc.acCode), description: trim(doc.description), credit: trim(doc.txType) === "C" } :
    { journalCode: side.toUpperCase(), txDate: today(), invNo: "", invDate: today(), dueDate: today(),
      party: "", acCode: String(env[p.acct] ?? ""), description: "", credit: false });
  const [lines, setLines] = useState<DocLine[]>([...(doc?.items ?? []).map((i: any) => ({ acCode: trim(i.acCode), description: trim(i.description),
    amount: toDecimalText(sizeOf(i)) })), blankLine()]);
  const a = useAction();
  const amounts = lines.map((l) => parseAmount(l.amount));
  const bad = amounts.some((x) => x === null || x < 0);
  const total = bad ? 0 : sumCents(amounts as number[]);
  // Receivable invoices debit the control account, payable invoices credit it.
  const controlDebit = (side === "ar") !== h.credit;
  async function save(e: Event) {
    e.preventDefault();
    const split = (c: number, debit: boolean) => ({ dr: toDecimalText(debit ? c : 0), cr: toDecimalText(debit ? 0 : c) });
    const body = { journalCode: h.journalCode, voucherCode: doc ? trim(doc.voucherCode) : "", txDate: h.txDate, txType: h.credit ? "C" : "I", invNo: h.invNo,
      invDate: h.invDate, dueDate: h.dueDate, [p.code]: h.party, acCode: h.acCode, description: h.description,
      ...split(total, controlDebit),
      items: lines.filter((l) => l.acCode).map((l) => ({ acCode: l.acCode.toUpperCase(), description: l.description || h.description,
        ...split(parseAmount(l.amount) ?? 0, !controlDebit) })) };
    if (await a.run(() => call(`${side}${doc ? "update" : "add"}`, body), t("saved"))) done();
  }
  const set = (k: string) => (e: Event) => setH({ ...h, [k]: input(e) });
  return (
    <form class="card" id="document-form" onSubmit={save}>
      {doc && <h2>{t("edit")} {h.journalCode} {trim(doc.voucherCode)}</h2>}
      <div class="grid">
        <Field label="journal"><input name="journalCode" required disabled={!!doc} value={h.journalCode} onInput={set("journalCode")} /></Field>
        <Field label="date"><input name="txDate" type="date" required value={h.txDate} onInput={set("txDate")} /></Field>
        <Field label={p.title}><input name="party" required value={h.party} onInput={(e) => setH({ ...h, party: input(e).toUpperCase() })} /></Field>
        <Field label="invNo"><input name="invNo" required maxLength={20} value={h.invNo} onInput={set("invNo")} /></Field>
        <Field label="invDate"><input name="invDate" type="date" value={h.invDate} onInput={set("invDate")} /></Field>
        <Field label="dueDate"><input name="dueDate" type="date" value={h.dueDate} onInput={set("dueDate")} /></Field>
        <Field label={side === "ar" ? "receivable" : "payable"}><input name="acCode" required value={h.acCode} onInput={(e) => setH({ ...h, acCode: input(e).toUpperCase() })} /></Field>
        <Field label="description"><input name="description" value={h.description} onInput={set("description")} /></Field>
        <Check label="creditNote" checked={h.credit} onChange={(v) => setH({ ...h, credit: v })} />
      </div>
      <table class="entry">
        <thead><tr><th>{t("account")}</th><th>{t("description")}</th><th class="num">{t("amount")}</th></tr></thead>
        <tbody>{lines.map((l, n) => (
          <tr>{(["acCode", "description", "amount"] as const).map((k) => (
            <td><input name={`${k}${n}`} class={k === "amount" ? "num" : ""} aria-label={t(k === "acCode" ? "account" : k)} value={l[k]}
              aria-invalid={k === "amount" && (amounts[n] === null || (amounts[n] ?? 0) < 0)}
              onInput={(e) => {
                const next = lines.map((x, i) => (i === n ? { ...x, [k]: k === "acCode" ? input(e).toUpperCase() : input(e) } : x));
                if (n === lines.length - 1 && input(e)) next.push(blankLine());
                setLines(next);
              }} /></td>
          ))}</tr>
        ))}</tbody>
        <tfoot><tr><th colSpan={2}>{t("totals")}</th><td class="num">{formatCents(total)}</td></tr></tfoot>
      </table>
      <div class="actions"><button type="submit" disabled={bad || total === 0 || a.busy}>{t("save")}</button><button type="button" onClick={done}>{t("cancel")}</button></div>
      <Message error={bad ? t("badAmount") : a.error} />
    </form>
  );
}

function Documents({ side, env }: { side: Side; env: Env }) {
  const p = PARTY[side];
  const [rows, setRows] = useState<any[]>([]);
  const [paid, setPaid] = useState(false);
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState<any | null>(null);
  const a = useAction();
  const load = async () => setRows((await call(`${side}list`, { includesPaid: paid })).data);
  useEffect(() => { a.run(load); }, [side, paid]);
  return (
    <>
      <div class="row">
        <button type="button" id="new-document" onClick={() => { setEditing(null); setAdding(true); }}>{t("add")}</button>
        <Check label="includesPaid" checked={paid} onChange={setPaid} />
      </div>
      {(adding || editing) && <DocumentForm key={editing ? `${editing.journalCode}${editing.voucherCode}` : "new"} side={side} env={env} doc={editing ?? undefined}
        done={() => { setAdding(false); setEditing(null); a.run(load); }} />}
      <Message error={a.error} />
      <table class="list" id="documents">
        <thead><tr><th>{t("date")}</th><th>{t("voucherNo")}</th><th>{t("invNo")}</th><th>{t(p.title)}</th><th>{t("dueDate")}</th>
          <th class="num">{t("amount")}</th><th class="num">{t("outstanding")}</th><th /></tr></thead>
        <tbody>{rows.map((r) => (
          <tr data-inv={trim(r.invNo)}><td>{r.txDate}</td><td>{r.journalCode} {r.voucherCode}</td><td>{r.invNo}</td><td>{r[p.code]} {r[p.name]}</td><td>{r.dueDate}</td>
            <td class="num">{formatCents(centsFromNumber(r.amount))}</td><td class="num">{formatCents(centsFromNumber(r.outstanding))}</td>
            <td class="buttons"><button type="button" onClick={() => { setAdding(false); setEditing(r); }}>{t("edit")}</button>
              <button type="button" class="danger" onClick={() => confirm(t("confirmDelete", r.invNo)) &&
              a.run(async () => { await call(`${side}delete`, { journalCode: r.journalCode, voucherCode: r.voucherCode }); await load(); }, t("deleted"))}>{t("delete")}</button></td></tr>
        ))}</tbody>
      </table>
      {!rows.length && <p>{t("noRows")}</p>}
    </>
  );
}

// A receipt from a customer or a payment to a vendor, applied to the party's
// open documents (each application editable; the rest stays on account).
// Given a stored receipt or payment, the form changes it in place: what it
// applied to a document counts as still open there.
function CashForm({ env, doc, done }: { env: Env; doc?: any; done: () => void }) {
  const [h, setH] = useState(doc ? { receipt: trim(doc.txType) === "D", journalCode: trim(doc.journalCode), txDate: doc.txDate, party: trim(doc.partyCode),
    acCode: trim(doc.acCode), cheque: trim(doc.cheque), reference: trim(doc.reference), amount: toDecimalText(sizeOf(doc)) } :
    { receipt: true, journalCode: "CH", txDate: today(), party: "", acCode: String(env.acBank ?? ""), cheque: "", reference: "", amount: "" });
  const [open, setOpen] = useState<any[]>([]);
  const [applied, setApplied] = useState<string[]>([]);
  const [partyAccount, setPartyAccount] = useState("");
  const a = useAction();
  const side: Side = h.receipt ? "ar" : "ap";
  // Money not applied to a document stays on the party's control account.
  const control = partyAccount || String(env[PARTY[side].acct] ?? "").trim();
  // This document's own applications, while it is for the same party.
  const mine = new Map<string, number>();
  const lineRefs = new Map<string, string>(); // kept on the lines saved again
  if (doc && trim(doc.partyCode) === h.party && (trim(doc.txType) === "D") === h.receipt) {
    for (const i of doc.items ?? []) {
      if (trim(i.invNo)) mine.set(trim(i.invNo), (mine.get(trim(i.invNo)) ?? 0) + sizeOf(i));
      if (trim(i.reference)) lineRefs.set(trim(i.invNo), trim(i.reference));
    }
  }
  // Discounts are not entered here: a document that grants one is changed
  // where it was made rather than saved without it.
  const discounted = (doc?.items ?? []).some((i: any) => centsFromNumber(i.discounted) !== 0);
  useEffect(() => { if (doc) loadOpen(false); }, []);
  async function loadOpen(spread = true) {
    if (!h.party) return;
    const r = await a.run(() => call(`${side}list`, { includesPaid: mine.size > 0, filters: { [side === "ar" ? "customer" : "vendor"]: h.party } }));
    const docs = (r?.data ?? []).filter((d: any) => String(d[PARTY[side].code]).trim() === h.party)
      .map((d: any) => ({ ...d, due: Math.abs(centsFromNumber(d.outstanding)) + (mine.get(trim(d.invNo)) ?? 0) }))
      .filter((d: any) => d.due > 0);
    const party = await a.run(() => call(side === "ar" ? "customerget" : "vendorget", { [PARTY[side].code]: h.party }));
    setPartyAccount(String(party?.data?.[PARTY[side].acct] ?? "").trim());
    setOpen(docs);
    if (!spread) return setApplied(docs.map((d: any) => (mine.get(trim(d.invNo)) ? toDecimalText(mine.get(trim(d.invNo))!) : "")));
    // Spread the amount over the oldest documents first.
    let left = parseAmount(h.amount) ?? 0;
    setApplied(docs.map((d: any) => {
      const due: number = d.due;
      const take = Math.min(due, Math.max(0, left));
      left -= take;
      return take ? toDecimalText(take) : "";
    }));
  }
  const cents = applied.map((x) => parseAmount(x));
  const bad = cents.some((x) => x === null || x < 0) || parseAmount(h.amount) === null;
  const appliedTotal = bad ? 0 : sumCents(cents as number[]);
  const amount = parseAmount(h.amount) ?? 0;
  const onAccount = amount - appliedTotal;
  async function save(e: Event) {
    e.preventDefault();
    const split = (c: number, debit: boolean) => ({ dr: toDecimalText(debit ? c : 0), cr: toDecimalText(debit ? 0 : c) });
    const items = open.map((d, i) => ({ acCode: String(d.acCode).trim() || control, invNo: String(d.invNo).trim(), ...split(cents[i] ?? 0, !h.receipt),
      reference: lineRefs.get(trim(d.invNo)) ?? "" }))
      .filter((x) => x.dr !== "0.00" || x.cr !== "0.00");
    if (onAccount) items.push({ acCode: control, invNo: "", ...split(onAccount, !h.receipt), reference: lineRefs.get("") ?? "" });
    const body = { journalCode: h.journalCode, voucherCode: doc ? trim(doc.voucherCode) : "", txDate: h.txDate, txType: h.receipt ? "D" : "W", partyType: h.receipt ? "C" : "V",
      partyCode: h.party, acCode: h.acCode, cheque: h.cheque, reference: h.reference, ...split(amount, h.receipt), items };
    if (await a.run(() => call(doc ? "chupdate" : "chadd", body), t("saved"))) done();
  }
  const set = (k: string, up = false) => (e: Event) => setH({ ...h, [k]: up ? input(e).toUpperCase() : input(e) });
  return (
    <form class="card" id="cash-form" onSubmit={save}>
      {doc && <h2>{t("edit")} {h.journalCode} {trim(doc.voucherCode)}</h2>}
      <div class="grid">
        <Check label="receipt" checked={h.receipt} onChange={(v) => { setH({ ...h, receipt: v }); setOpen([]); }} />
        <Field label="journal"><input name="journalCode" required disabled={!!doc} value={h.journalCode} onInput={set("journalCode", true)} /></Field>
        <Field label="date"><input name="txDate" type="date" required value={h.txDate} onInput={set("txDate")} /></Field>
        <Field label={h.receipt ? "customers" : "vendors"}><input name="party" required value={h.party} onInput={set("party", true)} onBlur={() => loadOpen()} /></Field>
        <Field label="bank"><input name="acCode" required value={h.acCode} onInput={set("acCode", true)} /></Field>
        <Field label="cheque"><input name="cheque" value={h.cheque} onInput={set("cheque")} /></Field>
        <Field label="amount"><input name="amount" class="num" inputMode="decimal" required value={h.amount} onInput={set("amount")} onBlur={() => loadOpen()} /></Field>
      </div>
      <table class="list" id="allocation">
        <thead><tr><th>{t("invNo")}</th><th>{t("dueDate")}</th><th class="num">{t("outstanding")}</th><th class="num">{t("applied")}</th></tr></thead>
        <tbody>{open.map((d, i) => (
          <tr><td>{d.invNo}</td><td>{d.dueDate}</td><td class="num">{formatCents(d.due)}</td>
            <td><input class="num" name={`applied${i}`} aria-label={t("applied")} value={applied[i]} aria-invalid={cents[i] === null}
              onInput={(e) => setApplied(applied.map((x, j) => (j === i ? input(e) : x)))} /></td></tr>
        ))}</tbody>
        <tfoot>
          <tr><th colSpan={3}>{t("applied")}</th><td class="num">{formatCents(appliedTotal)}</td></tr>
          <tr class={onAccount < 0 ? "off" : ""}><th colSpan={3}>{t("onAccount")}</th><td class="num">{formatCents(onAccount)}</td></tr>
        </tfoot>
      </table>
      <div class="actions"><button type="submit" disabled={bad || discounted || amount <= 0 || onAccount < 0 || (onAccount > 0 && !control) || a.busy}>{t("save")}</button>
        <button type="button" onClick={done}>{t("cancel")}</button></div>
      <Message error={discounted ? t("hasDiscount") : onAccount < 0 ? t("overApplied") : onAccount > 0 && !control ? t("needControl") : a.error} />
    </form>
  );
}

function Cash({ env }: { env: Env }) {
  const [rows, setRows] = useState<any[]>([]);
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState<any | null>(null);
  const a = useAction();
  const load = async () => setRows((await call("chlist", {})).data);
  useEffect(() => { a.run(load); }, []);
  return (
    <>
      <div class="row"><button type="button" id="new-cash" onClick={() => { setEditing(null); setAdding(true); }}>{t("add")}</button></div>
      {(adding || editing) && <CashForm key={editing ? `${editing.journalCode}${editing.voucherCode}` : "new"} env={env} doc={editing ?? undefined}
        done={() => { setAdding(false); setEditing(null); a.run(load); }} />}
      <Message error={a.error} />
      <table class="list" id="cash">
        <thead><tr><th>{t("date")}</th><th>{t("voucherNo")}</th><th>{t("account")}</th><th>{t("company")}</th>
          <th class="num">{t("debit")}</th><th class="num">{t("credit")}</th><th>{t("invNo")}</th><th /></tr></thead>
        <tbody>{rows.map((r) => (
          <tr><td>{r.txDate}</td><td>{r.journalCode} {r.voucherCode}</td><td>{r.acCode} {r.acName}</td><td>{r.partyCode} {r.partyName}</td>
            <td class="num">{formatCents(centsFromNumber(r.dr), true)}</td><td class="num">{formatCents(centsFromNumber(r.cr), true)}</td>
            <td>{(r.items ?? []).map((i: any) => `${String(i.invNo).trim() || t("onAccount")} ${formatCents(Math.abs(centsFromNumber(i.applied)))}`).join("; ")}</td>
            <td class="buttons"><button type="button" onClick={() => { setAdding(false); setEditing(r); }}>{t("edit")}</button>
              <button type="button" class="danger" onClick={() => confirm(t("confirmDelete", `${trim(r.journalCode)} ${trim(r.voucherCode)}`)) &&
                a.run(async () => { await call("chdelete", { journalCode: r.journalCode, voucherCode: r.voucherCode }); await load(); }, t("deleted"))}>{t("delete")}</button></td></tr>
        ))}</tbody>
      </table>
    </>
  );
}

const TABS: [string, Key][] = [["customers", "customers"], ["vendors", "vendors"], ["sales", "salesDocs"], ["purchases", "purchaseDocs"], ["cash", "cashTitle"],
  ["customer-activity", "customerActivity"], ["vendor-activity", "vendorActivity"]];

export function PartiesAndDocuments({ env, route }: { env: Env; route: string[] }) {
  const tab = route[0] || "customers";
  return (
    <section>
      <h1>{t("documents")}</h1>
      <div class="row" role="tablist">
        {TABS.map(([k, label]) => <button type="button" role="tab" aria-selected={k === tab} class={k === tab ? "current" : ""} onClick={() => go(`documents/${k}`)}>{t(label)}</button>)}
      </div>
      {tab === "customers" ? <Parties key="ar" side="ar" /> : tab === "vendors" ? <Parties key="ap" side="ap" /> :
        tab === "sales" ? <Documents key="ar" side="ar" env={env} /> : tab === "purchases" ? <Documents key="ap" side="ap" env={env} /> :
        tab === "customer-activity" ? <Activity key="ar" side="ar" /> : tab === "vendor-activity" ? <Activity key="ap" side="ap" /> : <Cash env={env} />}
    </section>
  );
}
