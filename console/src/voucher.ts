// The lines of a voucher being entered and their running difference.
import { Cents, parseAmount, sumCents, toDecimalText } from "./money";

export interface EntryLine {
  acCode: string;
  description: string;
  dr: string; // as typed
  cr: string;
}

export interface Totals {
  dr: Cents;
  cr: Cents;
  difference: Cents; // debit minus credit; zero before saving
  badLines: number[]; // indexes of lines whose amounts are not amounts
}

export function totals(lines: EntryLine[]): Totals {
  const dr: Cents[] = [], cr: Cents[] = [], bad: number[] = [];
  lines.forEach((l, i) => {
    const d = parseAmount(l.dr), c = parseAmount(l.cr);
    if (d === null || c === null || d < 0 || c < 0) { bad.push(i); return; }
    dr.push(d); cr.push(c);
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
  return lines.filter((l) => !isBlank(l)).map((l) => ({
    acCode: l.acCode.trim().toUpperCase(),
    description1: l.description,
    dr: toDecimalText(parseAmount(l.dr) ?? 0),
    cr: toDecimalText(parseAmount(l.cr) ?? 0),
  }));
}
