#pragma once

// Inside the core: what the core asks of the system where systems differ.
// Each has the Linux way and a POSIX way, chosen when the program is built by
// what the system offers; SIFTERLY_PORTABLE takes the POSIX way everywhere.

#include "unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>

struct stat;

namespace sifterly {

// Whether this build can create files that have no name until they are
// complete (Linux's O_TMPFILE).
bool unnamed_files_built_in() noexcept;

// A new file of `directory`, open for writing, that has no name until
// link_unnamed_file gives it one. Invalid, with errno set, when it cannot be
// made; EOPNOTSUPP where this build or the file system has no such files.
UniqueFd create_unnamed_file(int directory);

// Puts the unnamed file `fd` under `name` in `directory`; 0, or -1 with errno
// set (EEXIST when the name is taken).
int link_unnamed_file(int fd, int directory, const std::string& name);

// Renames `from` to `to` in `directory` unless `to` is taken: 0, or -1 with
// errno set (EEXIST when it is). Where the system or the file system cannot
// rename so, `to` is made a link to `from`, which is then removed.
int rename_without_replacing(int directory, const std::string& from, const std::string& to);

// Copies up to `length` bytes of `from`, from `offset`, to the end of `to`
// without passing them through the process. Returns the bytes copied (0 at
// the end of `from`), or -1 with errno set; ENOSYS, EXDEV or EOPNOTSUPP
// where it cannot be done, and the caller copies through a buffer instead.
ssize_t copy_in_kernel(int from, std::int64_t offset, int to, std::size_t length);

// Flushes the files of the open directory `directory` and its own entries to
// the disk. 0, or the errno of what failed.
int flush_to_disk(int directory);

// How many descriptors this process holds open.
std::size_t open_descriptors();

// A file's modification and change times (st_mtim and st_ctim, or macOS's
// st_mtimespec and st_ctimespec).
struct FileTimes {
    timespec modified;
    timespec changed;
};
FileTimes file_times(const struct stat& info) noexcept;

// The processors this process may run on; a second thread pays only where
// there are two.
int usable_processors();

// Asks that the pipe behind `fd`, if it is one, hold 1 MiB, so that a reader
// takes its bytes in fewer, larger reads and wakes its writer less often.
// False where the system has no such request or refuses it (a limit that an
// unprivileged process may not pass): the pipe then keeps the size it had.
bool widen_pipe(int fd) noexcept;

} // namespace sifterly
