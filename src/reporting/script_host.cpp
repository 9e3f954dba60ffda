/*
 * Runs a report script in a child process and brings back what it stored. runScriptFill encodes
 * the budgets, source, chunk name, function name and arguments with Writer and starts the host
 * program (this executable unless a test set another) with kScriptHostOption under time, memory
 * and output limits. It then decodes the reply with Reader. In the child, runScriptHost reads the
 * request, and answer() drives compile, run, hasFunction and callWithValueMap in that order before
 * writing one tagged reply. A process::Error raised in the child comes back as its sub-code and
 * description and is raised again in the parent.
 */
#include "reporting/script_host.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/process_launch.h"
#include "process/error.h"
#include "process/stop.h"

namespace reporting {

namespace {

using process::Value;

// The request and the answer travel as tagged bytes: lengths and counts as
// 4-byte little-endian integers, numbers as their 8 bytes and decimals, so
// every value (a date, a number's decimals, text with any byte) arrives as it
// was.
constexpr char kRequestMark[4] = {'C', 'S', 'H', '1'};
// The first byte of every non-empty reply, telling how the rest is laid out.
enum class Answer : char { kFilled = 'F', kNotCompiled = 'C', kNoFunction = 'N', kError = 'E' };

class Writer {
 public:
  void raw(const void* p, size_t n) { out_.append(static_cast<const char*>(p), n); }
  void u8(uint8_t v) { out_ += static_cast<char>(v); }
  void u32(uint32_t v) {
    // Byte i holds bits 8i to 8i+7, so 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  void u64(uint64_t v) {
    // The low half is written first, matching Reader::u64.
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
  }
  void text(std::string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    out_.append(s);
  }
  void value(const Value& v);
  std::string& bytes() { return out_; }

 private:
  std::string out_;
};

// Each value starts with a one-byte tag. A number keeps its exact double bit pattern and its
// decimals. Lists and maps give a count, then their items; map keys are written in the map's
// iteration order, and null members are written as '0'.
void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: u8('0'); break;
    case Value::Kind::Bool: u8(v.asBool() ? 'T' : 'F'); break;
    case Value::Kind::Number: {
      u8('n');
      uint64_t bits;
      std::memcpy(&bits, &v.asNumber().value, sizeof bits);
      u64(bits);
      u32(static_cast<uint32_t>(v.asNumber().decimals));
      break;
    }
    case Value::Kind::Text: u8('t'); text(v.asText()); break;
    case Value::Kind::Date: {
      process::Date d = v.asDate();
      u8('d');
      u32(static_cast<uint32_t>(d.year));
      u32(static_cast<uint32_t>(d.month));
      u32(static_cast<uint32_t>(d.day));
      break;
    }
    // The script sees a date-time as its display text.
    case Value::Kind::DateTime: u8('t'); text(v.asDateTime().toDisplay()); break;
    case Value::Kind::List:
      u8('l');
      u32(static_cast<uint32_t>(v.asList().size()));
      for (const Value& item : v.asList()) value(item);
      break;
    case Value::Kind::Map:
      u8('m');
      u32(static_cast<uint32_t>(v.asMap().size()));
      for (const auto& [key, item] : v.asMap()) {
        text(key);
        value(item);
      }
      break;
  }
}

// Reads what Writer wrote; any damage (a short or inconsistent message)
// raises BadMessage.
struct BadMessage {};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool atEnd() const { return pos_ == in_.size(); }
  uint8_t u8() {
    need(1);
    return static_cast<uint8_t>(in_[pos_++]);
  }
  uint32_t u32() {
    need(4);
    uint32_t v = 0;
    // Reads the four bytes from the highest down to the lowest, which reverses Writer::u32.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in_[pos_ + i]);
    pos_ += 4;
    return v;
  }
  uint64_t u64() {
    // The low word is read in its own statement because the order in which operands are evaluated
    // is unspecified. Both reads inside one expression could swap the halves.
    uint64_t low = u32();
    return low | (static_cast<uint64_t>(u32()) << 32);
  }
  std::string text() {
    uint32_t n = u32();
    need(n);
    std::string s(in_.substr(pos_, n));
    pos_ += n;
    return s;
  }
  Value value(int depth = 0);
  std::string_view raw(size_t n) {
    need(n);
    std::string_view v = in_.substr(pos_, n);
    pos_ += n;
    return v;
  }

 private:
  void need(size_t n) const {
    // The comparison uses the bytes remaining, so a huge length from a damaged message cannot
    // overflow pos_ + n.
    if (in_.size() - pos_ < n) throw BadMessage{};
  }
  std::string_view in_;
  size_t pos_ = 0;
};

