// Files that must survive a crash, and bounded reads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "base/result.h"

namespace velmo::files {

// Writes content to path through a temporary file created exclusively in the same folder
// (O_EXCL|O_NOFOLLOW), fsync, rename, then fsync of the folder. The file is created with the
// given mode less the process's file-creation mask, as every other file of the process.
// The error is a sentence naming the path and the system's reason.
Result<void, std::string> write_atomic(const std::string& path, std::string_view content,
                                       mode_t mode = 0666);

// Appends one whole line (a line feed is added) with a single write, creating the file (the
// mode less the file-creation mask).
Result<void, std::string> append_line(const std::string& path, std::string_view line,
                                      mode_t mode = 0666);

// Writes whole files as write_atomic does; the seam through which a test makes a write fail.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Result<void, std::string> write(const std::string& path, std::string_view content) = 0;
};
// The writer of the real file system (write_atomic with the default mode).
Writer& system_writer();

// Writes all of data to an open file, resuming after short writes and interrupted calls; false
// on any other failure, with errno set.
bool write_all(int fd, std::string_view data);

// Reads an open file from where it stands to its end, at most max_bytes. The error is the
// system's errno, or EFBIG when the file holds more than max_bytes.
Result<std::string, int> read_all(int fd, std::size_t max_bytes);

// Reads a whole regular file of at most max_bytes.
Result<std::string, std::string> read(const std::string& path,
                                      std::size_t max_bytes = std::size_t(64) << 20);

// Creates the folder and its parents (like mkdir -p).
Result<void, std::string> create_dirs(const std::string& path, mode_t mode = 0755);
// The same with the system's errno (EEXIST when the path is there but is no folder), and in
// `failed`, when given, the folder that could not be made.
Result<void, int> make_dirs(const std::string& path, mode_t mode, std::string* failed = nullptr);

}  // namespace velmo::files
