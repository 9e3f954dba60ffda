// The JSON API as the console uses it: every call is a POST with the token
// in the Authorization header and the company in the Zepx-Env header.

export interface ApiErrorBody { subSystem: string; subCode: number; description: string }

export class ApiError extends Error {
  constructor(public subSystem: string, public subCode: number, public description: string) {
    super(`${subSystem}/${subCode} ${description}`);
  }
}

const TOKEN_KEY = "corvane.token";
const ENV_KEY = "corvane.env";
let onSessionEnd: () => void = () => {};

export const session = {
  get token(): string { return sessionStorage.getItem(TOKEN_KEY) ?? ""; },
  set token(t: string) { t ? sessionStorage.setItem(TOKEN_KEY, t) : sessionStorage.removeItem(TOKEN_KEY); },
  get env(): string { return localStorage.getItem(ENV_KEY) ?? ""; },
  set env(e: string) { e ? localStorage.setItem(ENV_KEY, e) : localStorage.removeItem(ENV_KEY); },
  onEnd(f: () => void) { onSessionEnd = f; },
};

export const API_ROOT = "api";

function headers(): Record<string, string> {
  const h: Record<string, string> = {};
  if (session.token) h["Authorization"] = `Bearer ${session.token}`;
  if (session.env) h["Zepx-Env"] = session.env;
  return h;
}

function isErrorBody(x: unknown): x is ApiErrorBody {
  return !!x && typeof x === "object" && "subSystem" in x && "subCode" in x;
}

// Reads an answer; a failure becomes an ApiError. An ended session (the
// token no longer accepted) also signs the console out.
async function readAnswer(res: Response): Promise<any> {
  const text = await res.text();
  let body: any = null;
  try { body = text ? JSON.parse(text) : null; } catch { /* not JSON */ }
  if (isErrorBody(body)) {
    const e = new ApiError(body.subSystem, body.subCode, body.description);
    if (e.subSystem === "API" && e.subCode === 1) onSessionEnd();
    throw e;
  }
  if (!res.ok || body === null) throw new ApiError("HTTP", res.status, body?.message ?? (res.statusText || "No answer"));
  return body;
}

export async function call<T = any>(path: string, body: unknown = {}): Promise<T> {
  let res: Response;
  try {
    res = await fetch(`${API_ROOT}/${path}`, {
      method: "POST",
      headers: { ...headers(), "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
  } catch {
    throw new ApiError("NET", 0, "The server cannot be reached");
  }
  return readAnswer(res);
}

// Uploads a file as multipart form data, reporting the bytes sent.
export function upload(path: string, file: File, progress: (sent: number, total: number) => void): Promise<any> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open("POST", `${API_ROOT}/${path}`);
    for (const [k, v] of Object.entries(headers())) xhr.setRequestHeader(k, v);
    xhr.upload.onprogress = (e) => progress(e.loaded, e.total);
    xhr.onerror = () => reject(new ApiError("NET", 0, "The server cannot be reached"));
    xhr.onload = () => {
      readAnswer(new Response(xhr.responseText, { status: xhr.status })).then(resolve, reject);
    };
    const form = new FormData();
    form.append("file", file, file.name);
    xhr.send(form);
  });
}

function query(params: Record<string, string | boolean | undefined>): URLSearchParams {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) {
    if (v === true) q.set(k, "1");
    else if (typeof v === "string") q.set(k, v);
  }
  if (session.env) q.set("env", session.env);
  return q;
}

// A text file of a file endpoint, shown in the page (a task's log).
export async function fetchText(path: string, params: Record<string, string | boolean | undefined>): Promise<string> {
  let res: Response;
  try {
    res = await fetch(`${API_ROOT}/${path}?${query({ ...params, inline: true })}`, { headers: headers() });
  } catch {
    throw new ApiError("NET", 0, "The server cannot be reached");
  }
  if (!res.ok) { await readAnswer(res); throw new ApiError("HTTP", res.status, "Not found"); }
  return res.text();
}

// Fetches a file endpoint (GET with query parameters) and hands the browser
// the file under the name the server gave it.
export async function download(path: string, params: Record<string, string | boolean | undefined>): Promise<string> {
  let res: Response;
  try {
    res = await fetch(`${API_ROOT}/${path}?${query(params)}`, { headers: headers() });
  } catch {
    throw new ApiError("NET", 0, "The server cannot be reached");
  }
  const type = res.headers.get("Content-Type") ?? "";
  if (!res.ok || type.startsWith("application/json")) { await readAnswer(res); throw new ApiError("HTTP", res.status, "Not found"); }
  const disposition = res.headers.get("Content-Disposition") ?? "";
  const name = /filename="([^"]+)"/.exec(disposition)?.[1] ?? path;
  const url = URL.createObjectURL(await res.blob());
  const a = document.createElement("a");
  a.href = url; a.download = name;
  document.body.appendChild(a); a.click(); a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
  return name;
}
