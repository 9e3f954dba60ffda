#pragma once
// Unfinished-writer marks shared by the writing sessions of this process.
//
// A session raises the mark of each index before its first change and lowers
// it at a clean close; a mark still raised at start-up means a writer died
// and the index is checked. Raising costs a flush to the device, once per
// session and index. So the first session of this process raises the mark,
// later ones join it, and it is lowered only once no session has used it
// for a moment (lowerIdleWriterMarks, called about once a second), before
// anything that inspects marks or needs the table alone, and at a clean
// shutdown. Should the process die meanwhile, the start-up check finds the
// mark raised and checks the index, as after any crash of a writer.
//
// The book keeps the index file open while its mark is held, so the file
// cannot be replaced by another one with the same identity.
#include "datastore/engine/ntx.h"
#include "datastore/engine/os_file.h"

namespace datastore::engine {

// What a session holds after joining a mark.
struct WriterMark {
  FileId file;
  bool shared = false;  // held by the book (else the session lowers it itself)
};

// Makes sure the mark of `ix` is raised for a session about to write.
WriterMark joinWriterMark(NtxIndex& ix, bool sync);
// A session that joined closes: cleanly (the mark may be lowered once idle)
// or not (the mark stays raised for the start-up check to find).
void leaveWriterMark(const WriterMark& mark, bool clean);
// Lowers the marks no session has used for `idle_seconds` or longer.
void lowerIdleWriterMarks(double idle_seconds);
// Closes the book's hold on an index file that a rebuild is about to
// replace (Windows replaces no name an open handle holds), when no session
// uses its mark. The mark is left as it is: the new file comes with its own.
void dropIdleWriterMark(const FileId& file);

}  // namespace datastore::engine
