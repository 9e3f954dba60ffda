#pragma once
// The thin layer through which reports drive the XLSX writer library. Each
// operation forwards its arguments to the library call of the same meaning
// and hands back the library's result; workbooks, worksheets and formats are
// opaque handles owned by the library (a workbook owns its worksheets and
// formats and releases them when it is closed).
#include <cstdint>
#include <optional>
#include <string>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace reporting {

using Workbook = lxw_workbook*;
using Worksheet = lxw_worksheet*;
using Format = lxw_format*;

// Alignment and border codes the reports use.
inline constexpr int kAlignCenter = 2;
inline constexpr int kBorderMedium = 2;

// Number formats of the reports' amounts.
inline constexpr const char* kAmountFormat = "#,##0.00";
inline constexpr const char* kRateFormat = "#,##0.0000";
inline constexpr const char* kAccountingFormat = "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)";

// A workbook for `path`; nothing is written until WORKBOOK_CLOSE. Null when
// the library cannot create it.
Workbook WORKBOOK_NEW(const std::string& path);
// The same in the library's constant-memory mode, for reports of any length:
// each row goes to a scratch file in `scratch_dir` as soon as a later row is
// begun, so rows must be written top to bottom (a write to an earlier row is
// dropped) and every text cell is stored inline.
Workbook newStreamingWorkbook(const std::string& path, const std::string& scratch_dir);
// A worksheet; without a name it carries the library's default first name.
Worksheet WORKBOOK_ADD_WORKSHEET(Workbook wb, const std::optional<std::string>& name = std::nullopt);
// A new format of the workbook, without properties.
Format WORKBOOK_ADD_FORMAT(Workbook wb);
// Writes the package to the workbook's path and releases the workbook with
// its worksheets and formats. Returns the library's error code (0 = success).
int WORKBOOK_CLOSE(Workbook wb);

// Format properties, set one by one after the format is created.
void FORMAT_SET_BOLD(Format f);
void FORMAT_SET_FONT_SIZE(Format f, double size);
void FORMAT_SET_ALIGN(Format f, int alignment);
void FORMAT_SET_BOTTOM(Format f, int style);
void FORMAT_SET_NUM_FORMAT(Format f, const std::string& number_format);
void FORMAT_SET_ITALIC(Format f);
void FORMAT_SET_UNDERLINE(Format f, int style);
void FORMAT_SET_FONT_STRIKEOUT(Format f);
void FORMAT_SET_FONT_SCRIPT(Format f, int style);
void FORMAT_SET_FONT_COLOR(Format f, int color);
void FORMAT_SET_FONT_NAME(Format f, const std::string& name);
void FORMAT_SET_NUM_FORMAT_INDEX(Format f, int index);
void FORMAT_SET_UNLOCKED(Format f);
void FORMAT_SET_HIDDEN(Format f);
void FORMAT_SET_TEXT_WRAP(Format f);
void FORMAT_SET_ROTATION(Format f, int angle);
void FORMAT_SET_INDENT(Format f, int level);
void FORMAT_SET_SHRINK(Format f);
void FORMAT_SET_PATTERN(Format f, int pattern);
void FORMAT_SET_BG_COLOR(Format f, int color);
void FORMAT_SET_FG_COLOR(Format f, int color);
void FORMAT_SET_BORDER(Format f, int style);
void FORMAT_SET_TOP(Format f, int style);
void FORMAT_SET_LEFT(Format f, int style);
void FORMAT_SET_RIGHT(Format f, int style);
void FORMAT_SET_BORDER_COLOR(Format f, int color);
void FORMAT_SET_BOTTOM_COLOR(Format f, int color);
void FORMAT_SET_TOP_COLOR(Format f, int color);
void FORMAT_SET_LEFT_COLOR(Format f, int color);
void FORMAT_SET_RIGHT_COLOR(Format f, int color);
void FORMAT_SET_DIAG_TYPE(Format f, int type);
void FORMAT_SET_DIAG_BORDER(Format f, int style);
void FORMAT_SET_DIAG_COLOR(Format f, int color);

// Cell writes at zero-based row and column; a null format is no format. Each
// returns the library's error code. The text is written as its stored bytes.
int WORKSHEET_WRITE_STRING(Worksheet ws, int row, int col, const std::string& text, Format f = nullptr);
int WORKSHEET_WRITE_NUMBER(Worksheet ws, int row, int col, double number, Format f = nullptr);
int WORKSHEET_WRITE_BLANK(Worksheet ws, int row, int col, Format f);
// Width (in the library's character units) of columns first..last.
int WORKSHEET_SET_COLUMN(Worksheet ws, int first_col, int last_col, double width, Format f = nullptr);
// Height of one row.
int WORKSHEET_SET_ROW(Worksheet ws, int row, double height, Format f = nullptr);
// Merges the range and writes `text` into it with `f`.
int WORKSHEET_MERGE_RANGE(Worksheet ws, int first_row, int first_col, int last_row, int last_col,
                          const std::string& text, Format f);

// The report style set, created in this order right after the worksheet:
// title (bold, 16 points, centred), subtitle (bold, 13 points, centred),
// header (bold, centred), underline (medium bottom border), amount (the
// given number format; not created when `amount_format` is empty), rate (a
// second number format, only when `rate_format` is given), centred.
struct ReportStyles {
  Format title = nullptr;
  Format subtitle = nullptr;
  Format header = nullptr;
  Format underline = nullptr;
  Format amount = nullptr;
  Format rate = nullptr;
  Format centred = nullptr;
};
ReportStyles createReportStyles(Workbook wb, const std::string& amount_format, const std::string& rate_format = "");

// Closes a workbook that was not closed when the scope ends (an error while
// a report is written), so the library's memory is released on every path.
class WorkbookGuard {
 public:
  explicit WorkbookGuard(Workbook wb) : wb_(wb) {}
  ~WorkbookGuard();
  WorkbookGuard(const WorkbookGuard&) = delete;
  WorkbookGuard& operator=(const WorkbookGuard&) = delete;
  Workbook get() const { return wb_; }
  // WORKBOOK_CLOSE now; the destructor then does nothing.
  int close();

 private:
  Workbook wb_;
};

// A new empty file with a unique name in `dir`: six random characters from
// digits and lower-case letters, no extension, created exclusively; a name
// that exists is replaced by another, up to 99 attempts. The directory is
// created when missing. Returns the file name without directory. Raises
// ("API", 6, "Create failed") when no file could be created.
std::string createTempFile(const std::string& dir);

// The temporary directory (setting "tempPath").
std::string tempDirectory();

// Deletes the file `path` when the scope ends unless released; the report
// generators use it so that a failed report leaves no file behind.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
  ~TempFileGuard();
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  void release() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace reporting
