// The spooled answer: whatever the limit and the sizes of the pieces, the
// body holds exactly the bytes written, in order, and no file is left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "api/spooled_answer.h"
#include "http/request_context.h"
#include "process/error.h"
#include "support/temp_dir.h"

namespace {

size_t filesIn(const testsupport::TempDir& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++n;
  return n;
}

std::string bodyOf(http::RequestContext& ctx) {
  if (!ctx.body_file) return ctx.body;
  std::ostringstream all;
  all << ctx.body_file->in.rdbuf();
  EXPECT_EQ(all.str().size(), ctx.body_file->size);
  return all.str();
}

// Pieces of every kind: text appended and spilled, pieces appended whole,
// and parts spooled on their own (in memory or in a file) carried over.
TEST(SpooledAnswer, TheBodyHoldsEveryPieceInOrderAndTheFileGoesOnceSent) {
  for (size_t hold : {size_t{0}, size_t{1}, size_t{5}, size_t{64}, size_t{1} << 20}) {
    testsupport::TempDir dir("spool");
    http::RequestContext ctx;
    std::string expected;
    {
      api::SpooledAnswer answer(dir.str(), hold);
      api::SpooledAnswer part(dir.str(), hold * 3);
      for (int i = 0; i < 200; ++i) {
        std::string small = "{\"n\":" + std::to_string(i) + "}";
        answer.text() += small;
        expected += small;
        answer.spill();
        if (i % 17 == 0) {
          std::string large(static_cast<size_t>(i) * 3 + 1, static_cast<char>('a' + i % 26));
          answer.append(large);
          expected += large;
        }
        if (i % 23 == 0) {
          for (int j = 0; j < i; ++j) {
            part.text() += std::to_string(j) + ",";
            expected += std::to_string(j) + ",";
            part.spill();
          }
          answer.append(part);
        }
      }
      answer.text() += "]}";
      expected += "]}";
      answer.answer(ctx);
    }
    EXPECT_EQ(bodyOf(ctx), expected) << "hold " << hold;
    EXPECT_EQ(static_cast<bool>(ctx.body_file), expected.size() > hold) << "hold " << hold;
    ctx.body_file.reset();
    EXPECT_EQ(filesIn(dir), 0u) << "hold " << hold;
  }
}

TEST(SpooledAnswer, AnAnswerGivenUpLeavesNoFile) {
  testsupport::TempDir dir("spool");
  {
    api::SpooledAnswer answer(dir.str(), 4);
    answer.append("more than four bytes");
    EXPECT_EQ(filesIn(dir), 1u);
  }
  EXPECT_EQ(filesIn(dir), 0u);
}

}  // namespace
