/*
 * Forwards the report layer's workbook, format and cell calls to libxlsxwriter. It converts int
 * arguments to the library's narrower row, column, byte and colour types, and returns its error
 * enums as int. createReportStyles builds a report's standard formats on a workbook. WorkbookGuard
 * and TempFileGuard release a workbook or a temporary file on every exit path. createTempFile
 * reserves a uniquely named empty file in a directory, normally the one tempDirectory reads from
 * the settings.
 */
#include "reporting/workbook.h"

#include <xlsxwriter.h>

#include <cstdio>
#include <random>

#include "platform/files.h"
#include "process/errors.h"
#include "process/settings.h"

namespace reporting {

namespace {

// These casts narrow to the library's types; a value outside the target range is reduced modulo
// its size, so u8(300) gives 44.
uint8_t u8(int v) { return static_cast<uint8_t>(v); }
lxw_row_t rowOf(int r) { return static_cast<lxw_row_t>(r); }
lxw_col_t colOf(int c) { return static_cast<lxw_col_t>(c); }
lxw_color_t colorOf(int c) { return static_cast<lxw_color_t>(c); }

}  // namespace

Workbook WORKBOOK_NEW(const std::string& path) { return workbook_new(path.c_str()); }

Workbook newStreamingWorkbook(const std::string& path, const std::string& scratch_dir) {
  lxw_workbook_options options{};
  // Zero-initialising `options` leaves every other option at the library's default.
  options.constant_memory = LXW_TRUE;
  // The options field is a non-const char pointer, hence the cast; scratch_dir must stay alive
  // across the call.
  options.tmpdir = const_cast<char*>(scratch_dir.c_str());
  return workbook_new_opt(path.c_str(), &options);
}

Worksheet WORKBOOK_ADD_WORKSHEET(Workbook wb, const std::optional<std::string>& name) {
  return workbook_add_worksheet(wb, name ? name->c_str() : nullptr);
}

Format WORKBOOK_ADD_FORMAT(Workbook wb) { return workbook_add_format(wb); }
int WORKBOOK_CLOSE(Workbook wb) { return static_cast<int>(workbook_close(wb)); }

void FORMAT_SET_BOLD(Format f) { format_set_bold(f); }
void FORMAT_SET_FONT_SIZE(Format f, double size) { format_set_font_size(f, size); }
void FORMAT_SET_ALIGN(Format f, int alignment) { format_set_align(f, u8(alignment)); }
void FORMAT_SET_BOTTOM(Format f, int style) { format_set_bottom(f, u8(style)); }
void FORMAT_SET_NUM_FORMAT(Format f, const std::string& nf) { format_set_num_format(f, nf.c_str()); }
void FORMAT_SET_ITALIC(Format f) { format_set_italic(f); }
void FORMAT_SET_UNDERLINE(Format f, int style) { format_set_underline(f, u8(style)); }
void FORMAT_SET_FONT_STRIKEOUT(Format f) { format_set_font_strikeout(f); }
void FORMAT_SET_FONT_SCRIPT(Format f, int style) { format_set_font_script(f, u8(style)); }
void FORMAT_SET_FONT_COLOR(Format f, int color) { format_set_font_color(f, colorOf(color)); }
void FORMAT_SET_FONT_NAME(Format f, const std::string& name) { format_set_font_name(f, name.c_str()); }
void FORMAT_SET_NUM_FORMAT_INDEX(Format f, int index) { format_set_num_format_index(f, u8(index)); }
void FORMAT_SET_UNLOCKED(Format f) { format_set_unlocked(f); }
void FORMAT_SET_HIDDEN(Format f) { format_set_hidden(f); }
void FORMAT_SET_TEXT_WRAP(Format f) { format_set_text_wrap(f); }
// Rotation is a signed angle, so it is narrowed to int16_t rather than going through u8.
void FORMAT_SET_ROTATION(Format f, int angle) { format_set_rotation(f, static_cast<int16_t>(angle)); }
void FORMAT_SET_INDENT(Format f, int level) { format_set_indent(f, u8(level)); }
void FORMAT_SET_SHRINK(Format f) { format_set_shrink(f); }
void FORMAT_SET_PATTERN(Format f, int pattern) { format_set_pattern(f, u8(pattern)); }
void FORMAT_SET_BG_COLOR(Format f, int color) { format_set_bg_color(f, colorOf(color)); }
void FORMAT_SET_FG_COLOR(Format f, int color) { format_set_fg_color(f, colorOf(color)); }
void FORMAT_SET_BORDER(Format f, int style) { format_set_border(f, u8(style)); }
void FORMAT_SET_TOP(Format f, int style) { format_set_top(f, u8(style)); }
void FORMAT_SET_LEFT(Format f, int style) { format_set_left(f, u8(style)); }
void FORMAT_SET_RIGHT(Format f, int style) { format_set_right(f, u8(style)); }
void FORMAT_SET_BORDER_COLOR(Format f, int color) { format_set_border_color(f, colorOf(color)); }
void FORMAT_SET_BOTTOM_COLOR(Format f, int color) { format_set_bottom_color(f, colorOf(color)); }
void FORMAT_SET_TOP_COLOR(Format f, int color) { format_set_top_color(f, colorOf(color)); }
void FORMAT_SET_LEFT_COLOR(Format f, int color) { format_set_left_color(f, colorOf(color)); }
void FORMAT_SET_RIGHT_COLOR(Format f, int color) { format_set_right_color(f, colorOf(color)); }
void FORMAT_SET_DIAG_TYPE(Format f, int type) { format_set_diag_type(f, u8(type)); }
void FORMAT_SET_DIAG_BORDER(Format f, int style) { format_set_diag_border(f, u8(style)); }
void FORMAT_SET_DIAG_COLOR(Format f, int color) { format_set_diag_color(f, colorOf(color)); }

int WORKSHEET_WRITE_STRING(Worksheet ws, int row, int col, const std::string& text, Format f) {
  return static_cast<int>(worksheet_write_string(ws, rowOf(row), colOf(col), text.c_str(), f));
}

int WORKSHEET_WRITE_NUMBER(Worksheet ws, int row, int col, double number, Format f) {
  return static_cast<int>(worksheet_write_number(ws, rowOf(row), colOf(col), number, f));
}

int WORKSHEET_WRITE_BLANK(Worksheet ws, int row, int col, Format f) {
  return static_cast<int>(worksheet_write_blank(ws, rowOf(row), colOf(col), f));
}

int WORKSHEET_SET_COLUMN(Worksheet ws, int first_col, int last_col, double width, Format f) {
  return static_cast<int>(worksheet_set_column(ws, colOf(first_col), colOf(last_col), width, f));
}

int WORKSHEET_SET_ROW(Worksheet ws, int row, double height, Format f) {
  return static_cast<int>(worksheet_set_row(ws, rowOf(row), height, f));
}

int WORKSHEET_MERGE_RANGE(Worksheet ws, int first_row, int first_col, int last_row, int last_col,
                          const std::string& text, Format f) {
  return static_cast<int>(worksheet_merge_range(ws, rowOf(first_row), colOf(first_col), rowOf(last_row),
                                                colOf(last_col), text.c_str(), f));
}

ReportStyles createReportStyles(Workbook wb, const std::string& amount_format, const std::string& rate_format) {
  // Every style is a new format owned by the workbook, so the returned handles are valid only
  // until the workbook is closed.
  ReportStyles s;
  s.title = WORKBOOK_ADD_FORMAT(wb);
  FORMAT_SET_BOLD(s.title);
  FORMAT_SET_FONT_SIZE(s.title, 16);
  FORMAT_SET_ALIGN(s.title, kAlignCenter);
  s.subtitle = WORKBOOK_ADD_FORMAT(wb);
  FORMAT_SET_BOLD(s.subtitle);
  FORMAT_SET_FONT_SIZE(s.subtitle, 13);
  FORMAT_SET_ALIGN(s.subtitle, kAlignCenter);
  s.header = WORKBOOK_ADD_FORMAT(wb);
  FORMAT_SET_BOLD(s.header);
  FORMAT_SET_ALIGN(s.header, kAlignCenter);
  s.underline = WORKBOOK_ADD_FORMAT(wb);
  FORMAT_SET_BOTTOM(s.underline, kBorderMedium);
  // With an empty format the amount style stays null, which the cell writes treat as no format.
  if (!amount_format.empty()) {
    s.amount = WORKBOOK_ADD_FORMAT(wb);
    FORMAT_SET_NUM_FORMAT(s.amount, amount_format);
  }
  if (!rate_format.empty()) {
    s.rate = WORKBOOK_ADD_FORMAT(wb);
    FORMAT_SET_NUM_FORMAT(s.rate, rate_format);
  }
  s.centred = WORKBOOK_ADD_FORMAT(wb);
  FORMAT_SET_ALIGN(s.centred, kAlignCenter);
  return s;
}

WorkbookGuard::~WorkbookGuard() {
  // The close's error code is dropped here; close() is the way to see it.
  if (wb_) workbook_close(wb_);
}

int WorkbookGuard::close() {
  // The handle is cleared before closing, so the destructor never closes the same workbook twice,
  // and a second close() returns 0.
  Workbook wb = wb_;
  wb_ = nullptr;
  return wb ? WORKBOOK_CLOSE(wb) : 0;
}

// The setting is read anew on every call.
std::string tempDirectory() { return process::SETTINGS()->text("tempPath"); }

std::string createTempFile(const std::string& dir) {
  static const char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // The directory is created before the first attempt, so a fresh temp path works on the first
  // call.
  if (!platform::directoryExists(dir)) platform::makeDirectories(dir);
  std::random_device rd;
  // The range 0 to 35 matches the 36 characters of kChars, excluding its terminating zero; six
  // picks give 36^6, about 2.2 billion names.
  std::uniform_int_distribution<int> pick(0, 35);
  for (int attempt = 0; attempt < 99; ++attempt) {
    std::string name;
    for (int i = 0; i < 6; ++i) name += kChars[pick(rd)];
    std::string path = dir + platform::kPathSeparator + name;
    // "x" opens exclusively: an existing name fails and another is drawn.
    if (std::FILE* f = std::fopen(path.c_str(), "wx")) {
      // The file is closed at once and left empty; only its name is returned, so the caller joins
      // it with dir again.
      std::fclose(f);
      return name;
    }
  }
  // Reached after 99 failed opens, whether from taken names or any other open error such as a
  // missing permission.
  process::raise(process::kCreateFailed);
}

TempFileGuard::~TempFileGuard() {
  // A released guard has an empty path and deletes nothing.
  if (!path_.empty()) platform::deleteFile(path_);
}

}  // namespace reporting
