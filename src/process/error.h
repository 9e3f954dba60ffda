#pragma once
// The one error type of the system. Endpoints answer it as the 400 error
// document; facilities raise it with their own subsystem name for run-time
// failures (table engine, file system, value access).
#include <exception>
#include <string>
#include <vector>

namespace process {

// Subsystem names that appear in error documents. "API" and "ZEP" are the
// request and accounting-rule errors of the catalogue; the rest name the
// facility whose run-time error interrupted an operation.
inline constexpr const char* kSubsystemApi = "API";
inline constexpr const char* kSubsystemZep = "ZEP";
inline constexpr const char* kSubsystemTable = "DBFNTX";  // table engine
inline constexpr const char* kSubsystemFile = "FILE";     // file system
inline constexpr const char* kSubsystemValue = "VALUE";   // value access and conversion
inline constexpr const char* kSubsystemJson = "JSON";     // JSON reading
inline constexpr const char* kSubsystemHttp = "HTTP";     // HTTP server internals
inline constexpr const char* kSubsystemScript = "SCRIPT"; // report script engine
inline constexpr const char* kSubsystemXpf = "XPF";       // legacy saved-variable files
inline constexpr const char* kSubsystemImport = "IMPORT"; // import readers and importers
inline constexpr const char* kSubsystemRuntime = "RUNTIME"; // any other failure inside the process

class Error : public std::exception {
 public:
  Error(std::string subsystem, int sub_code, std::string description)
      : subsystem_(std::move(subsystem)), sub_code_(sub_code), description_(std::move(description)) {}

  // A run-time error of a facility: carries the OS error code (0 when none),
  // the operation that failed and the arguments involved.
  static Error runtime(std::string subsystem, int sub_code, std::string description, int os_code,
                       std::string operation, std::vector<std::string> args = {}) {
    Error e(std::move(subsystem), sub_code, std::move(description));
    e.os_code_ = os_code;
    e.operation_ = std::move(operation);
    e.args_ = std::move(args);
    return e;
  }

  const std::string& subsystem() const { return subsystem_; }
  int subCode() const { return sub_code_; }
  const std::string& description() const { return description_; }
  int severity() const { return 2; }
  int osCode() const { return os_code_; }
  const std::string& operation() const { return operation_; }
  const std::vector<std::string>& args() const { return args_; }

  // True for the catalogue errors raised by endpoints themselves, which are
  // answered without console output.
  bool isRequestError() const { return subsystem_ == kSubsystemApi || subsystem_ == kSubsystemZep; }

  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::string subsystem_;
  int sub_code_ = 0;
  std::string description_;
  int os_code_ = 0;
  std::string operation_;
  std::vector<std::string> args_;
};

// Raises an error value of severity 2 to the caller's handler (inside an
// endpoint: the 400 error document).
[[noreturn]] inline void ERRRAISE(const std::string& subsystem = "", int code = 0,
                                  const std::string& description = "") {
  throw Error(subsystem, code, description);
}

}  // namespace process
