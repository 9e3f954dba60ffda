// Administration: users and their rights, and system information.
import { useEffect, useState } from "preact/hooks";
import { call } from "../api";
import { Key, t } from "../i18n";
import { Env, Field, Message, useAction } from "../ui";

const RIGHTS = ["users", "env", "db", "tx", "report", "import", "backup", "restore", "clearData"] as const;
type Access = Record<(typeof RIGHTS)[number], string>;
interface User { userId: string; userName: string; access: Access }

function UserForm({ user, isNew, done }: { user: User; isNew: boolean; done: () => void }) {
  const [f, setF] = useState({ ...user, password: "" });
  const a = useAction();
  async function submit(e: Event) {
    e.preventDefault();
    const ok = await a.run(() => call(isNew ? "useradd" : "userupdate", f), t("saved"));
    if (ok) done();
  }
  return (
    <form class="card grid" id="user-form" onSubmit={submit}>
      <h2>{isNew ? t("newUser") : f.userId}</h2>
      <Field label="userId"><input name="userId" required maxLength={10} disabled={!isNew} value={f.userId}
        onInput={(e) => setF({ ...f, userId: (e.target as HTMLInputElement).value })} /></Field>
      <Field label="userName"><input name="userName" value={f.userName} onInput={(e) => setF({ ...f, userName: (e.target as HTMLInputElement).value })} /></Field>
      <Field label={isNew ? "password" : "newPassword"}><input name="password" type="password" autoComplete="new-password" required={isNew} value={f.password}
        onInput={(e) => setF({ ...f, password: (e.target as HTMLInputElement).value })} /></Field>
      <fieldset><legend>{t("rights")}</legend>
        {RIGHTS.map((r) => (
          <label class="check"><input type="checkbox" checked={f.access[r] !== "N"}
            onChange={(e) => setF({ ...f, access: { ...f.access, [r]: (e.target as HTMLInputElement).checked ? "Y" : "N" } })} /> {t(`r_${r}` as Key)}</label>
        ))}
      </fieldset>
      <div class="actions"><button type="submit" disabled={a.busy}>{t("save")}</button><button type="button" onClick={done}>{t("cancel")}</button></div>
      <Message error={a.error} />
    </form>
  );
}

// Empties the chosen company's books. The short name must be typed first,
// so a slip of the mouse cannot clear the wrong company.
function ClearData({ env }: { env: Env }) {
  const [kind, setKind] = useState<"tx" | "all">("tx");
  const [typed, setTyped] = useState("");
  const a = useAction();
  const name = env.envName.trim();
  async function submit(e: Event) {
    e.preventDefault();
    if (typed.trim() !== name || !confirm(t(kind === "tx" ? "clearTxSure" : "clearAllSure", name))) return;
    if (await a.run(() => call("cleardata", { type: kind }), t("cleared"))) setTyped("");
  }
  return (
    <form class="card" id="clear-data" onSubmit={submit}>
      <h2>{t("clearData")}: {env.companyName || name}</h2>
      <p class="msg warn">{t("clearWarning")}</p>
      <label class="check"><input type="radio" name="kind" value="tx" checked={kind === "tx"} onChange={() => setKind("tx")} /> {t("clearTx")}</label>
      <label class="check"><input type="radio" name="kind" value="all" checked={kind === "all"} onChange={() => setKind("all")} /> {t("clearAll")}</label>
      <Field label="typeToConfirm" hint={name}><input name="confirmName" autoComplete="off" value={typed}
        onInput={(e) => setTyped((e.target as HTMLInputElement).value)} /></Field>
      <div class="actions"><button type="submit" class="danger" disabled={a.busy || typed.trim() !== name}>{t("clearData")}</button></div>
      <Message error={a.error} ok={a.ok} />
    </form>
  );
}

export function Admin({ me, env, mayClear }: { me: string; env: Env | null; mayClear: boolean }) {
  const [users, setUsers] = useState<User[]>([]);
  const [info, setInfo] = useState<any>(null);
  const [editing, setEditing] = useState<{ u: User; isNew: boolean } | null>(null);
  const a = useAction();
  const load = async () => setUsers((await call("userlist", {})).data);
  useEffect(() => { a.run(async () => { setInfo((await call("sysinfo")).data); await load(); }); }, []);
  const blank: User = { userId: "", userName: "", access: Object.fromEntries(RIGHTS.map((r) => [r, "Y"])) as Access };
  return (
    <section>
      <h1>{t("admin")}</h1>
      <Message error={a.error} ok={a.ok} />
      {info && (
        <div class="card" id="sysinfo">
          <h2>{t("sysInfo")}</h2>
          <p>{t("version")}: {info.versionString} · {t("edition")}: {info.edition} · {t("port")}: {info.port}</p>
          <p>{(info.ips ?? []).map((i: any) => `${i.ip}/${i.mask}`).join(", ")}</p>
          {info.builtInCredentials?.length ? <p class="msg warn">{t("builtIn", info.builtInCredentials.join(", "))}</p> : null}
        </div>
      )}
      <div class="row"><h2>{t("users")}</h2><button type="button" onClick={() => setEditing({ u: blank, isNew: true })}>{t("newUser")}</button></div>
      {editing && <UserForm key={editing.u.userId} user={editing.u} isNew={editing.isNew} done={() => { setEditing(null); a.run(load); }} />}
      <table class="list" id="users">
        <thead><tr><th>{t("userId")}</th><th>{t("userName")}</th><th>{t("rights")}</th><th /></tr></thead>
        <tbody>
          {users.map((u) => (
            <tr>
              <td>{u.userId}</td><td>{u.userName}</td>
              <td>{RIGHTS.filter((r) => u.access?.[r] !== "N").map((r) => t(`r_${r}` as Key)).join(", ")}</td>
              <td class="buttons">
                <button type="button" onClick={() => setEditing({ u: { ...u, access: { ...blank.access, ...u.access } }, isNew: false })}>{t("edit")}</button>
                <button type="button" class="danger" disabled={u.userId === me} onClick={() => confirm(t("confirmDelete", u.userId)) &&
                  a.run(async () => { await call("userdelete", { userId: u.userId }); await load(); }, t("deleted"))}>{t("delete")}</button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {env && mayClear && <ClearData key={env.envId} env={env} />}
    </section>
  );
}
