/*
 * Turns a downloaded workbook into plain text that tests can compare line by line. sheetDump
 * writes the workbook bytes and an embedded Python script into a work directory, runs the script
 * under python3 with openpyxl and captures everything it prints. sheetNumbers reads that text back
 * into a row → column → number map. convertWithLibreOffice runs one headless soffice conversion to
 * CSV and then checks that each expected CSV exists and is not empty. Both external programs are
 * run through capture, which returns only the command's output text.
 */
#include "integration/sheet_dump.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace itest {

namespace {

// The interpreter path is fixed and shared. A passing openpyxlAvailable check therefore tests the
// same interpreter that sheetDump later runs.
constexpr const char* kPython = "/usr/bin/python3";

constexpr const char* kDumpScript = R"PY(
import sys, openpyxl
from openpyxl.cell.cell import MergedCell
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
formats = {"#,##0.00": "n", "#,##0.0000": "r",
           '_(* #,##0.00_);_(* (#,##0.00);_(* "-"??_);_(@_)': "a", "General": ""}
out = []
for m in sorted(ws.merged_cells.ranges, key=lambda m: (m.min_row, m.min_col)):
    out.append("merge %d:%d-%d" % (m.min_row - 1, m.min_col - 1, m.max_col - 1))
widths = {}
for key, dim in ws.column_dimensions.items():
    if dim.width is None or not dim.customWidth: continue
    for n in range(dim.min or 1, (dim.max or dim.min or 1) + 1):
        widths[n - 1] = int(dim.width)
runs = []
for col in sorted(widths):
    if runs and runs[-1][1] == col - 1 and runs[-1][2] == widths[col]: runs[-1][1] = col
    else: runs.append([col, col, widths[col]])
for first, last, w in runs:
    out.append("width %d-%d=%d" % (first, last, w))
def tags(c):
    t = ""
    if c.font is not None and c.font.b: t += "b"
    if c.font is not None and c.font.sz and float(c.font.sz) != 11: t += str(int(float(c.font.sz)))
    if c.alignment is not None and c.alignment.horizontal == "center": t += "c"
    if c.border is not None and c.border.bottom is not None and c.border.bottom.style == "medium": t += "_"
    t += formats.get(c.number_format, c.number_format)
    return "[" + t + "]" if t else ""
def value(c):
    v = c.value
    if v is None: return ""
    if c.data_type == "f": return "f:" + str(v)
    if isinstance(v, str): return '"' + v.replace('"', '\\"') + '"'
    if isinstance(v, float) and v.is_integer(): v = int(v)
    return str(v)
for row in ws.iter_rows():
    cells = []
    for c in row:
        if isinstance(c, MergedCell): continue
        text = value(c) + tags(c)
        if text: cells.append("%d=%s" % (c.column - 1, text))
    if cells: out.append("%d: %s" % (row[0].row - 1, "  ".join(cells)))
print("\n".join(out))
)PY";

// Runs the command through the shell and reads its standard output in 4096-byte blocks until end
// of file. A command that cannot be started yields "". The exit status is never looked at, so
// callers judge success from the text alone.
std::string capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace

// The import's output is discarded; only the shell's exit status 0 counts as available.
bool openpyxlAvailable() {
  std::string cmd = std::string(kPython) + " -c 'import openpyxl' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Both files are overwritten on each call, so a later dump with the same name replaces the earlier
// workbook. Standard error is merged into the result, so a Python traceback becomes the returned
// text and shows up in a failed comparison.
std::string sheetDump(const std::string& xlsx, const std::string& work_dir, const std::string& name) {
  std::string path = work_dir + "/" + name + ".xlsx";
  std::string script = work_dir + "/sheet-dump.py";
  std::ofstream(path, std::ios::binary) << xlsx;
  std::ofstream(script) << kDumpScript;
  return capture(std::string(kPython) + " " + script + " " + path + " 2>&1");
}

// A line counts as a row only if it contains ": " and does not start with "merge" or "width". The
// text before the colon is the 0-based row number.
SheetNumbers sheetNumbers(const std::string& dump) {
  SheetNumbers out;
  std::istringstream lines(dump);
  for (std::string l; std::getline(lines, l);) {
    size_t colon = l.find(": ");
    if (colon == std::string::npos || l.rfind("merge", 0) == 0 || l.rfind("width", 0) == 0) continue;
    int row = std::stoi(l.substr(0, colon));
    std::string rest = l.substr(colon + 2);
    // Cells are separated by two blanks: "COL=VALUE[TAGS]".
    for (size_t at = 0; at < rest.size();) {
      // Example: rest `0="Cash"[b]  2=1000[n]` splits into `0="Cash"[b]` and `2=1000[n]`. The last
      // cell has no following separator, so it runs to the end and `at` jumps past the string.
      size_t end = rest.find("  ", at);
      std::string cell = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? rest.size() : end + 2;
      size_t eq = cell.find('=');
      // A cell with nothing after '=' has no value to read.
      if (eq == std::string::npos || eq + 1 >= cell.size()) continue;
      char first = cell[eq + 1];
      // Only a value starting with '-', '.' or a digit is taken as a number. Quoted texts
      // (starting with '"') and formulas (starting with "f:") are skipped, so `0="Cash"[b]` is
      // dropped while `2=1000[n]` stores 1000 at column 2.
      if (first != '-' && first != '.' && (first < '0' || first > '9')) continue;
      // The number runs from after '=' up to the first '['; with no tag, find returns npos and
      // substr takes the rest of the cell.
      out[row][std::stoi(cell.substr(0, eq))] = std::stod(cell.substr(eq + 1, cell.find('[') - eq - 1));
    }
  }
  return out;
}

// The profile directory is created under out_dir, so each run starts from a profile of its own.
std::string convertWithLibreOffice(const std::vector<std::string>& xlsx_paths, const std::string& out_dir) {
  // A profile of its own, so that a desktop session's instance is not asked.
  std::string cmd = "soffice -env:UserInstallation=file://" + out_dir + "/lo-profile --headless --convert-to csv --outdir " +
                    out_dir;
  // All paths go into one command, so a single soffice start converts every workbook.
  for (const std::string& p : xlsx_paths) cmd += " " + p;
  // The run is cut off after 300 seconds. Its standard error is merged into the log that is
  // returned on trouble.
  std::string log = capture("timeout 300 " + cmd + " 2>&1");
  std::string problems;
  for (const std::string& p : xlsx_paths) {
    // LibreOffice names each CSV after the input's stem in out_dir, e.g. out_dir/TB.csv for a path
    // ending in TB.xlsx.
    std::string stem = std::filesystem::path(p).stem().string();
    std::string csv = out_dir + "/" + stem + ".csv";
    std::error_code ec;
    // The error_code overloads keep a missing file from throwing. A missing or zero-byte CSV is
    // reported by stem.
    if (!std::filesystem::exists(csv, ec) || std::filesystem::file_size(csv, ec) == 0)
      problems += stem + " was not converted\n";
  }
  // Error text in the log counts as a problem even when every CSV was written.
  if (log.find("Error") != std::string::npos || log.find("rror:") != std::string::npos) problems += log;
  // The result is "" only when nothing was found. Otherwise the problems come first, followed by
  // the full log for context.
  return problems.empty() ? "" : problems + log;
}

}  // namespace itest
