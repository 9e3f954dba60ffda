#pragma once
// Zip archives of a directory's files, as the backups keep them: one entry
// per plain file under its bare name, with the file's modification time.
#include <string>

namespace datastore {

// Writes the archive `zip_path` (deflate, the library's default level) from
// every plain file of `dir` (no sub-directories, links or hidden files),
// entries in name order. An existing archive of that name is replaced only
// once the new one is complete. Raises a "FILE" error naming the file when a
// file cannot be read or the archive cannot be written; no partial archive
// is left behind.
void zipDirectoryFiles(const std::string& dir, const std::string& zip_path);

}  // namespace datastore
