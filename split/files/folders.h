#pragma once

// The folders a split writes into, as the split job and the front ends make,
// read and remove them.

#include "headers/names.h"
#include "unique_fd.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sifterly {

// A path cut after its last "/": "out/1-email.eml" gives "out/" and
// "1-email.eml", "out" gives "." and "out".
struct DirectoryAndName {
    std::string directory;
    std::string name;
};
DirectoryAndName split_at_last_delimiter(const std::string& path);

// Makes sure `directory` exists as a directory (links followed), creating it
// when it is missing; only the last level is created. Throws FileError.
void ensure_directory(const std::string& directory);

// The folder `part` of the open folder `parent`, created where missing, and
// never through a link: a link there is refused, so nothing made in the
// folder can land outside. `shown` names it in errors. Throws FileError.
UniqueFd open_subfolder(int parent, const std::string& part, const std::string& shown);

// Makes the folders `parts`, each inside the one before, inside `directory`
// (which stands), each as open_subfolder makes it. Throws FileError.
void make_folders(const std::string& directory, const std::vector<std::string>& parts);

// A part of a folder's path in the target, made safe as a label's folder is
// (label_folders; "mailbox" where nothing is left) and, where `beside_files`
// (the folder stands beside a mailbox's files), apart from them by "~2": from
// a message file that `names` could give, in any case, the index and the
// label folders.
std::string folder_part(std::string_view part, bool beside_files, const NameTemplate& names);

// `name`, or `name` with "~2", "~3"... where `used` holds it already, also
// as a file system that ignores case and how characters are composed sees
// it; the name returned joins `used`.
std::string name_apart(const std::string& name, std::set<std::string>& used);

// Whether `directory` stands (links followed).
bool directory_exists(const std::string& directory);

// Removes `directory` where it is empty, as a run that made it and wrote
// nothing leaves it; one that holds anything stays. Throws FileError for
// any other failure.
void remove_if_empty(const std::string& directory);

// How many message files numbered above `written` stand in `directory`, as
// an earlier split of more messages leaves them. Throws FileError.
std::int64_t message_files_after(const std::string& directory, std::int64_t written,
                                 const NameTemplate& names = {});

// Flushes everything written to the file system that holds `directory` to
// the disk, so that the message files there outlive a power cut. Throws
// FileError.
void sync_directory(const std::string& directory);

} // namespace sifterly
