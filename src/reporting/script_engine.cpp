/*
 * Builds and drives a restricted Lua 5.4 state for report scripts. The constructor opens only the
 * base, string, table and math libraries, removes file loading, printing, module loading,
 * garbage-collector control and string.dump, registers the date metatable and the `date` function,
 * and runs the prelude, whose value-map maker it keeps in the registry. Every allocation passes
 * through budgetAlloc, and during protected calls a count hook also runs; both reach the shared
 * State through the allocator's userdata. Callers go compile, then run, then hasFunction or
 * callWithValueMap, which turns host Values into Lua values and reads the script's map back into
 * ScriptEntry values.
 */
#include "reporting/script_engine.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "process/error.h"
#include "process/settings.h"

namespace reporting {

namespace {

using process::Value;

// The hook runs every this many instructions while a budget is enforced.
constexpr int kHookEvery = 1000;
// Registry key of the metatable that marks date tables. isDateTable compares metatables by
// identity, so a plain table that merely has year, month and day fields is not treated as a date.
constexpr const char* kDateMeta = "corvane.date";

// Trusted set-up code, run before any budget applies: a text-only `load`,
// and the maker of value maps. A value map is an empty proxy whose locked
// metatable keeps the entries in a hidden table and their names in the
// order first stored, so the sdt lines come out in that order.
constexpr const char* kPrelude = R"lua(
local load, setmetatable, remove, error = load, setmetatable, table.remove, error
_G.load = function(chunk, name, mode, ...) return load(chunk, name, "t", ...) end
return function()
  local store, order, proxy = {}, {}, {}
  setmetatable(proxy, {
    __index = store,
    __newindex = function(_, k, v)
      if k == nil then error("a value needs a name", 2) end
      if v == nil then
        if store[k] ~= nil then
          store[k] = nil
          for i = 1, #order do
            if order[i] == k then remove(order, i) break end
          end
        end
        return
      end
      if store[k] == nil then order[#order + 1] = k end
      store[k] = v
    end,
    __len = function() return #order end,
    __pairs = function()
      local i = 0
      return function()
        i = i + 1
        local k = order[i]
        if k ~= nil then return k, store[k] end
      end, proxy, nil
    end,
    __metatable = false,
  })
  return proxy, store, order
end
)lua";

}  // namespace

// Its address is the allocator userdata given to lua_newstate, so it must not move while L lives.
// The sandbox keeps it behind a unique_ptr for that reason.
struct ScriptSandbox::State {
  lua_State* L = nullptr;
  ScriptLimits limits;
  // Counts only blocks the allocator handed out and has not freed. protectedCall bases `cap` on
  // this count.
  size_t used = 0;       // bytes the state holds
  size_t cap = 0;        // limit on `used` while enforcing
  bool enforcing = false;
  // Only ever increased, and instruction_hit is never cleared. The budget therefore spans run()
  // and every later call on the same sandbox together.
  uint64_t instructions = 0;
  bool instruction_hit = false;
  // Registry reference to the last chunk that compiled. It stays LUA_NOREF until compile() first
  // succeeds.
  int chunk_ref = LUA_NOREF;
  // Registry reference to the function the prelude returned. Calling it yields a proxy, its store
  // and its order list.
  int new_map_ref = LUA_NOREF;
};

namespace {

using State = ScriptSandbox::State;

// Works because the constructor passes the State's address as the allocator userdata.
State* stateOf(lua_State* L) {
  void* ud = nullptr;
  lua_getallocf(L, &ud);
  return static_cast<State*>(ud);
}

// Follows Lua's allocator contract: a size of zero frees, and a null ptr means osize only names
// the object kind, so it counts as 0 bytes. Only growth is refused, which matters because Lua
// expects a shrink never to fail. For example, with used 1000 and cap 1500, growing a block from
// 100 to 700 gives 1000 - 100 + 700 = 1600, so the call returns null and Lua raises LUA_ERRMEM.
void* budgetAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
  State* s = static_cast<State*>(ud);
  size_t old = ptr ? osize : 0;  // without a block, osize tells the kind of object
  if (nsize == 0) {
    std::free(ptr);
    s->used -= old;
    return nullptr;
  }
  if (s->enforcing && nsize > old && s->used - old + nsize > s->cap) return nullptr;
  void* p = std::realloc(ptr, nsize);
  // The count changes only on success, so a failed realloc leaves `used` describing the block that
  // still exists.
  if (p) s->used = s->used - old + nsize;
  return p;
}

// Called every kHookEvery instructions, and each call adds the whole step, so the count is rounded
// to thousands. With a limit of 100000000, the call that raises the count to 100001000 is the
// first to fail.
void budgetHook(lua_State* L, lua_Debug*) {
  State* s = stateOf(L);
  s->instructions += kHookEvery;
  if (s->instructions <= s->limits.max_instructions) return;
  if (!s->instruction_hit) {
    s->instruction_hit = true;
    // From now on every instruction fails, so a script that catches the
    // error with pcall cannot go on running.
    lua_sethook(L, budgetHook, LUA_MASKCOUNT, 1);
  }
  // luaL_error longjmps out of this frame, which holds no C++ object that needs destruction.
  luaL_error(L, "instruction limit reached");
}

int panicHandler(lua_State* L) {
  // Reached only when the host itself runs out of memory outside a
  // protected call: nothing sensible can go on.
  const char* msg = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "?";
  std::fprintf(stderr, "Script engine failure: %s\n", msg);
  std::abort();
}

// Pushes a date table; the caller has checked the date. Raises a Lua error
// only when memory runs out (no C++ object may be alive here).
void pushDate(lua_State* L, int y, int m, int d) {
  // The table is preallocated with three hash slots for year, month and day. The metatable set at
  // the end is what marks it as a date.
  lua_createtable(L, 0, 3);
  lua_pushinteger(L, y);
  lua_setfield(L, -2, "year");
  lua_pushinteger(L, m);
  lua_setfield(L, -2, "month");
  lua_pushinteger(L, d);
  lua_setfield(L, -2, "day");
  luaL_setmetatable(L, kDateMeta);
}

bool validDate(lua_Integer y, lua_Integer m, lua_Integer d) {
  // The range check keeps the casts to int lossless. It leaves the check of the day against its
  // month to process::Date::valid.
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return false;
  return process::Date{static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)}.valid();
}

