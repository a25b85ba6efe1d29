#pragma once
// Whole-file reads and replacements with the system's error texts.
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvish::local {

// Errors read "open <path>: <reason>" or "read <path>: <reason>".
Result<std::string> ReadFileText(const std::string& path);

// Writes `content` to a new file beside `path` (permissions `mode`), syncs it, and renames it
// over `path`: readers see the old file or the new one, never a mix, and a failure leaves the
// old file as it was. When `path` is a symbolic link, the file it points to is replaced.
// Signals that would end the process wait until the temporary file is renamed or removed.
Status ReplaceFileAtomically(const std::string& path, std::string_view content, unsigned mode);

}  // namespace corvish::local
