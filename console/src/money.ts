// Amounts are whole numbers of cents. Text typed by the user and numbers in
// the server's answers are read as decimal text, never through floating-point
// arithmetic, so 0.1 + 0.2 is exactly 0.30 here.

export type Cents = number;

const MAX = Number.MAX_SAFE_INTEGER;

// Reads "1,234.5", "-12", "(12.00)" or "12.345" (rounded half away from zero
// to cents). Answers null for text that is not an amount; "" reads as 0.
export function parseAmount(text: string): Cents | null {
  let t = text.trim().replace(/,/g, "");
  if (t === "") return 0;
  let negative = false;
  if (/^\(.*\)$/.test(t)) { negative = true; t = t.slice(1, -1).trim(); }
  if (t.startsWith("-")) { negative = !negative; t = t.slice(1); } else if (t.startsWith("+")) t = t.slice(1);
  const m = /^(\d*)(?:\.(\d*))?$/.exec(t);
  if (!m || (m[1] === "" && (m[2] ?? "") === "")) return null;
  const whole = m[1] === "" ? 0 : Number(m[1]);
  const frac = (m[2] ?? "").padEnd(3, "0");
  let cents = whole * 100 + Number(frac.slice(0, 2));
  if (Number(frac[2]) >= 5) cents += 1;
  if (!Number.isSafeInteger(cents) || cents > MAX) return null;
  return negative && cents !== 0 ? -cents : cents;
}

// A number from a JSON answer: its shortest decimal form is exact text.
// An amount beyond exact whole cents is refused rather than shown wrong.
export function centsFromNumber(n: number | string | null | undefined): Cents {
  if (n === null || n === undefined || n === "") return 0;
  let text = typeof n === "number" ? n.toString() : n;
  if (/e/i.test(text)) text = expandExponent(text);
  const cents = parseAmount(text);
  if (cents === null) throw new RangeError(`not an amount: ${text}`);
  return cents;
}

function expandExponent(text: string): string {
  const m = /^(-?)(\d+)(?:\.(\d+))?e([+-]?\d+)$/i.exec(text.trim());
  if (!m) return text;
  const digits = m[2] + (m[3] ?? "");
  const point = m[2].length + Number(m[4]);
  if (point <= 0) return `${m[1]}0.${"0".repeat(-point)}${digits}`;
  if (point >= digits.length) return m[1] + digits + "0".repeat(point - digits.length);
  return `${m[1]}${digits.slice(0, point)}.${digits.slice(point)}`;
}

// Plain decimal text for the API ("-1234.50").
export function toDecimalText(c: Cents): string {
  const sign = c < 0 ? "-" : "";
  const a = Math.abs(c);
  return `${sign}${Math.floor(a / 100)}.${String(a % 100).padStart(2, "0")}`;
}

// Text for people: thousands separators, two decimals; blank for zero when asked.
export function formatCents(c: Cents, blankZero = false): string {
  if (c === 0 && blankZero) return "";
  const sign = c < 0 ? "-" : "";
  const a = Math.abs(c);
  const whole = String(Math.floor(a / 100)).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  return `${sign}${whole}.${String(a % 100).padStart(2, "0")}`;
}

export function sumCents(values: Cents[]): Cents {
  let total = 0;
  for (const v of values) {
    total += v;
    if (!Number.isSafeInteger(total)) throw new RangeError("amount too large");
  }
  return total;
}

// A rate as typed or answered ("31.255", up to six decimals) in millionths.
export function parseRate(text: string | number): bigint | null {
  const m = /^(\d*)(?:\.(\d{0,6})\d*)?$/.exec(String(typeof text === "number" ? text.toFixed(6) : text).trim().replace(/,/g, ""));
  if (!m || (m[1] === "" && !m[2])) return null;
  return BigInt(m[1] || "0") * 1000000n + BigInt((m[2] ?? "").padEnd(6, "0"));
}

// A foreign amount in base-currency cents: amount ÷ units × rate, rounded
// half away from zero, in whole numbers throughout.
export function convertCents(foreign: Cents, rate: bigint, units = 1): Cents {
  const num = BigInt(foreign) * rate;
  const den = BigInt(units) * 1000000n;
  let q = num / den;
  const r = num % den;
  if (2n * (r < 0n ? -r : r) >= den) q += num < 0n ? -1n : 1n;
  return Number(q);
}

export function rateText(rate: bigint): string {
  const s = rate.toString().padStart(7, "0");
  return `${s.slice(0, -6)}.${s.slice(-6)}`.replace(/\.?0+$/, "");
}
