// The chart of accounts as a tree: general accounts with their children.
import { useEffect, useState } from "preact/hooks";
import { call, download } from "../api";
import { t } from "../i18n";
import { Check, Env, Field, Message, go, useAction } from "../ui";

export interface Account {
  acCode: string; acName1: string; acName2: string; balType: string; acType: string; isGeneral: string;
  general: string; level: number; cashFlowType: string;
}

export const TYPES: [string, Parameters<typeof t>[0]][] = [["A", "typeA"], ["L", "typeL"], ["C", "typeC"], ["I", "typeI"], ["E", "typeE"]];

// Orders accounts so that each follows its parent, with its depth; accounts
// whose parent is missing (or that would loop) start at the top.
export function asTree(accounts: Account[]): { a: Account; depth: number }[] {
  const byCode = new Map(accounts.map((a) => [a.acCode, a]));
  const children = new Map<string, Account[]>();
  const roots: Account[] = [];
  for (const a of accounts) {
    const p = a.general && a.general !== a.acCode && byCode.has(a.general) ? a.general : "";
    if (!p) roots.push(a);
    else children.set(p, [...(children.get(p) ?? []), a]);
  }
  const out: { a: Account; depth: number }[] = [];
  const seen = new Set<string>();
  const walk = (a: Account, depth: number) => {
    if (seen.has(a.acCode)) return;
    seen.add(a.acCode);
    out.push({ a, depth });
    for (const c of children.get(a.acCode) ?? []) walk(c, depth + 1);
  };
  roots.forEach((r) => walk(r, 0));
  accounts.forEach((a) => walk(a, 0)); // members of a parent loop
  return out;
}

const empty: Account = { acCode: "", acName1: "", acName2: "", balType: "D", acType: "A", isGeneral: "", general: "", level: 1, cashFlowType: "" };

function AccountForm({ initial, isNew, accounts, done }: { initial: Account; isNew: boolean; accounts: Account[]; done: () => void }) {
  const [f, setF] = useState(initial);
  const a = useAction();
  const text = (k: keyof Account) => (e: Event) => setF({ ...f, [k]: (e.target as HTMLInputElement).value });
  async function submit(e: Event) {
    e.preventDefault();
    const parent = accounts.find((x) => x.acCode === f.general.trim().toUpperCase());
    const body = { ...f, acCode: f.acCode.trim().toUpperCase(), general: f.general.trim().toUpperCase(),
      level: parent ? Number(parent.level) + 1 : 1, isGeneral: f.isGeneral === "Y", postType: "Y" };
    const ok = await a.run(() => call(isNew ? "accountadd" : "accountupdate", body), t("saved"));
    if (ok) done();
  }
  return (
    <form id="account-form" class="card grid" onSubmit={submit}>
      <h2>{isNew ? t("newAccount") : `${t("edit")} ${f.acCode}`}</h2>
      <Field label="acCode"><input name="acCode" required maxLength={10} disabled={!isNew} value={f.acCode} onInput={text("acCode")} /></Field>
      <Field label="acName"><input name="acName1" required maxLength={100} value={f.acName1} onInput={text("acName1")} /></Field>
      <Field label="acName2"><input name="acName2" maxLength={30} value={f.acName2} onInput={text("acName2")} /></Field>
      <Field label="acType">
        <select name="acType" value={f.acType} onChange={(e) => {
          const v = (e.target as HTMLSelectElement).value;
          setF({ ...f, acType: v, balType: v === "A" || v === "E" ? "D" : "C" });
        }}>{TYPES.map(([c, k]) => <option value={c}>{t(k)}</option>)}</select>
      </Field>
      <Field label="balType">
        <select name="balType" value={f.balType} onChange={text("balType")}>
          <option value="D">{t("debit")}</option><option value="C">{t("credit")}</option>
        </select>
      </Field>
      <Field label="parent">
        <input name="general" list="general-accounts" value={f.general} onInput={text("general")} />
        <datalist id="general-accounts">{accounts.filter((x) => x.isGeneral === "Y").map((x) => <option value={x.acCode}>{x.acName1}</option>)}</datalist>
      </Field>
      <Field label="cashFlowType"><input name="cashFlowType" maxLength={1} value={f.cashFlowType} onInput={text("cashFlowType")} /></Field>
      <Check label="isGeneral" name="isGeneral" checked={f.isGeneral === "Y"} onChange={(v) => setF({ ...f, isGeneral: v ? "Y" : "" })} />
      <div class="actions">
        <button type="submit" disabled={a.busy}>{t("save")}</button>
        <button type="button" onClick={done}>{t("cancel")}</button>
      </div>
      <Message error={a.error} />
    </form>
  );
}

export function Accounts({ env }: { env: Env }) {
  const [accounts, setAccounts] = useState<Account[]>([]);
  const [editing, setEditing] = useState<{ a: Account; isNew: boolean } | null>(null);
  const a = useAction();
  const load = () => a.run(async () => setAccounts((await call("accountlist", {})).data));
  useEffect(() => { load(); }, [env.envId]);
  const typeName = (c: string) => { const k = TYPES.find(([x]) => x === c)?.[1]; return k ? t(k) : c; };
  return (
    <section>
      <h1>{t("accounts")}</h1>
      <div class="row">
        <button type="button" id="new-account" onClick={() => setEditing({ a: empty, isNew: true })}>{t("newAccount")}</button>
        <button type="button" onClick={() => a.run(() => download("downloadcoa", {}))}>{t("downloadWorkbook")}</button>
        <button type="button" onClick={() => go("tasks")}>{t("importWorkbook")}</button>
      </div>
      {editing && <AccountForm key={editing.a.acCode} initial={editing.a} isNew={editing.isNew} accounts={accounts}
        done={() => { setEditing(null); load(); }} />}
      <Message error={a.error} ok={a.ok} />
      <table class="list tree" id="accounts">
        <thead><tr><th>{t("acCode")}</th><th>{t("acName")}</th><th>{t("acType")}</th><th>{t("balType")}</th><th /></tr></thead>
        <tbody>
          {asTree(accounts).map(({ a: acc, depth }) => (
            <tr class={acc.isGeneral === "Y" ? "general" : ""} data-code={acc.acCode}>
              <td style={{ paddingLeft: `${0.5 + depth * 1.25}em` }}>{acc.acCode}</td>
              <td>{acc.acName1}{acc.acName2 ? ` / ${acc.acName2}` : ""}</td>
              <td>{typeName(acc.acType)}</td>
              <td>{acc.balType === "C" ? t("credit") : t("debit")}</td>
              <td class="buttons">
                <button type="button" onClick={() => setEditing({ a: { ...empty, ...acc }, isNew: false })}>{t("edit")}</button>
                <button type="button" class="danger" onClick={() => confirm(t("confirmDelete", acc.acCode)) &&
                  a.run(async () => { await call("accountdelete", { acCode: acc.acCode }); await load(); }, t("deleted"))}>{t("delete")}</button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {!accounts.length && <p>{t("noRows")}</p>}
    </section>
  );
}