// date(y, m, d) or date("yyyy-mm-dd").
int luaDate(lua_State* L) {
  // The zeros let a malformed string reach validDate, which rejects year 0. Bad text therefore
  // gets the same "not a valid date" error as bad numbers.
  lua_Integer y = 0, m = 0, d = 0;
  if (lua_type(L, 1) == LUA_TSTRING) {
    size_t len = 0;
    const char* s = lua_tolstring(L, 1, &len);
    int yy = 0, mm = 0, dd = 0, used = 0;
    // Both the length and %n must equal 10. So "2024-03-07" is accepted, while "2024-3-7" (length
    // 8) is left at zeros and refused.
    if (len == 10 && std::sscanf(s, "%4d-%2d-%2d%n", &yy, &mm, &dd, &used) == 3 && used == 10)
      y = yy, m = mm, d = dd;
  } else {
    // luaL_checkinteger raises for a non-integral number such as 1.5 and for a missing argument.
    y = luaL_checkinteger(L, 1);
    m = luaL_checkinteger(L, 2);
    d = luaL_checkinteger(L, 3);
  }
  if (!validDate(y, m, d)) return luaL_error(L, "date: not a valid date");
  pushDate(L, static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
  return 1;
}

// The fields are read raw, so no metamethod runs. A missing or non-integer field prints as 0, and
// the 48-byte buffer holds three long long values with their separators.
int luaDateToString(lua_State* L) {
  char buf[48];
  lua_Integer parts[3] = {0, 0, 0};
  const char* names[3] = {"year", "month", "day"};
  for (int i = 0; i < 3; ++i) {
    lua_pushstring(L, names[i]);
    lua_rawget(L, 1);
    parts[i] = lua_isinteger(L, -1) ? lua_tointeger(L, -1) : 0;
    lua_pop(L, 1);
  }
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(parts[0]),
                static_cast<long long>(parts[1]), static_cast<long long>(parts[2]));
  lua_pushstring(L, buf);
  return 1;
}

void removeGlobal(lua_State* L, const char* name) {
  lua_pushnil(L);
  lua_setglobal(L, name);
}

// Raw lookup of a global: never runs a metamethod the script installed.
int pushRawGlobal(lua_State* L, const char* name) {
  // The lookup goes through the registry's globals table with rawget instead of lua_getglobal, so
  // an __index the script put on _G is never called. Only the value remains on the stack.
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_pushstring(L, name);
  int type = lua_rawget(L, -2);
  lua_remove(L, -2);
  return type;
}

// A Lua error object can be any value. Only strings are copied out; anything else is described by
// its type name.
std::string errorText(lua_State* L) {
  if (lua_type(L, -1) == LUA_TSTRING) return lua_tostring(L, -1);
  return std::string("(error object is a ") + luaL_typename(L, -1) + " value)";
}

