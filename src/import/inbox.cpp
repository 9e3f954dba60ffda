/*
 * Manages the import inbox: its directory (setting importPath, else "imports", created on demand),
 * listing and deleting its files, receiving uploads, and starting one import task per file. Only
 * plain files directly in the directory count, so the ".incoming" spool and symlinks are ignored.
 * An Upload is fed by parseMultipart through begin, write and end for each part: file parts are
 * spooled to disk, form fields are collected as text, and commit renames the spooled files into
 * the inbox. Without a commit, the destructor deletes every spooled file.
 */
#include "import/inbox.h"

#include <cerrno>
#include <cstdio>

#include "import/importers.h"
#include "import/inspection.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "process/error.h"
#include "process/errors.h"
#include "process/settings.h"
#include "process/tasks.h"

namespace import {

using process::Value;

namespace {

// Spooled uploads wait in this sub-directory of the inbox: the inbox lists
// files only, so a half-written upload is never seen or imported.
constexpr const char* kSpoolDir = ".incoming";

[[noreturn]] void fileError(const std::string& what, const std::string& path, int code) {
  throw process::Error::runtime(process::kSubsystemFile, 1, what, code, "import", {path});
}

std::vector<platform::DirEntry> inboxFiles(const std::string& dir) {
  std::vector<platform::DirEntry> files;
  auto entries = platform::listDirectory(dir);
  // The errno of the failed listing becomes the error code.
  if (!entries) fileError("Cannot list the import directory", dir, errno);
  for (auto& e : *entries)
    if (!e.directory && !e.symlink) files.push_back(std::move(e));
  return files;
}

// The recognised type of an inbox file, from its preview as the listing
// shows it; a file whose content cannot be read is of no known type (its
// task then ends with "Not implemented").
std::string typeOf(const std::string& path) {
  try {
    // A preview the recogniser does not recognise gives the empty type; only a failure to read
    // gives kTypeUnknown.
    return recognise(previewFileData(path, previewLimits())).type.value_or("");
  } catch (const process::Error&) {
    return kTypeUnknown;
  }
}

}  // namespace

std::string importDirectory() {
  std::string dir = process::SETTINGS()->text("importPath");
  // An empty setting falls back to "imports", relative to the working directory.
  if (dir.empty()) dir = "imports";
  if (std::error_code ec = platform::makeDirectories(dir)) fileError("Cannot create the import directory", dir, ec.value());
  return dir;
}

Value listInbox() {
  std::string dir = importDirectory();
  Value out = Value::list();
  for (const auto& f : inboxFiles(dir)) out.asList().push(GETFILEINFODATA(dir + "/" + f.name));
  return out;
}

Value deleteInbox() {
  std::string dir = importDirectory();
  Value out = Value::list();
  for (const auto& f : inboxFiles(dir)) {
    // A failed deletion raises at once: files deleted before it stay deleted, and the list built
    // so far is not returned.
    if (std::error_code ec = platform::deleteFile(dir + "/" + f.name)) fileError("Cannot delete file", f.name, ec.value());
    Value item = Value::map();
    item.set("fileName", Value(f.name));
    out.asList().push(item);
  }
  return out;
}

// ---- uploads ----

Upload::Upload() : Upload(importDirectory()) {}

Upload::Upload(std::string target_dir) : target_dir_(std::move(target_dir)), spool_dir_(target_dir_ + "/" + kSpoolDir) {
  if (std::error_code ec = platform::makeDirectories(spool_dir_)) fileError("Cannot create the upload directory", spool_dir_, ec.value());
}

Upload::~Upload() {
  if (out_) std::fclose(out_);
  // This also runs when a part raised midway, so an aborted upload leaves nothing behind in the
  // spool.
  if (!committed_)
    for (const auto& f : files_) platform::deleteFile(f.temp);
}

void Upload::read(ByteSource& source, std::string_view content_type) {
  std::optional<std::string> delimiter = multipartDelimiter(content_type);
  // A content type without a multipart delimiter reads nothing.
  if (delimiter) parseMultipart(source, *delimiter, *this);
}

void Upload::begin(const PartInfo& part) {
  part_ = part;
  text_.clear();
  // A part without a file name is a form field, and its bytes gather in text_.
  if (part.fileName.empty()) return;
  std::optional<std::string> name = uploadFileName(part.fileName);
  // uploadFileName gives the name used in the inbox; a name it refuses fails the whole request.
  if (!name) process::raise(process::kInvalidRequest);
  // A fresh uuid for each part keeps uploads of the same name apart in the spool.
  std::string temp = spool_dir_ + "/" + platform::newUuid() + ".part";
  files_.push_back({temp, *name});
  // The temp file is recorded in files_ before it is opened, so the destructor's cleanup list
  // includes it even when the open fails.
  out_ = std::fopen(temp.c_str(), "wb");
  if (!out_) fileError("Cannot write file", *name, errno);
}

void Upload::write(std::string_view bytes) {
  if (!out_) {
    text_.append(bytes);
    return;
  }
  // A short write raises with errno.
  if (std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size()) fileError("Cannot write file", files_.back().name, errno);
}

void Upload::end() {
  if (!out_) {
    form_.set(part_.name, Value(std::move(text_)));
    text_.clear();
    return;
  }
  int rc = std::fclose(out_);
  // Cleared before the check, so the destructor does not close the stream a second time.
  out_ = nullptr;
  if (rc != 0) fileError("Cannot write file", files_.back().name, errno);
  Value file = Value::map();
  file.set("fileName", Value(part_.fileName));
  file.set("mimeType", Value(part_.mimeType));
  // A file part's form value is its client file name and MIME type, not its contents.
  form_.set(part_.name, file);
}

int Upload::commit() {
  const std::string& dir = target_dir_;
  // Set before any rename, so the destructor never deletes; on failure the loop below removes the
  // remaining temp files itself.
  committed_ = true;
  int written = 0;
  for (const auto& f : files_) {
    if (std::error_code ec = platform::renameFile(f.temp, dir + "/" + f.name)) {
      // What is not moved yet must not stay behind in the spool.
      for (size_t i = static_cast<size_t>(written); i < files_.size(); ++i) platform::deleteFile(files_[i].temp);
      fileError("Cannot write file", f.name, ec.value());
    }
    ++written;
  }
  // The number of files moved into the inbox.
  return written;
}

// ---- starting the imports ----

Value startImports(const std::string& env_id, const std::string& user_id) {
  std::string dir = importDirectory();
  Value tasks = Value::list();
  for (const auto& f : inboxFiles(dir)) {
    std::string path = dir + "/" + f.name;
    std::string type = typeOf(path);
    char description[4096];
    // snprintf cuts a description that is longer than the buffer.
    std::snprintf(description, sizeof description, "Import %s %s", type.c_str(), path.c_str());
    process::TaskFunction work;
    if (hasImporter(type)) {
      // The values are captured by copy because the work runs later on the task, after these
      // locals are gone.
      work = [type, path, env_id](const Value& task) { runImporter(task, type, path, env_id); };
    } else {
      work = [](const Value& task) {
        process::TASKEND(task.get("id").asText(), process::kTaskFailed, "Not implemented");
      };
    }
    // Each task is named after its file, and the returned list holds a snapshot of each task.
    Value task = process::TASKCREATE(f.name, description, user_id, work);
    tasks.asList().push(process::taskSnapshot(task));
  }
  return tasks;
}

}  // namespace import
