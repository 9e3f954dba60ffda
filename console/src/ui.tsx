// Small pieces shared by the screens.
import { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import { explain, Key, t } from "./i18n";

export interface Env {
  envId: string; envName: string; companyName: string; startOfYear: string; endOfYear: string;
  lockDate: string; acEarning: string; acExchangeDifferences: string; multiCurrency: boolean; baseCurrency: string;
  [k: string]: unknown;
}

export function Message({ error, ok }: { error?: unknown; ok?: string }) {
  if (error) return <p class="msg error" role="alert">{typeof error === "string" ? error : explain(error)}</p>;
  if (ok) return <p class="msg ok" role="status">{ok}</p>;
  return null;
}

export function Field(props: { label: Key; children: ComponentChildren; hint?: string }) {
  return (
    <label class="field">
      <span>{t(props.label)}</span>
      {props.children}
      {props.hint && <small>{props.hint}</small>}
    </label>
  );
}

export function Check(props: { label: Key; checked: boolean; onChange: (v: boolean) => void; name?: string }) {
  return (
    <label class="check">
      <input type="checkbox" name={props.name} checked={props.checked}
        onChange={(e) => props.onChange((e.target as HTMLInputElement).checked)} /> {t(props.label)}
    </label>
  );
}

// Runs an action, keeping its error or success message and a busy flag.
export function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [ok, setOk] = useState("");
  async function run<T>(f: () => Promise<T>, okText = ""): Promise<T | undefined> {
    setBusy(true); setError(null); setOk("");
    try {
      const r = await f();
      setOk(okText);
      return r;
    } catch (e) {
      setError(e);
      return undefined;
    } finally {
      setBusy(false);
    }
  }
  return { busy, error, ok, run, setError, setOk };
}

export function ProgressBar({ value, max }: { value: number; max: number }) {
  const pct = max > 0 ? Math.min(100, Math.round((value / max) * 100)) : 0;
  return (
    <div class="bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct}>
      <div style={{ width: `${pct}%` }} /><span>{pct}%</span>
    </div>
  );
}

export function go(path: string) { location.hash = `#/${path}`; }
