// Times the start-up's reading of a legacy saved-variable file ("AC.XBS")
// at two sizes, to show how the time grows with the count of entries: a
// reader that is linear takes about (larger / smaller) times as long for the
// larger file. Each file mixes texts, numbers, dates, logicals and arrays,
// with distinct names (the case a large file of an old installation has).
//
//   xpf_bench [smaller entries] [larger entries]     default 20000 200000
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "import/xpf_builder.h"
#include "startup/startup_settings.h"

namespace fs = std::filesystem;

namespace {

import::testing::XpfBuilder fileOf(long entries) {
  import::testing::XpfBuilder b;
  for (long i = 0; i < entries; ++i) {
    b.name("VAR_" + std::to_string(i));
    switch (i % 5) {
      case 0: b.textValue("value of entry " + std::to_string(i)); break;
      case 1: b.integerValue(static_cast<int32_t>(i)); break;
      case 2: b.dateValue(2451545 + static_cast<int32_t>(i % 10000)); break;
      case 3: b.logicalValue(1); break;
      default: b.arrayOf(2).textValue("in").doubleValue(1.5); break;
    }
  }
  return b;
}

double secondsToLoad(const fs::path& dir, long entries) {
  fileOf(entries).writeTo((dir / "AC.XBS").string());
  auto start = std::chrono::steady_clock::now();
  process::Value vars = startup::LOADVARS(dir.string(), process::Value::map());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!vars.isMap() || vars.asMap().size() < static_cast<size_t>(entries)) {
    std::fprintf(stderr, "only %zu of %ld entries read\n", vars.isMap() ? vars.asMap().size() : 0, entries);
    std::exit(1);
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  long small = argc > 1 ? std::atol(argv[1]) : 20000;
  long large = argc > 2 ? std::atol(argv[2]) : 200000;
  fs::path dir = fs::temp_directory_path() / ("corvane-xpf-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  double t_small = secondsToLoad(dir, small);
  double t_large = secondsToLoad(dir, large);
  fs::remove_all(dir);
  std::printf("%-10s %12s %16s\n", "entries", "seconds", "us per entry");
  std::printf("%-10ld %12.3f %16.2f\n", small, t_small, 1e6 * t_small / small);
  std::printf("%-10ld %12.3f %16.2f\n", large, t_large, 1e6 * t_large / large);
  std::printf("time ratio %.1f for %.1f times the entries (linear: about equal)\n", t_large / t_small,
              static_cast<double>(large) / small);
  return 0;
}
