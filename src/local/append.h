#pragma once
// Appending a text to a file so that the file ends in all of it or is left as it was.
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "local/file_lock.h"

namespace corvish::local {

// A write of AppendWhole failed; its text says whether the file is as it was.
class WriteFailed final : public ErrorDetail {
 public:
  explicit WriteFailed(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

// Appends `text` to the locked file `file` (opened for appending; `path` names it) and closes
// it. A write that fails part-way (a full disk, the file-size limit) is cut back off, so that
// the file is as it was; but only while the part written is still the file's end: what
// another program appended meanwhile is never cut. Signals that would end the process wait
// until then.
// Errors: a WriteFailed reading "write <path>: <reason>", followed by "; the file changed
// meanwhile, so the first <n> bytes of the <what> were left in it" when the part written
// could not be cut; "close <path>: <reason>" when the close fails, whatever came before.
Status AppendWhole(LockedFile file, const std::string& path, std::string_view text,
                   std::string_view what);

}  // namespace corvish::local
