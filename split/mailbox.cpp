/*
 * Opens the mailbox, makes sure it is a regular file and remembers its device and inode. Later
 * checks use these to tell whether a path leads to the same file, while identity() takes a fresh
 * snapshot whose size and times reveal changes.
 */
#include "mailbox.h"

#include "file_error.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace sifterly {

namespace {

// Why a file that is not a regular one cannot be split, or nothing.
const char* refusal(int fd, const struct stat& info)
{
    if (S_ISFIFO(info.st_mode))
        return "it is a pipe (FIFO), not a regular file";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return "it is a device, not a regular file";
    if (S_ISSOCK(info.st_mode))
        return "it is a socket, not a regular file";
    if (!S_ISREG(info.st_mode))
        return "it is not a regular file";
    // Files of /proc and /sys claim a size (often 0) that is not what they hold.
    struct statfs where {};
    // If the file system cannot be determined, the file is accepted.
    if (::fstatfs(fd, &where) == 0
        && (where.f_type == PROC_SUPER_MAGIC || where.f_type == SYSFS_MAGIC))
        return "it is a /proc or /sys file, not a regular file";
    return nullptr;
}

bool equal(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

FileIdentity FileIdentity::of(const struct stat& info)
{
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

// Ignores size and times, unlike operator==, so a file that has grown is still the same file.
bool FileIdentity::same_file(const struct stat& info) const
{
    return info.st_dev == device && info.st_ino == inode;
}

bool FileIdentity::operator==(const FileIdentity& other) const
{
    return device == other.device && inode == other.inode && size == other.size
        && equal(modified, other.modified) && equal(changed, other.changed);
}

Mailbox::Mailbox(std::string name) : name_(std::move(name))
{
    // O_NONBLOCK lets a FIFO open at once, so that it can be refused below, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    fd_ = UniqueFd(retry_on_eintr(
        [&] { return ::open(name_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    if (!fd_)
        throw FileError("cannot open", name_, errno);
    struct stat info {};
    // Asks the descriptor, not the name, so the checks apply to the file actually opened even if
    // the name is replaced meanwhile.
    if (::fstat(fd_.get(), &info) != 0)
        throw FileError("cannot open", name_, errno);
    if (S_ISDIR(info.st_mode))
        throw FileError("cannot open", name_, EISDIR);
    if (const char* reason = refusal(fd_.get(), info))
        throw FileError("cannot open", name_, reason);
    // Opened without blocking only to look at it first; reads may block as usual.
    const int flags = ::fcntl(fd_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw FileError("cannot open", name_, errno);
    // The open descriptor keeps the inode from being reused, so the pair identifies this file for
    // the object's lifetime.
    device_ = info.st_dev;
    inode_ = info.st_ino;
}

FileIdentity Mailbox::identity() const
{
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0)
        throw FileError("cannot read", name_, errno);
    return FileIdentity::of(info);
}

bool Mailbox::is_named_by(const std::string& path) const
{
    struct stat info {};
    // A path that cannot be examined, such as one not yet created, counts as a different file.
    return ::stat(path.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
}

} // namespace sifterly
