#pragma once
// The seven importers, each the work of one background task started by
// "/importfiles": they read their whole input file and check it before the
// first change, write the records of one environment, log to a task log,
// report progress per unit and stop at a cancellation.
#include <string>

#include "process/value.h"

namespace import {

// Whether files of `type` have an importer.
bool hasImporter(const std::string& type);

// Runs the importer of `type` on the file `path` into environment `env_id`
// as the work of `task`, and ends the task: status 1 "Completed" or 2
// "Cancelled" with the file deleted, or 3 "Error: ..." with the file left in
// the inbox. Never throws.
void runImporter(const process::Value& task, const std::string& type, const std::string& path,
                 const std::string& env_id);

// The importers (each as runImporter for its type).
void IMPORTZEPJOURNALCSV(const process::Value& task, const std::string& path, const std::string& env_id);
void IMPORTCHARTOFACCOUNTSEXCEL(const process::Value& task, const std::string& path, const std::string& env_id);
void IMPORTQLNCHARTOFACCOUNTS(const process::Value& task, const std::string& path, const std::string& env_id);
void IMPORTQLNGLJOURNAL(const process::Value& task, const std::string& path, const std::string& env_id);
void IMPORTQLNARJOURNAL(const process::Value& task, const std::string& path, const std::string& env_id);
void IMPORTQLNAPJOURNAL(const process::Value& task, const std::string& path, const std::string& env_id);
void IMPORTQLNCASHJOURNAL(const process::Value& task, const std::string& path, const std::string& env_id);

}  // namespace import
