/*
 * Reads, writes and checks a table file's header: a fixed part holding the little-endian row
 * count, header length and record length, then one 32-byte descriptor per field, closed by a 0x0D
 * byte. encodeHeader checks nothing, so it relies on a Structure that passed validateStructure.
 * readLayout rebuilds the fields and their byte offsets from a file. writeCountAndDate and
 * reconcileCount keep the stored count in step with appends and with the rows the file really
 * holds.
 */
#include "datastore/engine/dbf_header.h"

#include <cstring>

#include "datastore/engine/errors.h"
#include "process/text.h"

namespace datastore::engine {

namespace {

// The top byte is widened to uint32_t first, so shifting a byte of 0x80 or more by 24 cannot
// overflow a signed int.
uint32_t rd32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void wr32(uint8_t* p, uint32_t v) {
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
  p[2] = (v >> 16) & 0xFF;
  p[3] = (v >> 24) & 0xFF;
}
void wr16(uint8_t* p, uint16_t v) {
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
}

// At most 10 characters, so the name plus a zero byte fits the 11-byte name slot that readLayout
// scans; lowercase is rejected here.
bool validName(const std::string& n) {
  if (n.empty() || n.size() > 10 || !(n[0] >= 'A' && n[0] <= 'Z')) return false;
  for (char c : n)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// The year is stored as its offset from 1900 in one byte.
void stampDate(uint8_t* p) {
  int y, m, d;
  localToday(y, m, d);
  p[0] = static_cast<uint8_t>(y - 1900);
  p[1] = static_cast<uint8_t>(m);
  p[2] = static_cast<uint8_t>(d);
}

}  // namespace

void validateStructure(const Structure& s, const std::string& file) {
  auto bad = [&](const std::string& what) { raise(kErrStructure, "create table: " + what, file); };
  if (s.empty() || s.size() > 128) bad("field count");
  // Starts at 1 for the deletion-mark byte that leads every record.
  size_t rl = 1;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto& f = s[i];
    if (!validName(f.name)) bad("field name " + f.name);
    for (size_t j = 0; j < i; ++j)
      if (s[j].name == f.name) bad("duplicate field " + f.name);
    bool ok = false;
    switch (f.type) {
      case 'C': ok = f.len >= 1 && f.len <= 254 && f.dec == 0; break;
      // A decimal count of at most len - 2 leaves room for the point and one digit: width 5 allows
      // up to 3 decimals.
      case 'N': ok = f.len >= 1 && f.len <= 19 && f.dec >= 0 && f.dec <= 15 && (f.dec == 0 || f.dec <= f.len - 2); break;
      case 'D': ok = f.len == 8 && f.dec == 0; break;
      case 'L': ok = f.len == 1 && f.dec == 0; break;
      default: ok = false;
    }
    if (!ok) bad("field definition " + f.name);
    rl += static_cast<size_t>(f.len);
  }
  if (rl > 4000) bad("record length");
}

std::string encodeHeader(const Structure& s, uint32_t count) {
  // Fixed part, 32 bytes per field, and one terminator byte: three fields give kDbfHeaderSize +
  // 97.
  size_t hl = kDbfHeaderSize + 32 * s.size() + 1;
  std::string out(hl, '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  p[0] = kDbfVersion;
  stampDate(p + 1);
  wr32(p + 4, count);
  wr16(p + 8, static_cast<uint16_t>(hl));
  size_t rl = 1;
  for (const auto& f : s) rl += static_cast<size_t>(f.len);
  wr16(p + 10, static_cast<uint16_t>(rl));
  for (size_t i = 0; i < s.size(); ++i) {
    uint8_t* d = p + kDbfHeaderSize + 32 * i;
    std::memcpy(d, s[i].name.data(), s[i].name.size());
    d[11] = static_cast<uint8_t>(s[i].type);
    d[16] = static_cast<uint8_t>(s[i].len);
    d[17] = static_cast<uint8_t>(s[i].dec);
  }
  p[hl - 1] = 0x0D;
  return out;
}

DbfLayout readLayout(const OsFile& file) {
  auto bad = [&](const std::string& what) { raise(kErrNotTable, "open table: " + what, file.path()); };
  uint8_t h[kDbfHeaderSize];
  if (file.readAt(h, sizeof h, 0) != sizeof h) bad("short header");
  if (h[0] != 0x03 && h[0] != 0x83) bad("version byte");
  DbfLayout l;
  l.count = rd32(h + 4);
  l.header_len = rd16(h + 8);
  l.record_len = rd16(h + 10);
  // The header must hold at least one descriptor and the terminator.
  if (l.header_len < kDbfHeaderSize + 32 + 1) bad("header length");
  std::string desc(l.header_len - kDbfHeaderSize, '\0');
  if (file.readAt(desc.data(), desc.size(), kDbfHeaderSize) != desc.size()) bad("short header");
  size_t rl = 1;
  // Scanning stops at the 0x0D terminator or when no full descriptor is left; offsets count from
  // the byte after the mark, so widths 10 and 5 give offsets 0 and 10.
  for (size_t at = 0; at + 32 <= desc.size(); at += 32) {
    const auto* d = reinterpret_cast<const uint8_t*>(desc.data() + at);
    if (d[0] == 0x0D) break;
    FieldDef f;
    size_t n = 0;
    while (n < 11 && d[n] != 0) ++n;
    f.name = process::upperAscii(std::string_view(reinterpret_cast<const char*>(d), n));
    f.type = static_cast<char>(d[11]);
    f.len = d[16];
    f.dec = d[17];
    if (f.type == 'C' && f.dec != 0) {
      f.dec = 0;  // written by tools that put width extensions here; we keep the 1-byte width
    }
    if (f.type != 'C' && f.type != 'N' && f.type != 'D' && f.type != 'L') bad("field type of " + f.name);
    if (f.len < 1) bad("field width of " + f.name);
    l.offsets.push_back(rl - 1);
    rl += static_cast<size_t>(f.len);
    l.fields.push_back(std::move(f));
  }
  if (l.fields.empty()) bad("no fields");
  if (l.header_len < kDbfHeaderSize + 32 * l.fields.size() + 1) bad("header length");
  // Some writers pad records; the header's length is authoritative as long as
  // the fields fit in it.
  if (l.record_len < rl) bad("record length");
  return l;
}

// One 7-byte write at offset 1 covers the three date bytes and the count that follows them.
void writeCountAndDate(const OsFile& file, uint32_t count) {
  uint8_t b[7];
  stampDate(b);
  wr32(b + 3, count);
  file.writeAt(b, sizeof b, 1);
}

uint32_t readCount(const OsFile& file) {
  uint8_t b[4];
  if (file.readAt(b, 4, kCountOffset) != 4) raise(kErrIo, "read record count", file.path());
  return rd32(b);
}

// Caps the count at the whole records the file holds: header 97, record length 16 and size 200
// give 6 whole records, so a stored count of 10 becomes 6.
uint32_t reconcileCount(const DbfLayout& l, uint64_t size) {
  if (size <= l.header_len) return 0;
  uint64_t whole = (size - l.header_len) / l.record_len;
  return whole < l.count ? static_cast<uint32_t>(whole) : l.count;
}

}  // namespace datastore::engine