Value Reader::value(int depth) {
  // Nesting deeper than 200 levels counts as damage, which bounds the recursion.
  if (depth > 200) throw BadMessage{};
  switch (u8()) {
    case '0': return Value::null();
    case 'T': return Value::boolean(true);
    case 'F': return Value::boolean(false);
    case 'n': {
      uint64_t bits = u64();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return Value::number(d, static_cast<int>(u32()));
    }
    case 't': return Value::text(text());
    case 'd': {
      int y = static_cast<int>(u32()), m = static_cast<int>(u32()), d = static_cast<int>(u32());
      return Value::date(process::Date{y, m, d});
    }
    case 'l': {
      uint32_t n = u32();
      Value list = Value::list();
      for (uint32_t i = 0; i < n; ++i) list.asList().items.push_back(value(depth + 1));
      return list;
    }
    case 'm': {
      uint32_t n = u32();
      Value map = Value::map();
      for (uint32_t i = 0; i < n; ++i) {
        std::string key = text();
        map.asMap().set(key, value(depth + 1));
      }
      return map;
    }
    default: throw BadMessage{};
  }
}

// A test may change the program while other threads start hosts, hence the lock.
std::mutex g_program_mutex;  // guards g_program
std::string g_program;       // the host program named by a test; "" for this executable

std::string hostProgram() {
  std::lock_guard lock(g_program_mutex);
  // An empty g_program means the host runs as this executable.
  return g_program.empty() ? platform::ownExecutablePath() : g_program;
}

[[noreturn]] void raiseScript(int code, const std::string& description) {
  throw process::Error(process::kSubsystemScript, code, description);
}

// Runs the request in this process (the host) and answers the reply.
std::string answer(std::string_view request) {
  Writer out;
  try {
    Reader in(request);
    // A reply that does not start with the mark is treated as damage and gets an empty reply.
    if (in.raw(sizeof kRequestMark) != std::string_view(kRequestMark, sizeof kRequestMark)) throw BadMessage{};
    ScriptLimits limits;
    limits.max_instructions = in.u64();
    limits.max_memory = in.u64();
    std::string source = in.text(), chunk = in.text(), function = in.text();
    std::vector<Value> args;
    // The argument count comes from the message; a message shorter than it claims throws
    // BadMessage from the reads.
    for (uint32_t n = in.u32(); args.size() < n;) args.push_back(in.value());
    // Trailing bytes make the whole request damaged.
    if (!in.atEnd()) throw BadMessage{};

    // Never deleted: closing the state would run the script's finalizers
    // after its budgets are off. The host ends right after its answer.
    ScriptSandbox& sandbox = *new ScriptSandbox(limits);
    std::string message;
    if (!sandbox.compile(source, chunk, message)) {
      out.u8(static_cast<uint8_t>(Answer::kNotCompiled));
      out.text(message);
      return out.bytes();
    }
    // Failures from run or callWithValueMap arrive as process::Error and are turned into an kError
    // reply below.
    sandbox.run();
    if (!sandbox.hasFunction(function)) {
      out.u8(static_cast<uint8_t>(Answer::kNoFunction));
      return out.bytes();
    }
    std::vector<ScriptEntry> entries = sandbox.callWithValueMap(function, args);
    out.u8(static_cast<uint8_t>(Answer::kFilled));
    out.u32(static_cast<uint32_t>(entries.size()));
    for (const ScriptEntry& e : entries) {
      out.text(e.name);
      out.value(e.value);
    }
    return std::move(out.bytes());
  } catch (const process::Error& e) {
    Writer err;
    err.u8(static_cast<uint8_t>(Answer::kError));
    // The sub-code keeps SCRIPT codes such as the instruction and memory limits distinct across
    // the process boundary.
    err.u32(static_cast<uint32_t>(e.subCode()));
    err.text(e.description());
    return std::move(err.bytes());
  } catch (const BadMessage&) {
    // An empty reply makes runScriptHost exit with status 2.
    return "";
  }
}

}  // namespace