void pushValue(lua_State* L, const Value& v, int depth);

// Null members are skipped, so the key is simply absent in the Lua table. The map itself keeps the
// caller's depth, and its entries go one level deeper.
void pushMap(lua_State* L, const process::Map& m, int depth) {
  lua_createtable(L, 0, static_cast<int>(m.size()));
  for (const auto& [key, value] : m) {
    if (value.isNull()) continue;
    lua_pushlstring(L, key.data(), key.size());
    pushValue(L, value, depth + 1);
    lua_rawset(L, -3);
  }
}

void pushValue(lua_State* L, const Value& v, int depth) {
  // Beyond depth 64, or when the Lua stack cannot grow by four slots, the value becomes nil rather
  // than an error.
  if (depth > 64 || !lua_checkstack(L, 4)) {
    lua_pushnil(L);
    return;
  }
  switch (v.kind()) {
    case Value::Kind::Null:
      lua_pushnil(L);
      break;
    case Value::Kind::Bool:
      lua_pushboolean(L, v.asBool());
      break;
    case Value::Kind::Number: {
      const process::Number& n = v.asNumber();
      double whole = 0;
      // Only values with no decimals that are whole and below 9.0e18 (inside the 64-bit integer
      // range) become Lua integers. For example, 12 with 0 decimals becomes integer 12, while 12
      // with 2 decimals stays the float 12.0.
      if (n.decimals == 0 && std::modf(n.value, &whole) == 0.0 && std::fabs(n.value) < 9.0e18)
        lua_pushinteger(L, static_cast<lua_Integer>(n.value));
      else
        lua_pushnumber(L, n.value);
      break;
    }
    case Value::Kind::Text:
      lua_pushlstring(L, v.asText().data(), v.asText().size());
      break;
    case Value::Kind::Date: {
      process::Date d = v.asDate();
      if (d.valid())
        pushDate(L, d.year, d.month, d.day);
      else
        lua_pushnil(L);
      break;
    }
    case Value::Kind::DateTime: {
      std::string t = v.asDateTime().toDisplay();
      lua_pushlstring(L, t.data(), t.size());
      break;
    }
    case Value::Kind::List: {
      const process::List& list = v.asList();
      // Lua sequences start at 1, hence the pre-increment.
      lua_createtable(L, static_cast<int>(list.size()), 0);
      lua_Integer i = 0;
      for (const Value& item : list) {
        pushValue(L, item, depth + 1);
        lua_rawseti(L, -2, ++i);
      }
      break;
    }
    case Value::Kind::Map:
      pushMap(L, v.asMap(), depth);
      break;
  }
}

[[noreturn]] void failScript(const std::string& message) {
  throw process::Error(process::kSubsystemScript, kScriptFailed, message);
}

// Turns a stored name into text: an integer key 5 gives "5", a float 1.5 gives "1.5" (%.14g), and
// a flag gives "true" or "false". Any other key type ends the read with a SCRIPT error.
std::string nameOfKey(lua_State* L, int idx) {
  switch (lua_type(L, idx)) {
    case LUA_TSTRING:
      return lua_tostring(L, idx);
    case LUA_TNUMBER: {
      char buf[64];
      if (lua_isinteger(L, idx))
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(lua_tointeger(L, idx)));
      else
        std::snprintf(buf, sizeof buf, "%.14g", lua_tonumber(L, idx));
      return buf;
    }
    case LUA_TBOOLEAN:
      return lua_toboolean(L, idx) ? "true" : "false";
    default:
      failScript(std::string("A value was stored under a ") + luaL_typename(L, idx) + " name");
  }
}

// Pushes the value's metatable and the registered date metatable, compares them without
// metamethods, and pops both. A value without a metatable returns early with nothing pushed.
bool isDateTable(lua_State* L, int idx) {
  if (!lua_getmetatable(L, idx)) return false;
  luaL_getmetatable(L, kDateMeta);
  bool same = lua_rawequal(L, -1, -2);
  lua_pop(L, 2);
  return same;
}

