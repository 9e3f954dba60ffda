// A customer's or vendor's invoices over a period, each with the documents
// and cash applications that moved it and what is still outstanding.
import { useState } from "preact/hooks";
import { call } from "../api";
import { startOfYear, today } from "../dates";
import { t } from "../i18n";
import { centsFromNumber, formatCents } from "../money";
import { Check, Field, Message, useAction } from "../ui";

const SIDES = {
  ar: { path: "customeractivity", from: "fromCustCode", to: "toCustCode", code: "custCode", name: "custName" },
  ap: { path: "vendoractivity", from: "fromVendCode", to: "toVendCode", code: "vendCode", name: "vendName" },
};
const money = (x: unknown) => formatCents(centsFromNumber(x as number));

export function Activity({ side }: { side: "ar" | "ap" }) {
  const s = SIDES[side];
  const [f, setF] = useState({ fromCode: "", toCode: "", fromDate: startOfYear(today()), toDate: today(), paid: true });
  const [parties, setParties] = useState<any[] | null>(null);
  const a = useAction();
  const value = (e: Event) => (e.target as HTMLInputElement).value;
  async function show(e: Event) {
    e.preventDefault();
    await a.run(async () => {
      const r = await call(s.path, { [s.from]: f.fromCode, [s.to]: f.toCode, fromDate: f.fromDate, toDate: f.toDate, includesPaid: f.paid });
      setParties(r.data.data);
    });
  }
  return (
    <>
      <form class="row filters" id="activity-filters" onSubmit={show}>
        <Field label="fromCode"><input name="fromCode" value={f.fromCode} onInput={(e) => setF({ ...f, fromCode: value(e).toUpperCase() })} /></Field>
        <Field label="toCode"><input name="toCode" value={f.toCode} onInput={(e) => setF({ ...f, toCode: value(e).toUpperCase() })} /></Field>
        <Field label="from"><input type="date" name="fromDate" value={f.fromDate} onInput={(e) => setF({ ...f, fromDate: value(e) })} /></Field>
        <Field label="to"><input type="date" name="toDate" value={f.toDate} onInput={(e) => setF({ ...f, toDate: value(e) })} /></Field>
        <Check label="includesPaid" checked={f.paid} onChange={(v) => setF({ ...f, paid: v })} />
        <button type="submit" id="show-activity" disabled={a.busy}>{t("show")}</button>
      </form>
      <Message error={a.error} />
      {parties && !parties.length && <p>{t("noRows")}</p>}
      {parties && parties.length > 0 && (
        <table class="list report" id="activity">
          <thead><tr><th>{t("invNo")}</th><th>{t("date")}</th><th>{t("dueDate")}</th><th>{t("docType")}</th>
            <th class="num">{t("amount")}</th><th class="num">{t("outstanding")}</th></tr></thead>
          {parties.map((p) => (
            <tbody data-party={String(p[s.code]).trim()}>
              <tr class="general"><th colSpan={6}>{p[s.code]} {p[s.name]}</th></tr>
              {p.invoices.map((inv: any) => [
                <tr class="general" data-inv={String(inv.invNo).trim()}><td>{String(inv.invNo).trim() || t("onAccount")}</td><td>{inv.invDate}</td><td>{inv.dueDate}</td><td />
                  <td class="num">{money(inv.amount)}</td><td class="num">{money(inv.outstanding)}</td></tr>,
                ...(inv.items ?? []).map((i: any) => (
                  <tr><td /><td>{i.date}</td><td>{i.dueDate ?? ""}</td><td>{i.txType}</td>
                    <td class="num">{money(i.amount)}</td><td class="num">{money(i.outstanding)}</td></tr>
                )),
              ])}
            </tbody>
          ))}
        </table>
      )}
    </>
  );
}
