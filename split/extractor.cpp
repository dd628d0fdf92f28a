#include "split.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sifterly {

namespace {

constexpr const char* source_ended
    = "the file ended before the message did (it changed after it was counted)";

void write_fully(int fd, const char* data, std::int64_t length, const std::string& path)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, static_cast<std::size_t>(length));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError("cannot write", path, errno);
        }
        if (n == 0)
            throw FileError("cannot write", path, ENOSPC);
        data += n;
        length -= n;
    }
}

// Removes a target whose content is incomplete; only regular files, so a
// failed write to a device never deletes the device.
void remove_partial(int fd, const std::string& path)
{
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (regular)
        ::unlink(path.c_str());
}

} // namespace

Extractor::Extractor(std::string source) : source_(std::move(source))
{
    source_fd_ = ::open(source_.c_str(), O_RDONLY | O_CLOEXEC);
    if (source_fd_ < 0)
        throw FileError("cannot open", source_, errno);
}

Extractor::~Extractor()
{
    ::close(source_fd_);
}

void Extractor::extract(const std::string& target, std::int64_t start, std::int64_t end)
{
    const int target_fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (target_fd < 0)
        throw FileError("cannot create", target, errno);
    try {
        if (end > start)
            copy_range(target_fd, target, start, end - start);
    } catch (...) {
        remove_partial(target_fd, target);
        throw;
    }
    // close reports write errors that the file system deferred (NFS, quotas).
    if (::close(target_fd) != 0) {
        const int error = errno;
        struct stat info {};
        if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            ::unlink(target.c_str());
        throw FileError("cannot write", target, error);
    }
}

void Extractor::copy_range(int target_fd, const std::string& target, std::int64_t offset,
                           std::int64_t length)
{
    // copy_file_range moves the bytes inside the kernel in one call; where it
    // does not apply (another file system, a device as target) or stops short,
    // the buffered copy takes over and tells a short source from a failed write.
    while (length > 0 && copy_file_range_works_) {
        loff_t from = offset;
        const ssize_t n = ::copy_file_range(source_fd_, &from, target_fd, nullptr,
                                            static_cast<std::size_t>(length), 0);
        if (n > 0) {
            offset += n;
            length -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP))
            copy_file_range_works_ = false;
        break;
    }
    if (length > 0)
        copy_with_buffer(target_fd, target, offset, length);
}

void Extractor::copy_with_buffer(int target_fd, const std::string& target, std::int64_t offset,
                                 std::int64_t length)
{
    if (!buffer_)
        buffer_ = std::make_unique<char[]>(static_cast<std::size_t>(ChunkSize));
    while (length > 0) {
        const ssize_t n = ::pread(source_fd_, buffer_.get(),
                                  static_cast<std::size_t>(std::min(length, ChunkSize)), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError("cannot read", source_, errno);
        }
        if (n == 0)
            throw FileError("cannot read", source_, source_ended);
        write_fully(target_fd, buffer_.get(), n, target);
        offset += n;
        length -= n;
    }
}

} // namespace sifterly

void ExtractEML(std::string source, std::string target, std::string& text, std::int64_t start,
                std::int64_t end)
{
    {
        sifterly::Extractor extractor(std::move(source));
        extractor.extract(target, start, end);
    }
    text.clear();
}
