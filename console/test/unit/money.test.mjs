import { test } from "node:test";
import assert from "node:assert/strict";
import { centsFromNumber, convertCents, formatCents, parseAmount, parseRate, rateText, sumCents, toDecimalText } from "../../.unit-build/money.mjs";

test("typed amounts read as whole cents", () => {
  const cases = [
    ["", 0], ["0", 0], ["12", 1200], ["12.3", 1230], ["12.34", 1234], ["1,234.56", 123456],
    [".5", 50], ["5.", 500], ["-7.25", -725], ["(7.25)", -725], ["+3", 300],
    ["0.005", 1], ["0.004", 0], ["-0.005", -1], ["2.675", 268], ["1.999", 200],
    ["abc", null], ["1.2.3", null], ["-", null], [".", null], ["1e3", null], ["12 34", null],
  ];
  for (const [text, cents] of cases) assert.equal(parseAmount(text), cents, JSON.stringify(text));
});

test("numbers in answers become cents through their decimal text", () => {
  const cases = [[0.1, 10], [0.3, 30], [1234.5, 123450], [-0.07, -7], [1.5e3, 150000], [5e-7, 0], [null, 0], ["12.50", 1250]];
  for (const [n, cents] of cases) assert.equal(centsFromNumber(n), cents, String(n));
  // The sum a float would get wrong is exact in cents.
  assert.equal(sumCents([0.1, 0.2].map(centsFromNumber)), centsFromNumber(0.3));
  // Beyond exact whole cents an amount is refused, not shown wrong.
  assert.throws(() => centsFromNumber(1e21), RangeError);
});

test("cents are written for people and for the API", () => {
  const cases = [[0, "0.00", "0.00"], [5, "0.05", "0.05"], [-5, "-0.05", "-0.05"], [123456789, "1,234,567.89", "1234567.89"], [-100000, "-1,000.00", "-1000.00"]];
  for (const [c, shown, sent] of cases) {
    assert.equal(formatCents(c), shown);
    assert.equal(toDecimalText(c), sent);
    assert.equal(parseAmount(shown), c);
  }
  assert.equal(formatCents(0, true), "");
});

test("a sum beyond exact whole numbers is refused rather than rounded", () => {
  assert.throws(() => sumCents([Number.MAX_SAFE_INTEGER, 1]), RangeError);
});

test("foreign amounts convert to base cents in whole numbers", () => {
  const cases = [
    // foreign cents, rate text, units, base cents
    [10000, "31.255", 1, 312550], [1, "31.255", 1, 31], [2, "0.25", 1, 1], [-2, "0.25", 1, -1],
    [1000000, "0.2215", 100, 2215], [333, "1", 1, 333], [12345, "1.000001", 1, 12345],
  ];
  for (const [f, rate, units, base] of cases) assert.equal(convertCents(f, parseRate(rate), units), base, `${f} at ${rate}/${units}`);
  assert.equal(parseRate("abc"), null);
  assert.equal(parseRate(31.255), 31255000n);
  assert.equal(rateText(31255000n), "31.255");
  assert.equal(rateText(1000000n), "1");
});
