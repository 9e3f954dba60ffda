/*
 * Maps each engine error code to its fixed description, and turns a code into a thrown
 * process::Error of the table subsystem that carries the OS code, the operation and, when given,
 * the file name as its one argument.
 */
#include "datastore/engine/errors.h"

#include "process/error.h"

namespace datastore::engine {

const char* errorText(ErrorCode code) {
  switch (code) {
    case kErrOpen: return "Cannot open file";
    case kErrNotTable: return "Not a dBASE III table";
    case kErrInUse: return "Table is in use";
    case kErrIo: return "File read or write failed";
    case kErrNoField: return "No such field";
    case kErrDoesNotFit: return "Value does not fit the field";
    case kErrNotLocked: return "Write without lock";
    case kErrNeedsExclusive: return "Operation needs exclusive use";
    case kErrKeyExpression: return "Unsupported key expression";
    case kErrBadIndex: return "Index file is damaged";
    case kErrStructure: return "Invalid table structure";
    case kErrNoTable: return "No table in the current slot";
    case kErrAlias: return "Alias already in use";
    case kErrFieldType: return "Wrong field type";
    case kErrBadValue: return "Stored value is invalid";
    case kErrNoOrder: return "No such index order";
    case kErrClosed: return "Table is closed";
  }
  // Reached only for a value outside the listed enumerators, since every listed code returns
  // inside the switch.
  return "Table engine error";
}

void raise(ErrorCode code, const std::string& operation, const std::string& file, int os_code) {
  std::vector<std::string> args;
  // An empty file name adds no argument, so the error's argument list is either empty or holds
  // just the file.
  if (!file.empty()) args.push_back(file);
  throw process::Error::runtime(process::kSubsystemTable, code, errorText(code), os_code, operation,
                                std::move(args));
}

}  // namespace datastore::engine
