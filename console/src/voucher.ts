// The lines of a voucher being entered and their running difference. A line
// in a foreign currency is typed in that currency; its base amount follows
// from the rate.
import { Cents, convertCents, parseAmount, parseRate, rateText, sumCents, toDecimalText } from "./money";

export interface EntryLine {
  acCode: string;
  description: string;
  dr: string; // as typed, in the line's currency
  cr: string;
  ccyCode?: string; // blank: the base currency
  exRate?: string; // base-currency value of `base` units
  base?: number;
}

export interface Totals {
  dr: Cents; // base currency
  cr: Cents;
  difference: Cents; // debit minus credit; zero before saving
  badLines: number[]; // indexes of lines whose amounts or rates are not numbers
}

const foreign = (l: EntryLine) => !!l.ccyCode?.trim();

// The line's base amounts, or null when something typed is not a number.
export function baseAmounts(l: EntryLine): [Cents, Cents] | null {
  const d = parseAmount(l.dr), c = parseAmount(l.cr);
  if (d === null || c === null || d < 0 || c < 0) return null;
  if (!foreign(l)) return [d, c];
  const rate = parseRate(l.exRate ?? "");
  if (rate === null || rate === 0n) return null;
  return [convertCents(d, rate, l.base || 1), convertCents(c, rate, l.base || 1)];
}

export function totals(lines: EntryLine[]): Totals {
  const dr: Cents[] = [], cr: Cents[] = [], bad: number[] = [];
  lines.forEach((l, i) => {
    const b = baseAmounts(l);
    if (!b) { bad.push(i); return; }
    dr.push(b[0]); cr.push(b[1]);
  });
  const tdr = sumCents(dr), tcr = sumCents(cr);
  return { dr: tdr, cr: tcr, difference: tdr - tcr, badLines: bad };
}

export function isBlank(l: EntryLine): boolean {
  return !l.acCode.trim() && !l.description.trim() && !l.dr.trim() && !l.cr.trim();
}

// Why the voucher cannot be saved yet, as a key of the strings table, or "".
export function blocker(lines: EntryLine[]): string {
  const used = lines.filter((l) => !isBlank(l));
  if (used.length === 0) return "needLines";
  const t = totals(used);
  if (t.badLines.length) return "badAmount";
  if (used.some((l) => !l.acCode.trim())) return "needAccount";
  if (t.dr === 0 && t.cr === 0) return "needLines";
  if (t.difference !== 0) return "outOfBalance";
  return "";
}

// The items of a voucher request: amounts as decimal text, blank lines dropped.
export function toItems(lines: EntryLine[]) {
  return lines.filter((l) => !isBlank(l)).map((l) => {
    const [dr, cr] = baseAmounts(l) ?? [0, 0];
    const item: Record<string, string | number> = {
      acCode: l.acCode.trim().toUpperCase(), description1: l.description, dr: toDecimalText(dr), cr: toDecimalText(cr),
    };
    if (foreign(l)) {
      Object.assign(item, { ccyCode: l.ccyCode!.trim().toUpperCase(), exRate: rateText(parseRate(l.exRate ?? "") ?? 0n),
        base: l.base || 1, fdr: toDecimalText(parseAmount(l.dr) ?? 0), fcr: toDecimalText(parseAmount(l.cr) ?? 0) });
    }
    return item;
  });
}
