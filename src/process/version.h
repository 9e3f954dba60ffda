#pragma once
// The program's version, as "/sysinfo" and "--version" report it.

namespace process {

inline constexpr const char* kVersionText = "1.0.23";

}  // namespace process