ScriptFill runScriptFill(std::string_view source, const std::string& chunk_name, const std::string& function,
                         const std::vector<Value>& args, const ScriptLimits& limits) {
  Writer request;
  request.raw(kRequestMark, sizeof kRequestMark);
  request.u64(limits.max_instructions);
  request.u64(limits.max_memory);
  request.text(source);
  request.text(chunk_name);
  request.text(function);
  request.u32(static_cast<uint32_t>(args.size()));
  for (const Value& a : args) request.value(a);

  platform::IsolationLimits bounds;
  // Seconds are capped at one day before the conversion to milliseconds, so 10 seconds becomes
  // 10000.
  bounds.time_ms = static_cast<long>(std::min<uint64_t>(limits.max_seconds, 86400) * 1000);
  // The script's own budget, plus room for the program itself and for the
  // arguments, which the host holds as values and again as script tables.
  bounds.memory_bytes = limits.max_memory + 16 * request.bytes().size() + (256ull << 20);
  // The reply carries the entries the script stored; one MiB above its memory budget is allowed
  // for the encoding.
  bounds.max_output = limits.max_memory + (1u << 20);
  platform::IsolatedRun run = platform::runIsolated(hostProgram(), {kScriptHostOption}, request.bytes(), bounds,
                                                    [] { return !process::stopRequested(); });
  // Start failure, timeout and stop are checked before the exit code, so each gets its own error
  // code instead of "ended abnormally".
  if (!run.started)
    raiseScript(kScriptFailed, "The script engine cannot be started (system error " + std::to_string(run.osError) + ")");
  if (run.timedOut)
    raiseScript(kScriptTimeLimit,
                "Script stopped after its time limit of " + std::to_string(limits.max_seconds) + " seconds");
  if (run.stopped) raiseScript(kScriptStopped, "Script stopped: the server is stopping");
  ScriptFill fill;
  try {
    // A non-zero exit or cut-off output is handled like a damaged reply.
    if (run.exitCode != 0 || run.tooMuchOutput) throw BadMessage{};
    Reader in(run.output);
    switch (static_cast<Answer>(in.u8())) {
      case Answer::kNotCompiled: fill.outcome = ScriptFill::Outcome::kNotCompiled; return fill;
      case Answer::kNoFunction: fill.outcome = ScriptFill::Outcome::kNoFunction; return fill;
      case Answer::kError: {
        int code = static_cast<int>(in.u32());
        // The child's sub-code is raised again unchanged, so limit errors keep their codes in the
        // parent.
        raiseScript(code, in.text());
      }
      case Answer::kFilled: break;
      default: throw BadMessage{};
    }
    uint32_t n = in.u32();
    for (uint32_t i = 0; i < n; ++i) {
      std::string name = in.text();
      fill.entries.push_back({name, in.value()});
    }
    // Bytes left after the last entry make the reply damaged.
    if (!in.atEnd()) throw BadMessage{};
  } catch (const BadMessage&) {
    // Killed by the system (its memory limit) or otherwise ended without
    // a whole answer.
    raiseScript(kScriptFailed, "The script ended abnormally (exit status " + std::to_string(run.exitCode) + ")");
  }
  return fill;
}

void setScriptHostProgram(const std::string& path) {
  std::lock_guard lock(g_program_mutex);
  g_program = path;
}

int runScriptHost() {
  // The exit status is 0 only when a non-empty reply was written; otherwise it is 2, which the
  // parent reports as an abnormal end.
  std::string reply = answer(platform::readStandardInput());
  bool written = !reply.empty() && platform::writeStandardOutput(reply);
  // Ends without closing anything: no finalizer, no destructor runs.
  std::_Exit(written ? 0 : 2);
}

}  // namespace reporting
