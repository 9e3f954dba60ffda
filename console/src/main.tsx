// The console: sign-in, then the screens of one chosen company.
import { render } from "preact";
import { useEffect, useState } from "preact/hooks";
import { call, session } from "./api";
import { LANGUAGES, language, setLanguage, t } from "./i18n";
import { Env, Field, Message, useAction } from "./ui";
import { Companies } from "./screens/companies";
import { Accounts } from "./screens/accounts";
import { Vouchers } from "./screens/vouchers";
import { Reports } from "./screens/reports";
import { Tasks } from "./screens/tasks";
import { Admin } from "./screens/admin";
import { PartiesAndDocuments } from "./screens/documents";
import { Currencies } from "./screens/currencies";

interface User { userId: string; userName: string; currentEnv: string; currentLang: string; access?: Record<string, string> }

function useRoute(): string[] {
  const read = () => location.hash.replace(/^#\/?/, "").split("/").map(decodeURIComponent);
  const [route, setRoute] = useState(read());
  useEffect(() => {
    const f = () => setRoute(read());
    addEventListener("hashchange", f);
    return () => removeEventListener("hashchange", f);
  }, []);
  return route;
}

function SignIn({ notice, onIn }: { notice: string; onIn: (u: User) => void }) {
  const [userId, setUserId] = useState("");
  const [password, setPassword] = useState("");
  const a = useAction();
  async function submit(e: Event) {
    e.preventDefault();
    await a.run(async () => {
      const r = await call("login", { userId, password });
      if (!r.ok) throw t("logonFailed");
      session.token = r.token;
      const me = await call("usergetcurrent");
      onIn({ ...me.data, access: r.zep_access ?? me.data.access });
    });
  }
  return (
    <main class="narrow">
      <h1>{t("appName")}</h1>
      <form id="signin" onSubmit={submit}>
        <Field label="userId"><input name="userId" autoComplete="username" value={userId} required autoFocus
          onInput={(e) => setUserId((e.target as HTMLInputElement).value)} /></Field>
        <Field label="password"><input name="password" type="password" autoComplete="current-password" value={password} required
          onInput={(e) => setPassword((e.target as HTMLInputElement).value)} /></Field>
        <button type="submit" disabled={a.busy}>{t("signIn")}</button>
      </form>
      <Message error={a.error || notice} />
    </main>
  );
}

// The administrator made at the first start keeps its generated password
// until this form replaces it (and names its owner).
export function isFirstStart(u: User): boolean {
  return u.userId.toLowerCase() === "admin" && u.userName === "Default Admin";
}

function FirstStart({ user, onDone }: { user: User; onDone: (u: User) => void }) {
  const [f, setF] = useState({ old: "", name: "", pw: "", confirm: "" });
  const a = useAction();
  const set = (k: keyof typeof f) => (e: Event) => setF({ ...f, [k]: (e.target as HTMLInputElement).value });
  async function submit(e: Event) {
    e.preventDefault();
    if (f.pw !== f.confirm) return a.setError(t("passwordsDiffer"));
    if (f.pw.length < 8) return a.setError(t("passwordShort"));
    await a.run(async () => {
      await call("userupdatepassword", { userId: user.userId, oldPassword: f.old, password: f.pw, confirm: f.confirm });
      const me = await call("userupdatecurrent", { userName: f.name.trim() || "Administrator" });
      onDone({ ...user, ...me.data });
    });
  }
  return (
    <main class="narrow">
      <h1>{t("firstStartTitle")}</h1>
      <p>{t("firstStartText")}</p>
      <form id="first-start" onSubmit={submit}>
        <Field label="password"><input name="oldPassword" type="password" autoComplete="current-password" required value={f.old} onInput={set("old")} /></Field>
        <Field label="yourName"><input name="userName" value={f.name} onInput={set("name")} /></Field>
        <Field label="newPassword"><input name="newPassword" type="password" autoComplete="new-password" required value={f.pw} onInput={set("pw")} /></Field>
        <Field label="confirmPassword"><input name="confirm" type="password" autoComplete="new-password" required value={f.confirm} onInput={set("confirm")} /></Field>
        <button type="submit" disabled={a.busy}>{t("changePassword")}</button>
      </form>
      <Message error={a.error} />
    </main>
  );
}

// Each screen and the right it needs; the server refuses the rest anyway,
// the console only leaves out what the user may not use.
const NAV: [string, Parameters<typeof t>[0], string][] = [
  ["companies", "companies", ""], ["accounts", "accounts", "db"], ["currencies", "currencies", "db"], ["vouchers", "vouchers", "tx"], ["documents", "documents", "tx"],
  ["reports", "reports", "report"], ["tasks", "tasks", "import"], ["admin", "admin", "users"],
];

function App() {
  const [user, setUser] = useState<User | null>(null);
  const [notice, setNotice] = useState("");
  const [envs, setEnvs] = useState<Env[]>([]);
  const [envId, setEnvId] = useState(session.env);
  const [, setLang] = useState(language());
  const route = useRoute();

  function signOut(message = "") {
    session.token = "";
    setUser(null);
    setNotice(message);
  }
  useEffect(() => {
    // A server in desktop mode stops 15 s after the last ping.
    const ping = setInterval(() => fetch("api/ping", { method: "POST" }).catch(() => {}), 5000);
    session.onEnd(() => signOut(t("sessionEnded")));
    if (session.token) {
      call("usergetcurrent").then((me) => begin(me.data, me.env)).catch(() => signOut());
    }
    return () => clearInterval(ping);
  }, []);

  async function loadEnvs(): Promise<Env[]> {
    const r = await call("environmentlist", {});
    setEnvs(r.data);
    return r.data;
  }
  async function begin(u: User, env?: Env) {
    setLanguage(u.currentLang || navigator.language);
    setLang(language());
    setUser(u);
    const list = await loadEnvs();
    const keep = list.find((e) => e.envId === session.env) ?? list.find((e) => e.envId === env?.envId);
    chooseEnv(keep?.envId ?? "", false);
    if (!location.hash) location.hash = "#/companies";
  }
  function chooseEnv(id: string, remember = true) {
    session.env = id;
    setEnvId(id);
    if (remember && id) call("userupdatecurrent", { currentEnv: id }).catch(() => {});
  }
  function changeLanguage(lang: string) {
    setLanguage(lang);
    setLang(language());
    call("userupdatecurrent", { currentLang: lang }).catch(() => {});
  }

  if (!user) return <SignIn notice={notice} onIn={(u) => { setNotice(""); begin(u); }} />;
  if (isFirstStart(user)) return <FirstStart user={user} onDone={(u) => setUser(u)} />;

  const env = envs.find((e) => e.envId === envId) ?? null;
  const screen = route[0] || "companies";
  const needsEnv = screen !== "companies" && screen !== "admin" && screen !== "tasks";
  return (
    <>
      <header>
        <strong class="brand">{t("appName")}</strong>
        <nav>
          {NAV.filter(([, , right]) => !right || user.access?.[right] !== "N").map(([path, label]) => (
            <a href={`#/${path}`} aria-current={screen === path ? "page" : undefined}>{t(label)}</a>
          ))}
          <a href="apidocs/" target="_blank" rel="noopener">{t("apiDocs")}</a>
        </nav>
        <div class="tools">
          <select aria-label={t("company")} name="company" value={envId} onChange={(e) => chooseEnv((e.target as HTMLSelectElement).value)}>
            <option value="">{t("chooseCompany")}</option>
            {envs.map((e) => <option value={e.envId}>{e.companyName ? `${e.companyName} (${e.envName})` : e.envName}</option>)}
          </select>
          <select aria-label={t("language")} name="language" value={language()} onChange={(e) => changeLanguage((e.target as HTMLSelectElement).value)}>
            {LANGUAGES.map(([code, name]) => <option value={code}>{name}</option>)}
          </select>
          <span class="who">{user.userName || user.userId}</span>
          <button type="button" id="sign-out" onClick={() => signOut()}>{t("signOut")}</button>
        </div>
      </header>
      <main>
        {needsEnv && !env ? <p class="msg">{t("noCompany")}</p> : (
          screen === "companies" ? <Companies envs={envs} env={env} reload={loadEnvs} choose={chooseEnv} /> :
          screen === "accounts" ? <Accounts env={env!} /> :
          screen === "currencies" ? <Currencies env={env!} /> :
          screen === "vouchers" ? <Vouchers env={env!} route={route.slice(1)} /> :
          screen === "documents" ? <PartiesAndDocuments env={env!} route={route.slice(1)} /> :
          screen === "reports" ? <Reports env={env!} route={route.slice(1)} /> :
          screen === "tasks" ? <Tasks env={env} /> :
          screen === "admin" ? <Admin me={user.userId} env={env} mayClear={user.access?.clearData !== "N"} /> : null
        )}
      </main>
    </>
  );
}

render(<App />, document.getElementById("app")!);
