// Report scripts run in a process of their own, which ends at the script's
// time limit whatever the script calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/error.h"
#include "reporting/frr.h"
#include "reporting/script_host.h"
#include "support/deadline.h"

namespace {

using process::Date;
using process::Value;
using reporting::ScriptFill;
using reporting::ScriptLimits;

// Holds what one host run left: the outcome and lines when it filled, otherwise the error's code
// and description.
struct Answer {
  ScriptFill::Outcome outcome = ScriptFill::Outcome::kFilled;
  std::string sdt;      // the value map's lines
  int code = 0;         // the "SCRIPT" error's code, 0 when none
  std::string message;  // and its description
};

// Allows 1,000,000 instructions, 64 MiB (64 << 20) and 2 seconds. The seconds limit covers work
// the other counters miss, such as one long library call or collector work.
ScriptLimits tight() {
  ScriptLimits l;
  l.max_instructions = 1'000'000;
  l.max_memory = 64ull << 20;
  l.max_seconds = 2;
  return l;
}

// Runs FRRFill of the script in a host; the test program ends if that takes
// far longer than the time limit.
Answer fill(const std::string& what, const std::string& source, const std::vector<Value>& args = {},
            ScriptLimits limits = tight()) {
  // The host program is set before every run. The deadline is max_seconds + 20, so 22 seconds with
  // tight().
  reporting::setScriptHostProgram(CORVANE_BINARY);
  Answer a;
  testsupport::runWithDeadline(what, static_cast<int>(limits.max_seconds) + 20, [&] {
    try {
      ScriptFill f = reporting::runScriptFill(source, "FRR.hb", "FRRFill", args, limits);
      a.outcome = f.outcome;
      a.sdt = reporting::sdtText(f.entries);
    } catch (const process::Error& e) {
      EXPECT_EQ(e.subsystem(), "SCRIPT") << what;
      a.code = e.subCode();
      a.message = e.description();
    }
  });
  return a;
}

// One backtracking find, or finalizers looping during collection, end with kScriptTimeLimit and no
// lines. Finalizers that loop or allocate only when the state is closed do not spoil the answer:
// FRRFill's lines still arrive with no error.
TEST(ScriptHost, RunawayScriptsEndAtTheirTimeLimitWhateverTheyCall) {
  struct Case {
    const char* what;
    std::string source;
    int code;         // the error expected, 0 for none
    const char* sdt;  // the lines expected when there is no error
  } cases[] = {
      {"pattern search that backtracks inside one call",
       "function FRRFill(v) v.X = string.rep('a', 800):find('.-.-.-b') end", reporting::kScriptTimeLimit, ""},
      {"finalizers that loop while the script runs",
       "function FRRFill(v) for i = 1, 1e7 do setmetatable({}, {__gc = function() while true do end end}) end end",
       reporting::kScriptTimeLimit, ""},
      {"finalizer that loops when the script's state is closed",
       "setmetatable({}, {__gc = function() while true do end end}) function FRRFill(v) v.A = 1000 end", 0,
       "A=1|N\r\n"},
      {"finalizer that allocates without end when the state is closed",
       "setmetatable({}, {__gc = function() local t = {} for i = 1, 1e9 do t[i] = string.rep('x', 4096) .. i end "
       "end}) function FRRFill(v) v.A = 2000 end",
       0, "A=2|N\r\n"},
  };
  for (const Case& c : cases) {
    Answer a = fill(c.what, c.source);
    EXPECT_EQ(a.code, c.code) << c.what << ": " << a.message;
    EXPECT_EQ(a.sdt, c.sdt) << c.what;
  }
}

// The name is 10 bytes: "Caf", a two-byte é, a blank, CR, LF, a NUL and x. So NAME=10 shows
// nothing is cut at the NUL on the way. The nil in the middle of the list survives, and dates and
// booleans keep their kind.
TEST(ScriptHost, ValuesArgumentsAndErrorsCrossToTheHostAndBack) {
  Value current = Value::map();
  Value cash = Value::map();
  cash.set("cf", Value::number(1500.5, 2));
  cash.set("opened", Value::date(Date{2024, 2, 29}));
  cash.set("flag", Value::boolean(true));
  cash.set("name", Value::text(std::string("Caf\xC3\xA9 \r\n", 8) + std::string(1, '\0') + "x"));
  current.set("data", Value::map());
  current.get("data").asMap().set("1100", cash);
  current.set("list", Value::list({Value::integer(-7), Value(), Value("b")}));
  Answer a = fill("values", R"(
    function FRRFill(v, cur, prev)
      local c = cur.data["1100"]
      v.CF = c.cf * 1000
      v.OPENED = c.opened
      v.FLAG = c.flag
      v.NAME = #c.name * 1000
      v.LIST = cur.list[1] .. tostring(cur.list[2]) .. cur.list[3]
      v.PREV = prev == nil and "none" or "some"
      v.DAY = date(2024, 12, 31)
    end)",
                  {current, Value()});
  EXPECT_EQ(a.code, 0) << a.message;
  EXPECT_EQ(a.sdt, "CF=1501|N\r\nOPENED=29022024|D\r\nFLAG=true|T\r\nNAME=10|N\r\nLIST=-7nilb|T\r\nPREV=none|T\r\n"
                   "DAY=31122024|D\r\n");

  // A syntax error or a missing FRRFill comes back as an outcome, not an error. Each limit and
  // script error has its own code, and an error at load time counts as kScriptFailed.
  EXPECT_EQ(fill("syntax error", "function FRRFill(v").outcome, ScriptFill::Outcome::kNotCompiled);
  EXPECT_EQ(fill("no function", "x = 1").outcome, ScriptFill::Outcome::kNoFunction);
  struct Case {
    const char* source;
    int code;
    const char* message;
  } errors[] = {
      {"function FRRFill(v) error('no figures') end", reporting::kScriptFailed, "FRR.hb:1: no figures"},
      {"function FRRFill(v) while true do end end", reporting::kScriptInstructionLimit, "1000000 instructions"},
      {"function FRRFill(v) v.X = string.rep('x', 1 << 30) end", reporting::kScriptMemoryLimit, "memory"},
      {"error('while loading')", reporting::kScriptFailed, "while loading"},
  };
  for (const Case& c : errors) {
    Answer e = fill(c.source, c.source);
    EXPECT_EQ(e.code, c.code) << c.source;
    EXPECT_NE(e.message.find(c.message), std::string::npos) << c.source << ": " << e.message;
  }
}

}  // namespace
