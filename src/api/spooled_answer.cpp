/*
 * Collects an answer body in memory, moves it to a temporary file once it grows past hold_bytes,
 * and sends it either as text or as that file. Buffered text is always written out before a large
 * piece or another answer's file content, so bytes reach the file in append order. Appending
 * another SpooledAnswer drains that answer's file and memory into this one. After answer() hands
 * the file over, this object no longer removes it.
 */
#include "api/spooled_answer.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "api/frame.h"
#include "http/response.h"
#include "platform/files.h"
#include "process/errors.h"
#include "reporting/workbook.h"

namespace api {

namespace {

// The path is built from the UTF-8 bytes through u8string, so non-ASCII names are not read in the
// platform's narrow encoding.
std::filesystem::path fsPath(const std::string& utf8) { return std::u8string(utf8.begin(), utf8.end()); }

// One spooled answer is carried into another in pieces of this size.
constexpr size_t kCopyPieceBytes = 256 * 1024;

}  // namespace

SpooledAnswer::SpooledAnswer(size_t hold_bytes) : SpooledAnswer(reporting::tempDirectory(), hold_bytes) {}

SpooledAnswer::SpooledAnswer(std::string dir, size_t hold_bytes) : dir_(std::move(dir)), hold_bytes_(hold_bytes) {}

SpooledAnswer::~SpooledAnswer() { removeFile(); }

void SpooledAnswer::removeFile() {
  if (path_.empty()) return;
  file_.close();
  file_.clear();
  std::error_code ec;
  std::filesystem::remove(fsPath(path_), ec);
  path_.clear();
}

void SpooledAnswer::writeOut(std::string_view bytes) {
  if (path_.empty()) {
    // The file is created on the first write only, so an answer that stays within hold_bytes never
    // touches the disk.
    path_ = dir_ + platform::kPathSeparator + reporting::createTempFile(dir_);
    file_.open(fsPath(path_), std::ios::binary | std::ios::trunc);
  }
  file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file_) process::raise(process::kCreateFailed);
}

void SpooledAnswer::spill() {
  // Spills only once the buffer exceeds the hold. With a hold of 1000, pieces of 600 and 300 stay
  // in memory; one more of 200 makes 1100, and all of it goes to the file.
  if (text_.size() <= hold_bytes_) return;
  writeOut(text_);
  text_.clear();
}

void SpooledAnswer::append(std::string_view piece) {
  if (piece.size() <= hold_bytes_) {
    text_.append(piece);
    spill();
    return;
  }
  // A piece larger than the hold goes straight to the file, after whatever was buffered before it.
  writeOut(text_);
  text_.clear();
  writeOut(piece);
}

void SpooledAnswer::append(SpooledAnswer& part) {
  if (!part.path_.empty()) {
    writeOut(text_);
    text_.clear();
    // The part's stream is closed first, so its written bytes are flushed to disk before they are
    // read back.
    part.file_.close();
    if (!part.file_) process::raise(process::kCreateFailed);
    std::ifstream in(fsPath(part.path_), std::ios::binary);
    std::string piece(kCopyPieceBytes, '\0');
    while (in) {
      in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
      writeOut(std::string_view(piece.data(), static_cast<size_t>(in.gcount())));
    }
    // The copy loop must stop at end of file; stopping for any other reason means the copy is
    // incomplete.
    if (in.bad() || !in.eof()) process::raise(process::kCreateFailed);
    part.removeFile();
  }
  append(std::string_view(part.text_));
  part.text_.clear();
}

void SpooledAnswer::answer(http::RequestContext& ctx) {
  if (path_.empty()) {
    APIWRITE(ctx, std::move(text_));
    return;
  }
  writeOut(text_);
  text_.clear();
  file_.close();
  if (!file_) process::raise(process::kCreateFailed);
  // From here on the answer owns the file and removes it.
  std::string path = std::move(path_);
  // Emptying path_ keeps the destructor's removeFile from deleting the file that UWRITEFILE now
  // sends.
  path_.clear();
  if (!http::UWRITEFILE(ctx, path, true)) process::raise(process::kCreateFailed);
}

}  // namespace api
