#pragma once
// A file made beside the one it is to replace, and what the system tells about files being
// replaced. Where the system allows it, the new file has no name until it is published, so
// that a process killed half-way leaves nothing behind; elsewhere, and for the moment between
// naming and renaming, its name is TempNameFor's, which IsTempNameFor recognises.
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvish::local {

// What a replacement keeps of the file it replaces.
struct FileState {
  unsigned mode = 0600;
  long long owner = -1, group = -1;  // -1: whatever a new file of this process gets
};

// The state of the open file; the owner and group where the system has them.
Result<FileState> StateOf(int fd);

// Follows symbolic links so that the file they lead to is the one replaced.
std::string FinalTarget(const std::string& path);

// True while another process may still have the open file `fd` open for writing; false when
// none has, or when the system cannot tell.
bool OthersMayWrite(int fd);

// ".<base>.tmp-XXXXXX" beside `target`, X a random letter or digit.
std::string TempNameFor(const std::string& target);
bool IsTempNameFor(std::string_view name, std::string_view target_base);

class NewFile {
 public:
  // An empty file beside the final target of `path`, with `state`'s owner, group and mode
  // (an error when they cannot be given), open for reading and appending. Errors name
  // `path`: "open <path>: <reason>", "chown ...", "chmod ...".
  static Result<NewFile> Create(const std::string& path, const FileState& state);
  ~NewFile();  // removes a file that was not published
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;

  int fd() const;
  // Writes it through to the disk.
  Status Sync();
  // Gives it the final target's name, replacing the file there in one step, and makes that
  // durable; on failure the new file is gone. It stays open.
  Status Publish();
  // The open file, which the caller closes from now on.
  int Release();

 private:
  struct Parts;
  explicit NewFile(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace corvish::local
