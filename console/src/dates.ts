// Dates travel as "yyyy-mm-dd" text. The server's empty date is the text
// "    -  -  "; date-times of task records are 17 digits.

const ISO = /^(\d{4})-(\d{2})-(\d{2})$/;

export function isEmptyDate(text: string | null | undefined): boolean {
  return !text || text.trim().replace(/-/g, "").trim() === "";
}

export function isValidDate(text: string): boolean {
  const m = ISO.exec(text);
  if (!m) return false;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  return y >= 1 && mo >= 1 && mo <= 12 && d >= 1 && d <= daysInMonth(y, mo);
}

export function daysInMonth(year: number, month: number): number {
  return [31, isLeap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];
}

function isLeap(y: number): boolean {
  return (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
}

function iso(y: number, m: number, d: number): string {
  return `${String(y).padStart(4, "0")}-${String(m).padStart(2, "0")}-${String(d).padStart(2, "0")}`;
}

// Today in the browser's local time (not UTC: a bookkeeper in Taipei enters
// vouchers of her own day).
export function today(now: Date = new Date()): string {
  return iso(now.getFullYear(), now.getMonth() + 1, now.getDate());
}

export function startOfMonth(date: string): string {
  return date.slice(0, 8) + "01";
}

export function endOfMonth(date: string): string {
  const y = Number(date.slice(0, 4)), m = Number(date.slice(5, 7));
  return iso(y, m, daysInMonth(y, m));
}

export function startOfYear(date: string): string {
  return date.slice(0, 4) + "-01-01";
}

export function endOfYear(date: string): string {
  return date.slice(0, 4) + "-12-31";
}

// The last day of the financial year that starts on `start` (the day before
// the same date a year later).
export function yearEndFrom(start: string): string {
  const y = Number(start.slice(0, 4)) + 1, m = Number(start.slice(5, 7)), d = Number(start.slice(8, 10));
  return addDays(iso(y, m, Math.min(d, daysInMonth(y, m))), -1);
}

export function addDays(date: string, days: number): string {
  const [y, m, d] = date.split("-").map(Number);
  const t = new Date(Date.UTC(y, m - 1, d + days));
  return iso(t.getUTCFullYear(), t.getUTCMonth() + 1, t.getUTCDate());
}

// A task's 17-digit date-time as "yyyy-mm-dd hh:mm:ss".
export function formatStamp(stamp: string | null | undefined): string {
  if (!stamp || !/^\d{14}/.test(stamp)) return "";
  const s = stamp;
  return `${s.slice(0, 4)}-${s.slice(4, 6)}-${s.slice(6, 8)} ${s.slice(8, 10)}:${s.slice(10, 12)}:${s.slice(12, 14)}`;
}

// Whether `date` is on or before a lock date (an empty lock date locks nothing).
export function isLocked(date: string, lockDate: string | null | undefined): boolean {
  return !isEmptyDate(lockDate) && isValidDate(date) && date <= (lockDate as string);
}