// The entry at the top of the stack, read without running any script code.
Value readEntry(lua_State* L, const std::string& name) {
  // Integers stay integers. Other numbers become two-decimal numbers, and flags become the texts
  // "true" and "false". Infinity and NaN are refused, and so are tables other than dates.
  switch (lua_type(L, -1)) {
    case LUA_TNUMBER: {
      if (lua_isinteger(L, -1)) return Value::integer(lua_tointeger(L, -1));
      double d = lua_tonumber(L, -1);
      if (!std::isfinite(d)) failScript("The value of " + name + " is not a finite number");
      return Value::number(d, 2);
    }
    case LUA_TSTRING: {
      size_t len = 0;
      const char* s = lua_tolstring(L, -1, &len);
      return Value::text(std::string(s, len));
    }
    case LUA_TBOOLEAN:
      return Value(lua_toboolean(L, -1) ? "true" : "false");
    case LUA_TTABLE:
      if (isDateTable(L, -1)) {
        // Fields that are missing or not integers stay 0, which validDate rejects.
        lua_Integer parts[3] = {0, 0, 0};
        const char* keys[3] = {"year", "month", "day"};
        for (int i = 0; i < 3; ++i) {
          lua_pushstring(L, keys[i]);
          lua_rawget(L, -2);
          if (lua_isinteger(L, -1)) parts[i] = lua_tointeger(L, -1);
          lua_pop(L, 1);
        }
        if (!validDate(parts[0], parts[1], parts[2])) failScript("The value of " + name + " is not a valid date");
        return Value::date(process::Date{static_cast<int>(parts[0]), static_cast<int>(parts[1]),
                                         static_cast<int>(parts[2])});
      }
      [[fallthrough]];
    default:
      failScript("The value of " + name + " is a " + luaL_typename(L, -1) +
                 ", not a number, date or text");
  }
}

}  // namespace

// A setting that is zero or negative keeps the default; for example, scriptMaxMemory set to 0
// leaves 64 MiB.
ScriptLimits ScriptLimits::fromSettings() {
  ScriptLimits l;
  auto s = process::SETTINGS();
  long ins = s->number("scriptMaxInstructions", static_cast<long>(l.max_instructions));
  long mem = s->number("scriptMaxMemory", static_cast<long>(l.max_memory));
  long secs = s->number("scriptMaxSeconds", static_cast<long>(l.max_seconds));
  if (ins > 0) l.max_instructions = static_cast<uint64_t>(ins);
  if (mem > 0) l.max_memory = static_cast<uint64_t>(mem);
  if (secs > 0) l.max_seconds = static_cast<uint64_t>(secs);
  return l;
}

ScriptSandbox::ScriptSandbox(const ScriptLimits& limits) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.limits = limits;
  // Allocation starts with `enforcing` false, so set-up and the standard libraries are never held
  // to the budget.
  s.L = lua_newstate(budgetAlloc, &s);
  if (!s.L) failScript("Cannot create the script engine");
  lua_State* L = s.L;
  lua_atpanic(L, panicHandler);
  const luaL_Reg libs[] = {{LUA_GNAME, luaopen_base},
                           {LUA_STRLIBNAME, luaopen_string},
                           {LUA_TABLIBNAME, luaopen_table},
                           {LUA_MATHLIBNAME, luaopen_math}};
  for (const luaL_Reg& lib : libs) {
    // The last argument 1 also stores each library as a global under its name, which the removals
    // below rely on.
    luaL_requiref(L, lib.name, lib.func, 1);
    lua_pop(L, 1);
  }
  for (const char* name : {"dofile", "loadfile", "collectgarbage", "print", "require"}) removeGlobal(L, name);
  // string.dump is removed from the string table so a script cannot produce binary chunks.
  lua_getglobal(L, LUA_STRLIBNAME);
  lua_pushnil(L);
  lua_setfield(L, -2, "dump");
  lua_pop(L, 1);

  // Setting __metatable to false makes getmetatable in scripts return false and makes setmetatable
  // refuse to change a date's metatable.
  luaL_newmetatable(L, kDateMeta);
  lua_pushcfunction(L, luaDateToString);
  lua_setfield(L, -2, "__tostring");
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");
  lua_pop(L, 1);
  lua_pushcfunction(L, luaDate);
  lua_setglobal(L, "date");

  // The prelude is loaded as text and run for one result, the value-map maker. On failure the
  // state is closed and L cleared, so the destructor does not close it a second time.
  if (luaL_loadbufferx(L, kPrelude, std::char_traits<char>::length(kPrelude), "=prelude", "t") != LUA_OK ||
      lua_pcall(L, 0, 1, 0) != LUA_OK) {
    std::string message = errorText(L);
    lua_close(L);
    s.L = nullptr;
    failScript("Script engine set-up failed: " + message);
  }
  // luaL_ref pops the maker off the stack and stores it in the registry.
  s.new_map_ref = luaL_ref(L, LUA_REGISTRYINDEX);
}

ScriptSandbox::~ScriptSandbox() {
  if (state_ && state_->L) lua_close(state_->L);
}

