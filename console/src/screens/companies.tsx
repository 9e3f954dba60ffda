// Companies: choose one, create one with what the reports need, copy,
// rename, delete, and move the lock date.
import { useState } from "preact/hooks";
import { call } from "../api";
import { endOfYear, isEmptyDate, isValidDate, startOfYear, today, yearEndFrom } from "../dates";
import { t } from "../i18n";
import { waitForTasks } from "../tasks-wait";
import { Check, Env, Field, Message, useAction } from "../ui";

interface Props { envs: Env[]; env: Env | null; reload: () => Promise<Env[]>; choose: (id: string) => void }

const blank = () => ({
  envName: "", companyName: "", companyAddress: "", startOfYear: startOfYear(today()), endOfYear: endOfYear(today()),
  baseCurrency: "", multiCurrency: false, acEarning: "", acExchangeDifferences: "",
  acReceivable: "", acPayable: "", acBank: "",
});

function NewCompany({ reload, choose }: Pick<Props, "reload" | "choose">) {
  const [f, setF] = useState(blank());
  const a = useAction();
  const text = (k: keyof ReturnType<typeof blank>) => (e: Event) => {
    const v = (e.target as HTMLInputElement).value;
    setF({ ...f, [k]: v, ...(k === "startOfYear" && isValidDate(v) ? { endOfYear: yearEndFrom(v) } : {}) });
  };
  async function submit(e: Event) {
    e.preventDefault();
    await a.run(async () => {
      const body = { ...f, baseCurrency: f.baseCurrency.trim().toUpperCase(),
        acEarning: f.acEarning.trim().toUpperCase(), acExchangeDifferences: f.acExchangeDifferences.trim().toUpperCase() };
      const r = await call("environmentadd", body);
      await waitForTasks("rebuildindexes");
      await reload();
      choose(r.data.envId);
      setF(blank());
    }, t("created"));
  }
  return (
    <form id="new-company" class="card grid" onSubmit={submit}>
      <h2>{t("newCompany")}</h2>
      <Field label="folderName"><input name="envName" required value={f.envName} onInput={text("envName")} /></Field>
      <Field label="companyName"><input name="companyName" required value={f.companyName} onInput={text("companyName")} /></Field>
      <Field label="companyAddress"><input name="companyAddress" value={f.companyAddress} onInput={text("companyAddress")} /></Field>
      <Field label="yearStart"><input name="startOfYear" type="date" required value={f.startOfYear} onInput={text("startOfYear")} /></Field>
      <Field label="yearEnd"><input name="endOfYear" type="date" required value={f.endOfYear} onInput={text("endOfYear")} /></Field>
      <Field label="baseCurrency"><input name="baseCurrency" maxLength={3} placeholder="TWD" value={f.baseCurrency} onInput={text("baseCurrency")} /></Field>
      <Check label="multiCurrency" name="multiCurrency" checked={f.multiCurrency} onChange={(v) => setF({ ...f, multiCurrency: v })} />
      <Field label="retainedEarnings"><input name="acEarning" required value={f.acEarning} onInput={text("acEarning")} /></Field>
      <Field label="exchangeDifferences"><input name="acExchangeDifferences" value={f.acExchangeDifferences} onInput={text("acExchangeDifferences")} /></Field>
      <Field label="receivable"><input name="acReceivable" value={f.acReceivable} onInput={text("acReceivable")} /></Field>
      <Field label="payable"><input name="acPayable" value={f.acPayable} onInput={text("acPayable")} /></Field>
      <Field label="bank"><input name="acBank" value={f.acBank} onInput={text("acBank")} /></Field>
      <div class="actions">
        <button type="submit" disabled={a.busy}>{a.busy ? t("preparing") : t("create")}</button>
      </div>
      <Message error={a.error} ok={a.ok} />
    </form>
  );
}

function CompanyTools({ env, reload, choose }: { env: Env } & Pick<Props, "reload" | "choose">) {
  const [newName, setNewName] = useState("");
  const [lock, setLock] = useState(isEmptyDate(env.lockDate) ? "" : env.lockDate);
  const a = useAction();
  const after = async (id: string) => { await waitForTasks("rebuildindexes"); await reload(); choose(id); };
  return (
    <div class="card">
      <h2>{env.companyName || env.envName}</h2>
      <p>{t("yearStart")}: {env.startOfYear} · {t("yearEnd")}: {env.endOfYear} · {t("baseCurrency")}: {env.baseCurrency || "—"}
        {" · "}{t("lockDate")}: {isEmptyDate(env.lockDate) ? "—" : env.lockDate}</p>
      <div class="row">
        <Field label="newName"><input name="newEnvName" value={newName} onInput={(e) => setNewName((e.target as HTMLInputElement).value)} /></Field>
        <button type="button" disabled={a.busy || !newName.trim()} onClick={() => a.run(async () => {
          const r = await call("environmentrename", { envId: env.envId, newEnvName: newName.trim() });
          await after(r.data.envId);
        }, t("saved"))}>{t("rename")}</button>
        <button type="button" disabled={a.busy || !newName.trim()} onClick={() => a.run(async () => {
          const r = await call("environmentcopy", { envId: env.envId, newEnvName: newName.trim(), copyCOA: true, copyNum: true, copyTx: true });
          await after(r.data.envId);
        }, t("created"))}>{t("copy")}</button>
        <button type="button" class="danger" disabled={a.busy} onClick={() => confirm(t("confirmDelete", env.envName)) && a.run(async () => {
          await call("environmentdelete", { envId: env.envId });
          await reload(); choose("");
        }, t("deleted"))}>{t("delete")}</button>
      </div>
      <div class="row">
        <Field label="lockDate" hint={t("lockDateHelp")}><input name="lockDate" type="date" value={lock} onInput={(e) => setLock((e.target as HTMLInputElement).value)} /></Field>
        <button type="button" disabled={a.busy || !lock} onClick={() => a.run(async () => {
          await call("updatelockdate", { lockDate: lock }); await reload();
        }, t("saved"))}>{t("setLockDate")}</button>
      </div>
      <Message error={a.error} ok={a.ok} />
    </div>
  );
}

export function Companies({ envs, env, reload, choose }: Props) {
  return (
    <section>
      <h1>{t("companies")}</h1>
      <table class="list">
        <thead><tr><th>{t("folderName")}</th><th>{t("companyName")}</th><th>{t("yearStart")}</th><th>{t("baseCurrency")}</th><th /></tr></thead>
        <tbody>
          {envs.map((e) => (
            <tr class={e.envId === env?.envId ? "current" : ""}>
              <td>{e.envName}</td><td>{e.companyName}</td><td>{e.startOfYear}</td><td>{e.baseCurrency}</td>
              <td><button type="button" onClick={() => choose(e.envId)} disabled={e.envId === env?.envId}>{t("use")}</button></td>
            </tr>
          ))}
        </tbody>
      </table>
      {env && <CompanyTools key={env.envId} env={env} reload={reload} choose={choose} />}
      <NewCompany reload={reload} choose={choose} />
    </section>
  );
}
