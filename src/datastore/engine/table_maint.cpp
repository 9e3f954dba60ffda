// Whole-table operations: pack, zap and append from another table.
#include <algorithm>
#include <cstring>
#include <optional>

#include "datastore/engine/errors.h"
#include "datastore/engine/field_codec.h"
#include "datastore/engine/lock_scheme.h"
#include "datastore/engine/table_impl.h"
#include "platform/files.h"

namespace datastore::engine {

void TableImpl::pack() {
  if (closed_) raise(kErrClosed, "pack", path_);
  requireExclusive("pack");
  flush();
  for (auto& ix : indexes_) ix.ntx->flushPages();
  // The indexes stop matching the moment the new table replaces the old one;
  // their marks stay raised until they are rebuilt.
  raiseWriterMarks();
  std::string tmp = path_ + "." + uniqueSuffix() + ".tmp";
  OsFile out = OsFile::open(tmp, true);
  try {
    if (!out.lock(LockType::kWrite, kOpenModeOffset, 1)) raise(kErrInUse, "pack", tmp);
    std::string header(layout_.header_len, '\0');
    if (dbf_.readAt(header.data(), header.size(), 0) != header.size()) raise(kErrIo, "pack: read header", path_);
    out.writeAt(header.data(), header.size(), 0);
    uint32_t total = recCount(), kept = 0;
    const size_t rl = layout_.record_len;
    const size_t chunk = std::max<size_t>(1, (1 << 20) / rl);
    std::string in_buf, out_buf;
    for (uint32_t r = 1; r <= total;) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(chunk, total - r + 1));
      in_buf.resize(n * rl);
      if (dbf_.readAt(in_buf.data(), in_buf.size(), recordOffset(r)) != in_buf.size())
        raise(kErrIo, "pack: read records", path_);
      out_buf.clear();
      for (uint32_t i = 0; i < n; ++i)
        if (in_buf[i * rl] != kDeletedMark) out_buf.append(in_buf, i * rl, rl);
      out.writeAt(out_buf.data(), out_buf.size(), layout_.header_len + static_cast<uint64_t>(kept) * rl);
      kept += static_cast<uint32_t>(out_buf.size() / rl);
      r += n;
    }
    char eof_mark = kEndOfFile;
    out.writeAt(&eof_mark, 1, layout_.header_len + static_cast<uint64_t>(kept) * rl);
    writeCountAndDate(out, kept);
    if (syncOnCommit()) out.sync();
    if (platform::renameFile(tmp, path_)) {
      // Windows does not replace a name that an open handle holds, this
      // open's own included: the old file is closed and the rename tried
      // again. No other open slips in meanwhile: the new file carries the
      // exclusive lock, and an open of the old one would hold its name, so
      // the rename would fail rather than leave that open on a stale file.
      window_.drop();
      dbf_.close();
      renameFile(tmp, path_);
    }
  } catch (...) {
    out.close();
    removeFile(tmp);
    // Without its file this open can only end; the table itself is unchanged.
    if (!dbf_.isOpen()) close(true);
    throw;
  }
  // The new file carries our exclusive open-mode lock already (taken before
  // the rename), so no other open can slip in between.
  window_.drop();
  dbf_ = std::move(out);
  dbf_id_ = dbf_.id();
  layout_ = readLayout(dbf_);
  count_ = reconcileCount(layout_, dbf_.size());
  held_record_ = 0;
  file_locked_ = false;
  for (auto& ix : indexes_) rebuildIndex(ix);
  goTop();
}

void TableImpl::zap() {
  if (closed_) raise(kErrClosed, "zap", path_);
  requireExclusive("zap");
  flush();
  raiseWriterMarks();
  // The count goes first, so the file never claims records it lacks.
  writeCountAndDate(dbf_, 0);
  char eof_mark = kEndOfFile;
  dbf_.writeAt(&eof_mark, 1, layout_.header_len);
  window_.drop();
  dbf_.truncate(layout_.header_len + 1);
  if (syncOnCommit()) dbf_.sync();
  layout_.count = 0;
  count_ = 0;
  for (auto& ix : indexes_) rebuildIndex(ix);
  goTop();
}

namespace {

// A value of one field converted for a field of another definition; nothing
// when it cannot be converted (the target stays blank).
std::optional<std::string> convertField(std::string_view src, const FieldDef& from, const FieldDef& to) {
  size_t width = static_cast<size_t>(to.len);
  if (from.type == to.type) {
    switch (to.type) {
      case 'C': return fitText(src, width);
      case 'N': {
        if (from.len == to.len && from.dec == to.dec) return std::string(src);
        auto v = parseNumber(src);
        if (!v) return std::nullopt;
        std::string_view trimmed = src;
        while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
        if (trimmed.empty()) return std::string(width, ' ');
        return formatNumber(*v, to.len, to.dec);
      }
      default: return std::string(src);
    }
  }
  if (to.type == 'C' && from.type == 'N') {
    size_t b = src.find_first_not_of(' ');
    return fitText(b == std::string_view::npos ? std::string_view() : src.substr(b), width);
  }
  if (to.type == 'N' && from.type == 'C') {
    auto v = parseNumber(src);
    if (!v) return std::nullopt;
    return formatNumber(*v, to.len, to.dec);
  }
  return std::nullopt;
}

}  // namespace

uint32_t TableImpl::appendFrom(const std::string& source) {
  if (closed_) raise(kErrClosed, "append from", path_);
  flush();
  TableImpl src(source, OpenMode::kShared);
  struct Pair {
    size_t from, to;
  };
  std::vector<Pair> pairs;
  for (size_t i = 0; i < layout_.fields.size(); ++i)
    for (size_t j = 0; j < src.layout_.fields.size(); ++j)
      if (src.layout_.fields[j].name == layout_.fields[i].name) pairs.push_back({j, i});
  uint32_t added = 0;
  for (src.goTop(); !src.eof_; src.skip(1)) {
    if (!append()) raise(kErrInUse, "append from: append lock", path_);
    for (const auto& p : pairs) {
      const FieldDef& from = src.layout_.fields[p.from];
      const FieldDef& to = layout_.fields[p.to];
      auto v = convertField(src.rawAt(p.from), from, to);
      if (!v) continue;
      if (v->size() != static_cast<size_t>(to.len)) raise(kErrDoesNotFit, "append from: field " + to.name, path_);
      putAt(p.to, *v);
    }
    // Deleted marks are copied too when the caller asked to see deleted records.
    rec_[0] = src.rec_[0] == kDeletedMark ? kDeletedMark : kLiveMark;
    flush();
    ++added;
  }
  src.close(false);
  return added;
}

}  // namespace datastore::engine
