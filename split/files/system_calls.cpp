/*
 * Does what differs between systems, by a Linux call or a POSIX one. Macros choose at build time;
 * link_unnamed_file and rename_without_replacing choose again at run time, by the errno of a first
 * try. A nameless file comes from create_unnamed_file and gets its name from link_unnamed_file.
 * Where there is no substitute here, errno tells the caller so.
 */
#include "system_calls.h"

#include "file_error.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(SIFTERLY_HAVE_SCHED_GETAFFINITY)
#include <sched.h>
#endif

namespace sifterly {

bool unnamed_files_built_in() noexcept
{
#if defined(SIFTERLY_HAVE_O_TMPFILE)
    return true;
#else
    return false;
#endif
}

UniqueFd create_unnamed_file(int directory)
{
#if defined(SIFTERLY_HAVE_O_TMPFILE)
    // O_EXCL stays out: with O_TMPFILE it would forbid the later linkat.
    return UniqueFd(retry_on_eintr(
        // Read again by a run that writes each message once.
        [&] { return ::openat(directory, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0666); }));
#else
    (void)directory;
    errno = EOPNOTSUPP;
    return UniqueFd();
#endif
}

int link_unnamed_file(int fd, int directory, const std::string& name)
{
#if defined(SIFTERLY_HAVE_O_TMPFILE)
    // Linking a descriptor itself takes a privilege; its /proc entry does not.
    static std::atomic<bool> through_proc{false};
    if (!through_proc.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", directory, name.c_str(), AT_EMPTY_PATH) == 0)
            return 0;
        // ENOENT and EPERM are taken as the refusal of an empty path. Any other error, EEXIST
        // among them, goes to the caller, who may try another name.
        if (errno != ENOENT && errno != EPERM)
            return -1;
        through_proc.store(true, std::memory_order_relaxed);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // The /proc entry is a symbolic link, so it must be followed to reach the file itself.
    return ::linkat(AT_FDCWD, path.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW);
#else
    (void)fd;
    (void)directory;
    (void)name;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

int rename_without_replacing(int directory, const std::string& from, const std::string& to)
{
#if defined(SIFTERLY_HAVE_RENAMEAT2)
    if (::renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL comes from a file system without the flag, ENOSYS from a kernel without the call;
    // EEXIST returns here.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
#endif
    // linkat fails with EEXIST on a taken name, so this way replaces nothing either; for a moment
    // both names stand.
    if (::linkat(directory, from.c_str(), directory, to.c_str(), 0) != 0)
        return -1;
    ::unlinkat(directory, from.c_str(), 0);
    return 0;
}

ssize_t copy_in_kernel(int from, std::int64_t offset, int to, std::size_t length)
{
#if defined(SIFTERLY_HAVE_COPY_FILE_RANGE)
    loff_t at = offset;
    // The offset goes through `at`, so the file position of `from` stays put; the null makes the
    // position of `to` advance by what was copied.
    return retry_on_eintr([&] { return ::copy_file_range(from, &at, to, nullptr, length, 0); });
#else
    (void)from;
    (void)offset;
    (void)to;
    (void)length;
    errno = ENOSYS;
    return -1;
#endif
}

int flush_to_disk(int directory)
{
#if defined(SIFTERLY_HAVE_SYNCFS)
    // One flush of the file system costs less than one per file, and also
    // covers the directory's own entries.
    return ::syncfs(directory) == 0 ? 0 : errno;
#else
    // Every regular file of the directory, then the directory itself.
    int failed = 0;
    const int error = list_directory(directory, [&](const char* name) {
        struct stat info {};
        if (failed != 0 || ::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(info.st_mode))
            return;
        const UniqueFd file(retry_on_eintr([&] {
            return ::openat(directory, name,
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        }));
        // The first failure is kept, and the entries after it are skipped.
        if (!file || ::fsync(file.get()) != 0)
            failed = errno;
    });
    if (failed != 0 || error != 0)
        return failed != 0 ? failed : error;
    return ::fsync(directory) == 0 ? 0 : errno;
#endif
}

std::size_t open_descriptors()
{
    // Where the system lists a process's descriptors (Linux, the BSDs and
    // macOS have /dev/fd), the listing counts its own descriptor too.
    if (const UniqueFd listed = open_directory("/dev/fd")) {
        std::size_t entries = 0;
        // Of 7 counted entries 5 are returned, as two go to the listing itself; the min keeps a
        // smaller count from wrapping below zero.
        if (list_directory(listed.get(),
                           [&](const char* name) {
                               if (name[0] != '.')
                                   ++entries;
                           })
            == 0)
            return entries - std::min<std::size_t>(entries, 2);
    }
    // Elsewhere each possible descriptor is asked, as far as the limit goes.
    rlimit limit{};
    // A limit of 256 has 0 to 255 asked; one that is unlimited, unreadable or above 1024 leaves
    // 1024.
    std::size_t highest = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        highest = std::min<std::size_t>(highest, limit.rlim_cur);
    std::size_t open = 0;
    for (std::size_t fd = 0; fd < highest; ++fd)
        if (::fcntl(static_cast<int>(fd), F_GETFD) != -1)
            ++open;
    return open;
}

FileTimes file_times(const struct stat& info) noexcept
{
#if defined(SIFTERLY_HAVE_STAT_MTIMESPEC)
    return {info.st_mtimespec, info.st_ctimespec};
#else
    return {info.st_mtim, info.st_ctim};
#endif
}

bool widen_pipe(int fd) noexcept
{
#if defined(F_SETPIPE_SZ)
    struct stat info {};
    // Success is the size that was set, not 0, hence the test for >= 0.
    return ::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)
        && ::fcntl(fd, F_SETPIPE_SZ, 1 << 20) >= 0;
#else
    (void)fd;
    return false;
#endif
}

int usable_processors()
{
#if defined(SIFTERLY_HAVE_SCHED_GETAFFINITY)
    cpu_set_t set;
    CPU_ZERO(&set);
    // The mask counts what this thread may use: bound to 2 of 8 processors, it gives 2.
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return CPU_COUNT(&set);
#else
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
#endif
}

} // namespace sifterly
