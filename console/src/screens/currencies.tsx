// Currencies and the exchange rates entered for them, one day at a time.
import { useEffect, useState } from "preact/hooks";
import { call } from "../api";
import { t } from "../i18n";
import { parseRate, rateText } from "../money";
import { Env, Field, Message, useAction } from "../ui";

interface Currency { ccyCode: string; ccyName: string }
interface RateLine { ccyCode: string; base: string; exRate: string }
interface RateDay { date: string; items: { ccyCode: string; base: number; exRate: number | string }[] }

function CurrencyForm({ initial, isNew, done }: { initial: Currency; isNew: boolean; done: () => void }) {
  const [f, setF] = useState(initial);
  const a = useAction();
  async function submit(e: Event) {
    e.preventDefault();
    const body = { ccyCode: f.ccyCode.trim().toUpperCase(), ccyName: f.ccyName.trim() };
    if (await a.run(() => call(isNew ? "currencyadd" : "currencyupdate", body), t("saved"))) done();
  }
  return (
    <form id="currency-form" class="card grid" onSubmit={submit}>
      <h2>{isNew ? t("newCurrency") : `${t("edit")} ${f.ccyCode}`}</h2>
      <Field label="ccyCode"><input name="ccyCode" required maxLength={3} disabled={!isNew} value={f.ccyCode}
        onInput={(e) => setF({ ...f, ccyCode: (e.target as HTMLInputElement).value })} /></Field>
      <Field label="ccyName"><input name="ccyName" maxLength={60} value={f.ccyName}
        onInput={(e) => setF({ ...f, ccyName: (e.target as HTMLInputElement).value })} /></Field>
      <div class="actions"><button type="submit" disabled={a.busy}>{t("save")}</button><button type="button" onClick={done}>{t("cancel")}</button></div>
      <Message error={a.error} />
    </form>
  );
}

