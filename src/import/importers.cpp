/*
 * Maps each recognised file type to its importer function and runs that function as the task's
 * work; a type without an entry ends the task as failed with "Not implemented".
 */
#include "import/importers.h"

#include "import/inspection.h"
#include "process/tasks.h"

namespace import {

// Lists the same seven types as the table in runImporter.
bool hasImporter(const std::string& type) {
  return type == kTypeJournalCsv || type == kTypeChartWorkbook || type == kTypeLegacyChart ||
         type == kTypeGlJournal || type == kTypeArJournal || type == kTypeApJournal || type == kTypeCashJournal;
}

void runImporter(const process::Value& task, const std::string& type, const std::string& path,
                 const std::string& env_id) {
  using Fn = void (*)(const process::Value&, const std::string&, const std::string&);
  // Each importer takes path before env_id, the reverse of the order in which runImporter receives
  // them.
  static const std::pair<const char*, Fn> kImporters[] = {
      {kTypeJournalCsv, IMPORTZEPJOURNALCSV},   {kTypeChartWorkbook, IMPORTCHARTOFACCOUNTSEXCEL},
      {kTypeLegacyChart, IMPORTQLNCHARTOFACCOUNTS}, {kTypeGlJournal, IMPORTQLNGLJOURNAL},
      {kTypeArJournal, IMPORTQLNARJOURNAL},    {kTypeApJournal, IMPORTQLNAPJOURNAL},
      {kTypeCashJournal, IMPORTQLNCASHJOURNAL}};
  for (const auto& [t, fn] : kImporters)
    if (type == t) return fn(task, path, env_id);
  // Reached only for a type that is not in the table.
  process::TASKEND(task.get("id").asText(), process::kTaskFailed, "Not implemented");
}

}  // namespace import