// The "=" prefix makes Lua use the chunk name as given in its messages, and mode "t" refuses
// binary chunks. On failure the previously compiled chunk stays referenced.
bool ScriptSandbox::compile(std::string_view source, const std::string& chunk_name, std::string& message) {
  lua_State* L = state_->L;
  std::string name = "=" + chunk_name;
  if (luaL_loadbufferx(L, source.data(), source.size(), name.c_str(), "t") != LUA_OK) {
    message = errorText(L);
    lua_pop(L, 1);
    return false;
  }
  luaL_unref(L, LUA_REGISTRYINDEX, state_->chunk_ref);
  state_->chunk_ref = luaL_ref(L, LUA_REGISTRYINDEX);
  return true;
}

namespace {

// Runs the function and arguments on top of the stack under the budgets;
// raises the "SCRIPT" error that fits when the call fails.
void protectedCall(State& s, int nargs) {
  lua_State* L = s.L;
  // The cap is the memory held at the start plus max_memory, with max_memory limited to half of
  // size_t so the sum cannot wrap. For example, 2 MiB held with a 64 MiB budget gives a cap of 66
  // MiB, so values pushed before the call are not charged to the script.
  s.cap = s.used + static_cast<size_t>(std::min<uint64_t>(s.limits.max_memory, std::numeric_limits<size_t>::max() / 2));
  s.enforcing = true;
  lua_sethook(L, budgetHook, LUA_MASKCOUNT, kHookEvery);
  int status = lua_pcall(L, nargs, 0, 0);
  // Both budgets are switched off right after the call, so reading the results and handling errors
  // is never cut short.
  s.enforcing = false;
  lua_sethook(L, nullptr, 0, 0);
  if (status == LUA_OK) return;
  std::string message = errorText(L);
  lua_pop(L, 1);
  // Checked before the status: once the limit is hit, the script may have caught the error and
  // raised its own. The limit is still what ended it.
  if (s.instruction_hit)
    throw process::Error(process::kSubsystemScript, kScriptInstructionLimit,
                         "Script stopped after more than " + std::to_string(s.limits.max_instructions) +
                             " instructions");
  if (status == LUA_ERRMEM)
    throw process::Error(process::kSubsystemScript, kScriptMemoryLimit,
                         "Script stopped: memory limit of " + std::to_string(s.limits.max_memory) +
                             " bytes reached");
  failScript(message);
}

}  // namespace

void ScriptSandbox::run() {
  lua_State* L = state_->L;
  lua_rawgeti(L, LUA_REGISTRYINDEX, state_->chunk_ref);
  protectedCall(*state_, 0);
}

// The lookup is raw, so checking for a function runs none of the script's code.
bool ScriptSandbox::hasFunction(const std::string& name) {
  lua_State* L = state_->L;
  bool is_function = pushRawGlobal(L, name.c_str()) == LUA_TFUNCTION;
  lua_pop(L, 1);
  return is_function;
}

// `base` is the stack height on entry. Every exit, normal or thrown, resets the stack to it.
std::vector<ScriptEntry> ScriptSandbox::callWithValueMap(const std::string& name, const std::vector<Value>& args) {
  lua_State* L = state_->L;
  int base = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, state_->new_map_ref);
  // The maker runs with budgets off.
  if (lua_pcall(L, 0, 3, 0) != LUA_OK) failScript(errorText(L));
  // Stack: proxy, store, order.
  int store = base + 2, order = base + 3;
  if (pushRawGlobal(L, name.c_str()) != LUA_TFUNCTION) {
    lua_settop(L, base);
    failScript("The script defines no function " + name);
  }
  // The proxy goes first, so the script function receives the map as its first parameter, followed
  // by `args`.
  lua_pushvalue(L, base + 1);
  for (const Value& a : args) pushValue(L, a, 0);
  try {
    protectedCall(*state_, static_cast<int>(args.size()) + 1);
  } catch (...) {
    lua_settop(L, base);
    throw;
  }
  std::vector<ScriptEntry> entries;
  try {
    // The hidden order list is read with raw access, so no script metamethod runs while results
    // are collected.
    lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, order));
    for (lua_Integer i = 1; i <= n; ++i) {
      lua_rawgeti(L, order, i);
      std::string key = nameOfKey(L, -1);
      lua_rawget(L, store);  // replaces the name with its value
      // readEntry and nameOfKey may throw. The catch below resets the stack before passing the
      // exception on.
      entries.push_back({key, readEntry(L, key)});
      lua_pop(L, 1);
    }
  } catch (...) {
    lua_settop(L, base);
    throw;
  }
  lua_settop(L, base);
  return entries;
}

}  // namespace reporting
