import { test } from "node:test";
import assert from "node:assert/strict";
import { blocker, totals, toItems } from "../../.unit-build/voucher.mjs";

const line = (acCode, dr, cr, description = "") => ({ acCode, dr, cr, description });

test("the running difference is exact in cents", () => {
  const lines = [line("1000", "0.10", ""), line("1000", "0.20", ""), line("4000", "", "0.30")];
  assert.deepEqual(totals(lines), { dr: 30, cr: 30, difference: 0, badLines: [] });
  assert.equal(totals([line("1000", "100", ""), line("4000", "", "99.99")]).difference, 1);
});

test("why a voucher cannot be saved yet", () => {
  const cases = [
    [[line("", "", "")], "needLines"],
    [[line("1000", "100", ""), line("4000", "", "90")], "outOfBalance"],
    [[line("1000", "1O0", ""), line("4000", "", "100")], "badAmount"],
    [[line("1000", "-5", ""), line("4000", "", "-5")], "badAmount"],
    [[line("", "100", ""), line("4000", "", "100")], "needAccount"],
    [[line("1000", "0", ""), line("4000", "", "0")], "needLines"],
    [[line("1000", "100", ""), line("4000", "", "100"), line("", "", "")], ""],
  ];
  for (const [lines, why] of cases) assert.equal(blocker(lines), why, JSON.stringify(lines));
});

test("items carry decimal text, upper-case codes and no blank lines", () => {
  const items = toItems([line(" 1000a ", "1,250.5", "", "Cash sale"), line("", "", ""), line("4000", "", "1250.50")]);
  assert.deepEqual(items, [
    { acCode: "1000A", description1: "Cash sale", dr: "1250.50", cr: "0.00" },
    { acCode: "4000", description1: "", dr: "0.00", cr: "1250.50" },
  ]);
});

test("a foreign-currency line counts at its rate and carries both amounts", () => {
  const usd = { acCode: "1100", description: "USD receipt", dr: "100", cr: "", ccyCode: "usd", exRate: "31.255", base: 1 };
  const lines = [usd, line("4000", "", "3125.50")];
  assert.equal(totals(lines).difference, 0);
  assert.deepEqual(toItems(lines)[0], { acCode: "1100", description1: "USD receipt", dr: "3125.50", cr: "0.00",
    ccyCode: "USD", exRate: "31.255", base: 1, fdr: "100.00", fcr: "0.00" });
  assert.equal(blocker([{ ...usd, exRate: "" }, line("4000", "", "3125.50")]), "badAmount");
});
