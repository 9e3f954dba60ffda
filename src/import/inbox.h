#pragma once
// The import inbox: one flat directory (setting importPath) shared by all
// users and environments, into which uploads are written and from which the
// importers take their files.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "import/multipart.h"
#include "process/value.h"

namespace import {

// The import directory, created when missing. Raises a "FILE" error when it
// cannot be created.
std::string importDirectory();

// File information records (GETFILEINFODATA) of every file of the import
// directory, in name order; directories are left out.
process::Value listInbox();

// Deletes every file of the import directory; answers one {"fileName"} per
// file found. Raises a "FILE" error for a file that cannot be deleted.
process::Value deleteInbox();

// An upload in the making: file parts are spooled below the target
// directory (the import directory unless another is given) and become its
// files only on commit(); when the upload is abandoned (destroyed without
// commit, on any error) nothing of it remains.
class Upload : public PartSink {
 public:
  Upload();
  // Raises a "FILE" error when the spool directory cannot be created.
  explicit Upload(std::string target_dir);
  ~Upload() override;
  Upload(const Upload&) = delete;
  Upload& operator=(const Upload&) = delete;

  // Parses the body of `source` with content type `content_type`. A content
  // type that is not multipart/form-data with a boundary gives an empty
  // form. Raises ("API", 2, "Invalid request") for a malformed body and for
  // a file name that reduces to nothing safe (see uploadFileName).
  void read(ByteSource& source, std::string_view content_type);

  // The form map: plain fields as text, file parts as {"fileName",
  // "mimeType"} (their content is on disk, not in the map).
  const process::Value& form() const { return form_; }

  // Moves the spooled files into the target directory under their reduced
  // names, in body order (a later part of the same name replaces an earlier
  // one). Returns the number of file parts written.
  int commit();

  void begin(const PartInfo& part) override;
  void write(std::string_view bytes) override;
  void end() override;

 private:
  struct Spooled {
    std::string temp;
    std::string name;
  };
  std::string target_dir_;
  std::string spool_dir_;
  std::vector<Spooled> files_;
  process::Value form_ = process::Value::map();
  PartInfo part_;
  std::string text_;
  std::FILE* out_ = nullptr;
  bool committed_ = false;
};

// Starts one background task per inbox file, in name order, for the
// environment `env_id` and the user `user_id`: the importer of the file's
// type, or for a type without importer a task that ends at once with status
// 3 and "Not implemented". Answers the task records (snapshots), in file order.
process::Value startImports(const std::string& env_id, const std::string& user_id);

}  // namespace import
