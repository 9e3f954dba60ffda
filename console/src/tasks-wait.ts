// Waits until the caller's running tasks of one kind have ended (a new
// company's indexes are built by a task before its books can be opened).
import { call } from "./api";

export async function waitForTasks(ref: string, timeoutMs = 120000): Promise<void> {
  const until = Date.now() + timeoutMs;
  while (Date.now() < until) {
    const r = await call("tasklist", []);
    if (!r.data.some((task: { ref: string; status: number }) => task.ref === ref && task.status === 0)) return;
    await new Promise((res) => setTimeout(res, 400));
  }
}
