#pragma once

// Files saved into a folder that the user chose, such as a message's
// attachments: each a new file, never one that stood there.

#include <string>
#include <string_view>

namespace sifterly {

// Writes `bytes` as a new file of `folder` named `name` (a name, no path),
// or where that is taken "stem (2).ext", "stem (3).ext" and so on: a file
// that stands is never replaced or written into, and a failure or a kill
// leaves no short file under any of the names. Returns the name given.
// Throws FileError.
std::string save_new_file(const std::string& folder, const std::string& name,
                          std::string_view bytes);

} // namespace sifterly
