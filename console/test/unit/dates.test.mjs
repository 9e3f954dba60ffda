import { test } from "node:test";
import assert from "node:assert/strict";
import { addDays, endOfMonth, formatStamp, isEmptyDate, isLocked, isValidDate, today, yearEndFrom } from "../../.unit-build/dates.mjs";

test("calendar dates are checked day by day", () => {
  const cases = [["2024-02-29", true], ["2023-02-29", false], ["1900-02-29", false], ["2000-02-29", true],
    ["2024-04-31", false], ["2024-12-31", true], ["2024-13-01", false], ["2024-1-01", false], ["", false], ["    -  -  ", false]];
  for (const [d, ok] of cases) assert.equal(isValidDate(d), ok, d);
});

test("month and year ends, and day arithmetic across them", () => {
  assert.equal(endOfMonth("2024-02-10"), "2024-02-29");
  assert.equal(endOfMonth("2023-02-10"), "2023-02-28");
  assert.equal(addDays("2024-12-31", 1), "2025-01-01");
  assert.equal(addDays("2024-03-01", -1), "2024-02-29");
  const years = [["2024-01-01", "2024-12-31"], ["2024-07-01", "2025-06-30"], ["2024-02-29", "2025-02-27"], ["2023-03-01", "2024-02-29"]];
  for (const [start, end] of years) assert.equal(yearEndFrom(start), end, start);
});

test("the server's empty date and the lock date", () => {
  assert.ok(isEmptyDate("    -  -  "));
  assert.ok(isEmptyDate(""));
  assert.ok(!isEmptyDate("2024-06-30"));
  assert.ok(isLocked("2024-06-30", "2024-06-30"));
  assert.ok(isLocked("2024-01-01", "2024-06-30"));
  assert.ok(!isLocked("2024-07-01", "2024-06-30"));
  assert.ok(!isLocked("2024-01-01", "    -  -  "));
});

test("today is the local calendar day; task stamps are shown as date and time", () => {
  assert.equal(today(new Date(2024, 0, 5, 23, 59)), "2024-01-05");
  assert.equal(formatStamp("20240105143009042"), "2024-01-05 14:30:09");
  assert.equal(formatStamp(null), "");
});
