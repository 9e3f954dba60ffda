#pragma once
// An answer written front to back that may grow far beyond what is sensibly
// held in memory (the GL listing of a whole ledger runs to hundreds of
// megabytes). Its text is gathered in memory; once that passes a limit it is
// carried over, piece by piece, into a temporary file that becomes the
// answer's body and is removed once the answer is sent. Either way the bytes
// of the answer are held once, never copied into a larger buffer as they grow.
#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>

#include "http/request_context.h"

namespace api {

class SpooledAnswer {
 public:
  // Text beyond this many bytes goes to the file.
  static constexpr size_t kHoldBytes = size_t{1} << 20;

  // Spools into a new file of the temporary directory (setting "tempPath")
  // once more than `hold_bytes` are written.
  explicit SpooledAnswer(size_t hold_bytes = kHoldBytes);
  // Spools into a new file of `dir` once more than `hold_bytes` are written.
  SpooledAnswer(std::string dir, size_t hold_bytes);
  // Removes the file when it was not handed to an answer (an error ended the
  // writing).
  ~SpooledAnswer();
  SpooledAnswer(const SpooledAnswer&) = delete;
  SpooledAnswer& operator=(const SpooledAnswer&) = delete;

  // The text written since the last carrying over; the writer appends to it
  // and calls spill() between pieces.
  std::string& text() { return text_; }
  // Carries the text over to the file when it holds more than the limit.
  // Raises ("API", 6, "Create failed") when the file cannot be made or written.
  void spill();
  // Appends `piece` after the text; a piece larger than the limit goes
  // straight to the file instead of through the text. Raises as spill().
  void append(std::string_view piece);
  // Appends all that was written to `part` (its file, then its text) and
  // empties `part` for reuse, its file removed. Raises as spill().
  void append(SpooledAnswer& part);
  // Makes all that was written the body of `ctx`'s answer: the text itself,
  // or the file (removed once the answer is sent). Raises as spill().
  void answer(http::RequestContext& ctx);

 private:
  void writeOut(std::string_view bytes);
  void removeFile();

  std::string dir_;
  size_t hold_bytes_;
  std::string text_;
  std::string path_;  // "" until the text outgrows the limit
  std::ofstream file_;
};

}  // namespace api
