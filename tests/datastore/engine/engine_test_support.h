#pragma once
// Shared fixtures of the engine tests: a scratch directory per test
// (support/temp_dir.h) and the general-ledger transaction table with its
// four indexes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "datastore/engine/table.h"
#include "support/temp_dir.h"

namespace enginetest {

namespace fs = std::filesystem;
using datastore::engine::FieldDef;
using datastore::engine::Structure;

// The GLCUTRN layout and its four index tags, as the catalogue defines them.
inline Structure glcutrnStructure() {
  return {{"JACCT", 'C', 10, 0},   {"JCURCY", 'C', 3, 0},   {"JADATE", 'D', 8, 0},  {"JPDATE", 'D', 8, 0},
          {"JJRNCODE", 'C', 15, 0}, {"JVOUCHER", 'C', 10, 0}, {"JDESC1", 'C', 100, 0}, {"JDESC2", 'C', 30, 0},
          {"JJOURNAL", 'C', 7, 0},  {"JBAL", 'N', 16, 2},     {"JSEQ", 'N', 3, 0},     {"JBASE", 'N', 5, 0},
          {"JEXRATE", 'N', 9, 6},   {"JFBAL", 'N', 16, 2},    {"JUSER", 'C', 10, 0},   {"JLUDATE", 'D', 8, 0},
          {"JTYPE", 'C', 2, 0},     {"JREF", 'C', 20, 0}};
}

struct TagDef {
  std::string tag;
  std::string expression;
  bool unique;
};

inline std::vector<TagDef> glcutrnTags() {
  return {{"GLCUSEQ", "JJRNCODE+JVOUCHER+STR(JSEQ,3)", false},
          {"GLCUUNQ", "JJRNCODE+JVOUCHER", true},
          {"GLCUACC", "JACCT+JCURCY+DTOS(JADATE)", false},
          {"GLCUDATE", "JACCT+DTOS(JADATE)", false}};
}

}  // namespace enginetest
