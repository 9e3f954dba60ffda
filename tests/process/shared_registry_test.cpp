// The per-key meeting point of threads.
#include <gtest/gtest.h>

#include <string>

#include "process/shared_registry.h"

namespace {

struct Counter {
  int value = 0;
};

TEST(SharedRegistry, HoldersOfAKeyShareOneObjectAndAKeyNobodyHoldsStartsAfresh) {
  // get returns a shared handle, and holders of one key see the same object. The registry does not
  // keep an object alive on its own: once the last handle is reset, the next get builds a fresh
  // Counter.
  process::SharedRegistry<Counter, std::string> registry;
  auto first = registry.get("GL");
  first->value = 5;
  EXPECT_EQ(registry.get("GL")->value, 5);
  EXPECT_EQ(registry.get("AR")->value, 0) << "another key";
  first.reset();
  EXPECT_EQ(registry.get("GL")->value, 0) << "forgotten once nobody held it";
}

}  // namespace
