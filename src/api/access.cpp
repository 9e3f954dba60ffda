/*
 * Converts the nine access rights between the UACCESS text and a map keyed by kAccessKeys, and
 * checks a caller against the users table. Decoding reads one character per right by position.
 * Encoding writes exactly one character per right in the same order, so no right's position can
 * shift. CHECKCALLER seeks the user and compares stamps first, and only then looks up the right's
 * position in UACCESS.
 */
#include "api/access.h"

#include "api/users.h"
#include "datastore/catalogue.h"
#include "datastore/table_access.h"
#include "platform/digest.h"
#include "process/errors.h"
#include "process/text.h"

namespace api {

using process::Value;

namespace {

// Nine, taken from the array's size, so the loops below cover every key in storage order.
constexpr size_t kRightCount = sizeof(kAccessKeys) / sizeof(kAccessKeys[0]);

// The stored character of one right: a one-byte printable text, or a blank
// for a right the client left out. Anything else would shift every later
// right to another position of UACCESS, so it is refused.
char rightCharacter(const Value* v) {
  // A missing key or a null becomes a blank, the same as a right never set.
  if (!v || v->isNull()) return ' ';
  const std::string* s = v->tryText();
  if (!s) process::raise(process::kInvalidRequest);
  if (s->empty()) return ' ';
  unsigned char c = static_cast<unsigned char>((*s)[0]);
  if (s->size() != 1 || c < 0x20 || c >= 0x7f) process::raise(process::kInvalidRequest);
  return static_cast<char>(c);
}

int rightPosition(const std::string& right) {
  for (size_t i = 0; i < kRightCount; ++i)
    if (right == kAccessKeys[i]) return static_cast<int>(i);
  return -1;
}

}  // namespace

Value DECODEACCESS(const std::string& text) {
  Value access = Value::map();
  for (size_t i = 0; i < kRightCount; ++i)
    access.set(kAccessKeys[i], Value(std::string(1, i < text.size() ? text[i] : ' ')));
  return access;
}

std::string ENCODEACCESS(const Value& access) {
  if (!access.isNull() && !access.isMap()) process::raise(process::kInvalidRequest);
  std::string out;
  const process::Map* m = access.tryMap();
  // A null access has no map, so each right becomes a blank and the result is nine blanks.
  for (const char* key : kAccessKeys) out += rightCharacter(m ? m->find(key) : nullptr);
  return out;
}

void CHECKCALLER(const std::string& user_id, const std::string& right, const std::string& stamp) {
  datastore::DeletedRecordsScope hide_deleted(true);
  datastore::TableGuard users(openUsersTable());
  if (!seekUser(users.table(), user_id)) process::raise(process::kSessionError);
  // The stored stamp is trimmed of blanks before it is compared with the token's stamp.
  std::string stored_stamp = process::trimBlanks(users.table().getString(datastore::field::USTAMP));
  if (!platform::constantTimeEquals(stored_stamp, stamp)) process::raise(process::kSessionError);
  if (right.empty()) return;
  int pos = rightPosition(right);
  // An unknown right name passes once the user and the stamp have been checked.
  if (pos < 0) return;
  std::string stored = users.table().getString(datastore::field::UACCESS);
  // A UACCESS shorter than the right's position allows that right, like a blank.
  if (static_cast<size_t>(pos) < stored.size() && stored[static_cast<size_t>(pos)] == 'N')
    process::raise(process::kAccessDenied);
}

}  // namespace api
