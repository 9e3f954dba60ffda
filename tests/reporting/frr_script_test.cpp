// The report script's sandbox and the .sdt lines it produces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/error.h"
#include "reporting/frr.h"
#include "reporting/script_engine.h"

namespace {

using process::Date;
using process::Value;
using reporting::ScriptEntry;
using reporting::ScriptLimits;
using reporting::ScriptSandbox;

// Runs FRRFill of `source` with the given arguments and answers the .sdt text.
std::string fill(const std::string& source, const std::vector<Value>& args = {},
                 ScriptLimits limits = ScriptLimits{}) {
  // A compile failure is returned as text starting "compile: ", so it shows up in the compared
  // result. run executes the top level of the chunk, which defines FRRFill, before the call passes
  // the value map followed by args.
  ScriptSandbox sandbox(limits);
  std::string message;
  if (!sandbox.compile(source, "FRR.hb", message)) return "compile: " + message;
  sandbox.run();
  return reporting::sdtText(sandbox.callWithValueMap("FRRFill", args));
}

// The error a script ends with ("" when it ends well).
std::string failure(const std::string& source, ScriptLimits limits = ScriptLimits{}) {
  // Compile failures come back as text, not as exceptions, so only run or call errors reach the
  // catch. These must come from the SCRIPT subsystem.
  try {
    fill(source, {}, limits);
    return "";
  } catch (const process::Error& e) {
    EXPECT_EQ(e.subsystem(), "SCRIPT");
    return e.description();
  }
}

// Each entry becomes NAME=value|kind with CRLF. Numbers are divided by 1000 and rounded half away
// from zero: 1234567.89 gives 1235, -1500 gives -2, ±499 give 0 with no sign and 500 gives 1.
// Dates print as DDMMYYYY, and text loses its CR and LF.
TEST(SdtLines, NumbersInThousandsDatesAsDayMonthYearAndTheRestAsText) {
  struct Case {
    Value value;
    std::string line;
  } cases[] = {
      {Value::number(1234567.89, 2), "X=1235|N"},
      {Value::number(-1500, 0), "X=-2|N"},
      {Value::number(499, 0), "X=0|N"},
      {Value::number(-499, 0), "X=0|N"},
      {Value::number(500, 0), "X=1|N"},
      {Value::date(Date{2024, 12, 31}), "X=31122024|D"},
      {Value::date(Date{2025, 1, 2}), "X=02012025|D"},
      {Value("Acme Ltd"), "X=Acme Ltd|T"},
      {Value("two\r\nlines"), "X=twolines|T"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reporting::sdtText({ScriptEntry{"X", c.value}}), c.line + "\r\n") << c.line;
  EXPECT_EQ(reporting::FRRDATE(Date{2024, 3, 5}), "05032024");
}

// Entries keep the order their key was first stored: reassigning REV1 keeps its place, nil removes
// GONE and key 7 prints as "7". pairs sees five entries, so COUNT is 5000, printed as 5. date
// takes y, m, d or ISO text, and tostring of a date gives YYYY-MM-DD.
TEST(FrrScript, ValuesComeOutInTheOrderFirstStored) {
  std::string sdt = fill(R"(
    function FRRFill(v, cur, prev)
      v.REV1 = 1234567.89
      v["DT"] = date(2024, 12, 31)
      v.NAME = "Acme"
      v.GONE = 1
      v.REV1 = 2000             -- keeps its place
      v.GONE = nil              -- removed
      v.ISO = date("2024-02-29")
      v[7] = true
      local n = 0
      for k, x in pairs(v) do n = n + 1 end
      v.COUNT = n * 1000 + #v * 0
      v.DAY = tostring(v.DT)
    end)");
  EXPECT_EQ(sdt,
            "REV1=2|N\r\nDT=31122024|D\r\nNAME=Acme|T\r\nISO=29022024|D\r\n7=true|T\r\nCOUNT=5|N\r\n"
            "DAY=2024-12-31|T\r\n");
}

// The first argument arrives as nested tables: the list is 1-based with # giving 2, and booleans
// stay booleans. 1500.5 * 1000 prints as 1501, and the empty Value passed second arrives as nil.
TEST(FrrScript, ArgumentsArriveAsTables) {
  Value current = Value::map();
  Value data = Value::map();
  Value cash = Value::map();
  cash.set("cf", Value::number(1500.5, 2));
  cash.set("isGeneral", Value::boolean(false));
  data.set("1100", cash);
  current.set("data", data);
  current.set("currencies", Value::list({Value("USD"), Value("EUR")}));
  current.set("to", Value("2024-03-31"));
  std::string sdt = fill(R"(
    function FRRFill(v, cur, prev)
      v.CASH = cur.data["1100"].cf * 1000
      v.GEN = tostring(cur.data["1100"].isGeneral)
      v.CCY = cur.currencies[2] .. #cur.currencies
      v.TO = date(cur.to)
      v.PREV = prev == nil and "none" or "some"
    end)",
                         {current, Value()});
  EXPECT_EQ(sdt, "CASH=1501|N\r\nGEN=false|T\r\nCCY=EUR2|T\r\nTO=31032024|D\r\nPREV=none|T\r\n");
}

// File, process, module, collector, debug and bytecode access, metatables of the value map and
// print must each raise an error when FRRFill runs.
TEST(FrrScript, ScriptsCannotReachFilesProgramsOrTheEngine) {
  const char* refused[] = {
      "io.open('/etc/passwd')",
      "os.execute('touch /tmp/corvane-script-ran')",
      "require('io')",
      "dofile('/etc/passwd')",
      "loadfile('/etc/passwd')",
      "collectgarbage('stop')",
      "debug.getinfo(1)",
      "string.dump(FRRFill)",
      "load('\\27Lua')()",
      "getmetatable(v).__index = nil",
      "setmetatable(v, {})",
      "print('hello')",
  };
  for (const char* statement : refused) {
    std::string message = failure(std::string("function FRRFill(v) ") + statement + " end");
    EXPECT_FALSE(message.empty()) << statement;
  }
  // Text chunks may still be loaded and run.
  EXPECT_EQ(fill("function FRRFill(v) v.X = load('return 2000')() end"), "X=2|N\r\n");
}

// Small limits of 200000 instructions and 4 MiB (4 << 20) stop runaways quickly. pcall cannot
// swallow the stop, and a loop at the top level is stopped during run. Stored values are checked
// after the call, so a table, an infinite number, 2023-02-29 or a date whose month was later set
// to 13 each fail with a message naming the entry.
TEST(FrrScript, RunawayScriptsAreStoppedWithAnError) {
  ScriptLimits small;
  small.max_instructions = 200000;
  small.max_memory = 4 << 20;
  struct Case {
    const char* what;
    std::string source;
    const char* message;
  } cases[] = {
      {"endless loop", "function FRRFill(v) while true do end end", "instructions"},
      {"loop that catches the stop", "function FRRFill(v) while true do pcall(function() while true do end end) end end",
       "instructions"},
      {"endless loop while loading", "while true do end", "instructions"},
      {"table growing without end", "function FRRFill(v) local t = {} local i = 0 while true do i = i + 1 t[i] = string.rep('x', 10000) .. i end end",
       "memory"},
      {"one huge string", "function FRRFill(v) v.X = string.rep('x', 1 << 30) end", "memory"},
      {"raised error", "function FRRFill(v) error('no figures for REV1') end", "FRR.hb:1: no figures for REV1"},
      {"error with a table", "function FRRFill(v) error({}) end", "table value"},
      {"table stored as a value", "function FRRFill(v) v.T = {} end", "The value of T is a table"},
      {"endless number", "function FRRFill(v) v.INF = 1/0 end", "not a finite number"},
      {"invalid date", "function FRRFill(v) v.D = date(2023, 2, 29) end", "not a valid date"},
      {"date changed into nonsense", "function FRRFill(v) local d = date(2024,1,1) d.month = 13 v.D = d end",
       "The value of D is not a valid date"},
  };
  for (const Case& c : cases) {
    std::string message = failure(c.source, small);
    EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
  }
}

// A syntax error makes compile return false with a message naming the chunk, and a binary chunk is
// refused. After run, hasFunction tells the caller whether FRRFill exists before it is called.
TEST(FrrScript, SyntaxErrorsAndMissingFunctionsAreReportedToTheCaller) {
  ScriptSandbox sandbox{ScriptLimits{}};
  std::string message;
  EXPECT_FALSE(sandbox.compile("function FRRFill(v", "FRR.hb", message));
  EXPECT_NE(message.find("FRR.hb"), std::string::npos) << message;
  EXPECT_FALSE(sandbox.compile("\x1bLua binary", "FRR.hb", message));
  ASSERT_TRUE(sandbox.compile("function Other() end", "FRR.hb", message));
  sandbox.run();
  EXPECT_FALSE(sandbox.hasFunction("FRRFill"));
  EXPECT_TRUE(sandbox.hasFunction("Other"));
}

}  // namespace
