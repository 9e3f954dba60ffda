// Imports and other work that runs as tasks: upload with progress, the
// inbox, and the task list with progress bars and logs.
import { useEffect, useState } from "preact/hooks";
import { call, download, fetchText, upload } from "../api";
import { formatStamp } from "../dates";
import { Key, t } from "../i18n";
import { Env, Message, ProgressBar, useAction } from "../ui";

interface Task { id: string; ref: string; description: string; startTime: string; endTime: string | null;
  progressValue: number; progressMax: number; status: number; message: string; logFile: string }
interface Backup { backupName: string; date: string; time: string; size: number }
interface InboxFile { fileName: string; type: string | null; records: number | null; error: string }

// Backups of the chosen company: start one, download, upload, restore, delete.
function Backups({ env, started, ended }: { env: Env | null; started: () => void; ended: number }) {
  const [list, setList] = useState<Backup[]>([]);
  const [sent, setSent] = useState<[number, number] | null>(null);
  const a = useAction();
  const load = async () => setList((await call("backuplist", {})).data);
  useEffect(() => { a.run(load); }, [ended]); // a backup or restore task has ended
  const after = async () => { started(); await load(); };
  async function send(e: Event) {
    const input = e.target as HTMLInputElement;
    const file = input.files?.[0];
    if (!file) return;
    await a.run(async () => setList((await upload("backupupload", file, (s, total) => setSent([s, total]))).data));
    input.value = "";
  }
  return (
    <div class="card" id="backups">
      <div class="row">
        <h2>{t("backups")}</h2>
        <button type="button" disabled={!env} onClick={() => a.run(async () => { await call("backupdatafiles", {}); await after(); })}>{t("backup")}</button>
        <button type="button" disabled={!env} onClick={() => confirm(t("confirmRestore", t("lastBackup"))) &&
          a.run(async () => { await call("restorelastbackup", {}); await after(); })}>{t("restoreLast")}</button>
        <label class="field"><span>{t("uploadBackup")}</span><input type="file" name="backup" accept=".zip" onChange={send} /></label>
      </div>
      {sent && <ProgressBar value={sent[0]} max={sent[1]} />}
      <Message error={a.error} />
      <table class="list">
        <thead><tr><th>{t("fileName")}</th><th>{t("date")}</th><th class="num">{t("size")}</th><th /></tr></thead>
        <tbody>{list.map((b) => (
          <tr><td>{b.backupName}</td><td>{b.date} {b.time}</td><td class="num">{b.size.toLocaleString()}</td>
            <td class="buttons">
              <button type="button" onClick={() => a.run(() => download("backupdownload", { backupName: b.backupName }))}>{t("download")}</button>
              <button type="button" disabled={!env} onClick={() => confirm(t("confirmRestore", b.backupName)) &&
                a.run(async () => { await call("restorebackup", { backupName: b.backupName }); await after(); })}>{t("restore")}</button>
              <button type="button" class="danger" onClick={() => confirm(t("confirmDelete", b.backupName)) &&
                a.run(async () => { await call("backupdelete", { backupName: b.backupName }); await load(); })}>{t("delete")}</button>
            </td></tr>
        ))}</tbody>
      </table>
    </div>
  );
}

