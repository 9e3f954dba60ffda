#pragma once
// Texts of the import subsystem: error descriptions of the readers and
// importers, and the lines their task logs write. Defined once, used from here.
namespace import {

inline constexpr const char* kWorkbookTooLarge = "Workbook exceeds the read limits";
inline constexpr const char* kWorkbookDamaged = "Workbook cannot be read";
inline constexpr const char* kFileUnreadable = "File cannot be read";
inline constexpr const char* kInputHasErrors = "Input has errors";
inline constexpr const char* kFileChanged = "File is no longer of the type it was recognised as";

// Log lines of the importers (printf formats).
inline constexpr const char* kLogImporting = "Importing %s from %s";
inline constexpr const char* kLogBomRemoved = "UTF-8 BOM detected and removed.";
inline constexpr const char* kLogRowSkipped = "Line:%d skipped, invalid row.";
inline constexpr const char* kLogCancelled = "Cancelled. %d records updated, %d warnings, %d errors.";
inline constexpr const char* kLogCompleted = "Completed. %d records updated, %d warnings, %d errors.";
inline constexpr const char* kLogDeleting = "Deleting %s";
inline constexpr const char* kLogError = "Error: %s. %d records updated, %d warnings, %d errors.";
inline constexpr const char* kLogBadAmount = "Line:%d amount \"%s\" is not a number.";
inline constexpr const char* kLogBadDate = "Line:%d date \"%s\" is not a date.";
// The line number and the posting rule's error ("Account 9999 not found").
inline constexpr const char* kLogRefusedAccount = "Line:%d %s.";
inline constexpr const char* kLogTooLarge = "Line:%d %s \"%s\" does not fit its field.";
inline constexpr const char* kLogNotUtf8 = "Line:%d %s is not UTF-8 text.";
inline constexpr const char* kLogControlCharacters = "Line:%d %s holds control characters.";

}  // namespace import