// A day's rates: one line per foreign currency; a line without a rate is left out.
function RateForm({ initial, isNew, currencies, baseCurrency, done }:
  { initial: RateDay; isNew: boolean; currencies: Currency[]; baseCurrency: string; done: () => void }) {
  const [date, setDate] = useState(initial.date);
  const foreign = currencies.filter((c) => c.ccyCode.trim() !== baseCurrency.trim());
  const [lines, setLines] = useState<RateLine[]>(foreign.map((c) => {
    const r = initial.items.find((x) => x.ccyCode.trim() === c.ccyCode.trim());
    const rate = r ? parseRate(r.exRate) : null;
    return { ccyCode: c.ccyCode.trim(), base: String(r?.base ?? 1), exRate: rate === null ? "" : rateText(rate) };
  }));
  const a = useAction();
  const set = (n: number, k: keyof RateLine, v: string) => setLines(lines.map((l, i) => (i === n ? { ...l, [k]: v } : l)));
  const bad = lines.map((l) => l.exRate.trim() !== "" && (!parseRate(l.exRate) || !/^\d+$/.test(l.base.trim()) || Number(l.base) < 1));
  async function submit(e: Event) {
    e.preventDefault();
    if (bad.some(Boolean)) return a.setError(t("badRate"));
    const items = lines.filter((l) => l.exRate.trim() !== "")
      .map((l) => ({ ccyCode: l.ccyCode, base: Number(l.base), exRate: rateText(parseRate(l.exRate)!) }));
    if (!items.length) return a.setError(t("needRate"));
    if (await a.run(() => call(isNew ? "exrateadd" : "exrateupdate", { date, items }), t("saved"))) done();
  }
  return (
    <form id="rate-form" class="card" onSubmit={submit}>
      <h2>{isNew ? t("newRates") : `${t("edit")} ${date}`}</h2>
      <Field label="ratesFrom"><input name="date" type="date" required disabled={!isNew} value={date}
        onInput={(e) => setDate((e.target as HTMLInputElement).value)} /></Field>
      {!foreign.length ? <p class="msg">{t("noForeign")}</p> : (
        <table class="list">
          <thead><tr><th>{t("currency")}</th><th class="num">{t("units")}</th><th class="num">{t("rateIn", baseCurrency)}</th></tr></thead>
          <tbody>
            {lines.map((l, n) => (
              <tr>
                <td>{l.ccyCode}</td>
                <td><input name={`base-${l.ccyCode}`} class="num" inputMode="numeric" aria-label={t("units")} value={l.base}
                  onInput={(e) => set(n, "base", (e.target as HTMLInputElement).value)} /></td>
                <td><input name={`rate-${l.ccyCode}`} class="num" inputMode="decimal" aria-label={t("rate")} value={l.exRate} aria-invalid={bad[n]}
                  onInput={(e) => set(n, "exRate", (e.target as HTMLInputElement).value)} /></td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <div class="actions"><button type="submit" disabled={a.busy || !foreign.length}>{t("save")}</button><button type="button" onClick={done}>{t("cancel")}</button></div>
      <Message error={a.error} />
    </form>
  );
}

export function Currencies({ env }: { env: Env }) {
  const [currencies, setCurrencies] = useState<Currency[]>([]);
  const [days, setDays] = useState<RateDay[]>([]);
  const [editCcy, setEditCcy] = useState<{ c: Currency; isNew: boolean } | null>(null);
  const [editDay, setEditDay] = useState<{ d: RateDay; isNew: boolean } | null>(null);
  const a = useAction();
  // The latest days first: the list walks back from the end.
  const load = () => a.run(async () => {
    setCurrencies((await call("currencylist", {})).data);
    const r = await call("exratelist", { backward: true, limit: 31 });
    setDays([...r.data].sort((x: RateDay, y: RateDay) => y.date.localeCompare(x.date)));
  });
  useEffect(() => { load(); }, [env.envId]);
  const today = new Date().toLocaleDateString("sv");
  const rateOf = (x: RateDay["items"][number]) => { const r = parseRate(x.exRate); return r === null ? String(x.exRate) : rateText(r); };
  return (
    <section>
      <h1>{t("currencies")}</h1>
      <Message error={a.error} ok={a.ok} />
      <div class="row"><h2>{t("currencyList")}</h2>
        <button type="button" id="new-currency" onClick={() => setEditCcy({ c: { ccyCode: "", ccyName: "" }, isNew: true })}>{t("newCurrency")}</button></div>
      {editCcy && <CurrencyForm key={editCcy.c.ccyCode} initial={editCcy.c} isNew={editCcy.isNew} done={() => { setEditCcy(null); load(); }} />}
      <table class="list" id="currencies">
        <thead><tr><th>{t("ccyCode")}</th><th>{t("ccyName")}</th><th /></tr></thead>
        <tbody>
          {currencies.map((c) => (
            <tr data-code={c.ccyCode.trim()}>
              <td>{c.ccyCode}</td><td>{c.ccyName}</td>
              <td class="buttons">
                <button type="button" onClick={() => setEditCcy({ c: { ccyCode: c.ccyCode.trim(), ccyName: c.ccyName.trim() }, isNew: false })}>{t("edit")}</button>
                <button type="button" class="danger" onClick={() => confirm(t("confirmDelete", c.ccyCode)) &&
                  a.run(async () => { await call("currencydelete", { ccyCode: c.ccyCode.trim() }); await load(); }, t("deleted"))}>{t("delete")}</button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {!currencies.length && <p>{t("noRows")}</p>}
      <div class="row"><h2>{t("exchangeRates")}</h2>
        <button type="button" id="new-rates" onClick={() => setEditDay({ d: { date: today, items: days[0]?.items ?? [] }, isNew: true })}>{t("newRates")}</button></div>
      {editDay && <RateForm key={`${editDay.d.date}${editDay.isNew}`} initial={editDay.d} isNew={editDay.isNew} currencies={currencies}
        baseCurrency={env.baseCurrency ?? ""} done={() => { setEditDay(null); load(); }} />}
      <table class="list" id="rate-days">
        <thead><tr><th>{t("ratesFrom")}</th><th>{t("exchangeRates")}</th><th /></tr></thead>
        <tbody>
          {days.map((d) => (
            <tr data-date={d.date}>
              <td>{d.date}</td>
              <td>{d.items.map((x) => `${x.ccyCode.trim()} ${x.base !== 1 ? `${x.base} = ` : ""}${rateOf(x)}`).join(" · ")}</td>
              <td class="buttons">
                <button type="button" onClick={() => setEditDay({ d, isNew: false })}>{t("edit")}</button>
                <button type="button" class="danger" onClick={() => confirm(t("confirmDelete", d.date)) &&
                  a.run(async () => { await call("exratedelete", { date: d.date }); await load(); }, t("deleted"))}>{t("delete")}</button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {!days.length && <p>{t("noRows")}</p>}
    </section>
  );
}