export function Tasks({ env }: { env: Env | null }) {
  const [tasks, setTasks] = useState<Task[]>([]);
  const [inbox, setInbox] = useState<InboxFile[]>([]);
  const [sent, setSent] = useState<[number, number] | null>(null);
  const [log, setLog] = useState<[string, string] | null>(null);
  const a = useAction();
  const loadTasks = async () => setTasks((await call("tasklist", [])).data);
  const loadInbox = async () => setInbox((await call("importlist", {})).data);
  useEffect(() => { a.run(async () => { await loadTasks(); await loadInbox(); }); }, []);
  // Poll while something runs; an import that ends has taken its file from the inbox.
  const running = tasks.some((x) => x.status === 0);
  const ended = tasks.filter((x) => x.status > 0).length;
  useEffect(() => { if (ended) loadInbox().catch(() => {}); }, [ended]);
  useEffect(() => {
    if (!running) return;
    const id = setInterval(() => loadTasks().catch(() => {}), 700);
    return () => clearInterval(id);
  }, [running]);

  async function send(e: Event) {
    const input = e.target as HTMLInputElement;
    const file = input.files?.[0];
    if (!file) return;
    await a.run(async () => {
      const r = await upload("importupload", file, (s, total) => setSent([s, total]));
      setInbox(r.data);
    });
    input.value = "";
  }
  return (
    <section>
      <h1>{t("tasks")}</h1>
      <div class="card">
        <h2>{t("importWorkbook")}</h2>
        <input type="file" id="upload-file" name="file" accept=".xlsx,.csv,.txt" onChange={send} aria-label={t("upload")} />
        {sent && <ProgressBar value={sent[0]} max={sent[1]} />}
        <h3>{t("inbox")}</h3>
        {inbox.length ? (
          <table class="list" id="inbox">
            <thead><tr><th>{t("fileName")}</th><th>{t("fileType")}</th><th class="num">{t("records")}</th></tr></thead>
            <tbody>{inbox.map((f) => <tr><td>{f.fileName}</td><td>{f.type ?? "—"}</td><td class="num">{f.records ?? ""}</td></tr>)}</tbody>
          </table>
        ) : <p>{t("noRows")}</p>}
        <div class="row">
          <button type="button" id="import-all" disabled={!env || !inbox.length || a.busy} onClick={() => a.run(async () => {
            await call("importfiles", {}); await loadTasks(); await loadInbox();
          })}>{t("importAll")}{env ? ` → ${env.companyName || env.envName}` : ""}</button>
          <button type="button" class="danger" disabled={!inbox.length} onClick={() => a.run(async () => { await call("importdeleteall", {}); await loadInbox(); })}>{t("deleteAll")}</button>
        </div>
      </div>
      <Message error={a.error} />
      <div class="row">
        <h2>{t("taskList")}</h2>
        <button type="button" onClick={() => a.run(loadTasks)}>{t("refresh")}</button>
        <button type="button" disabled={!env} onClick={() => a.run(async () => { await call("rebuildindexes", {}); await loadTasks(); })}>{t("rebuildIndexes")}</button>
        <button type="button" onClick={() => a.run(async () => { await call("taskpurge", {}); await loadTasks(); })}>{t("purge")}</button>
      </div>
      <table class="list" id="tasks">
        <thead><tr><th>{t("description")}</th><th>{t("started")}</th><th>{t("progress")}</th><th>{t("status")}</th><th>{t("log")}</th></tr></thead>
        <tbody>
          {tasks.slice().reverse().map((x) => (
            <tr data-status={x.status} data-ref={x.ref}>
              <td>{x.description}</td><td>{formatStamp(x.startTime)}</td>
              <td><ProgressBar value={x.status === 1 ? 1 : x.progressValue} max={x.status === 1 ? 1 : x.progressMax} /></td>
              <td class={x.status === 3 ? "error" : ""}>{t(`st${x.status}` as Key)}{x.message && x.status > 1 ? `: ${x.message}` : ""}</td>
              <td>{x.logFile && <button type="button" onClick={() => a.run(async () => setLog([x.description, await fetchText("logdownload", { filename: x.logFile })]))}>{t("log")}</button>}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {running && <p class="muted">{t("cancelNotOffered")}</p>}
      <Backups env={env} started={() => a.run(loadTasks)} ended={ended} />
      {log && (
        <div class="card" id="task-log">
          <div class="row"><h2>{t("log")}: {log[0]}</h2><button type="button" onClick={() => setLog(null)}>{t("close")}</button></div>
          <pre>{log[1]}</pre>
        </div>
      )}
    </section>
  );
}
