#include "message_files.h"

#include "label_folders.h"
#include "system_calls.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sifterly {

namespace {

constexpr const char* source_ended
    = "the file ended before the message did (it changed after it was counted)";

// The kernel copies a long message in blocks of this size, so that a request
// to stop is seen within one block.
constexpr std::int64_t kernel_copy_block = std::int64_t{64} << 20;

void write_fully(int fd, const char* data, std::size_t size, const std::string& path)
{
    if (const int error = write_all(fd, data, size); error != 0)
        throw FileError("cannot write", path, error);
}

constexpr std::string_view temporary_letters = "abcdefghijklmnopqrstuvwxyz0123456789";
// A temporary name ends in 4 random letters, then 4 that a hash of the name
// and those gives: so a later run knows a hidden file that it left, whatever
// names it gave, and takes another's for its own about once in 1.7 million.
constexpr std::size_t random_letters = 4;
constexpr std::size_t check_letters = 4;

// The check letters of `name` (what the temporary is beside) and `random`.
std::string check_of(std::string_view name, std::string_view random)
{
    std::uint64_t hash = 0xcbf29ce484222325; // FNV-1a
    for (const std::string_view part : {name, std::string_view("/"), random})
        for (const char c : part)
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
    std::string check;
    for (std::size_t i = 0; i < check_letters; ++i, hash /= temporary_letters.size())
        check += temporary_letters[hash % temporary_letters.size()];
    return check;
}

} // namespace

std::string temporary_name(const std::string& name)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::string letters;
    for (std::size_t i = 0; i < random_letters; ++i)
        letters += temporary_letters[random() % temporary_letters.size()];
    return "." + name + "." + letters + check_of(name, letters);
}

DirectoryAndName split_at_last_delimiter(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

RangeCopier::RangeCopier(const Mailbox& mailbox, Format format, char line_end)
    : mailbox_(mailbox),
      body_(format, line_end)
{
}

template <typename Take>
bool RangeCopier::read_range(std::int64_t offset, std::int64_t length, const GiveUp& give_up,
                             Take&& take)
{
    if (!buffer_)
        buffer_ = std::make_unique<char[]>(static_cast<std::size_t>(ChunkSize));
    while (length > 0) {
        const ssize_t n = retry_on_eintr([&] {
            return ::pread(mailbox_.fd(), buffer_.get(),
                           static_cast<std::size_t>(std::min(length, ChunkSize)), offset);
        });
        if (n < 0)
            throw FileError("cannot read", mailbox_.name(), errno);
        if (n == 0)
            throw FileError("cannot read", mailbox_.name(), source_ended);
        offset += n;
        length -= n;
        take(buffer_.get(), static_cast<std::size_t>(n));
        if (length > 0 && give_up && give_up())
            return false;
    }
    return true;
}

bool RangeCopier::copy(int target_fd, const std::string& target, std::int64_t offset,
                       std::int64_t length, const GiveUp& give_up)
{
    copied_ = 0;
    body_.restart();
    // copy_file_range moves the bytes inside the kernel; where it does not
    // apply (another file system) or stops short, the buffered copy takes over
    // and tells a short source from a failed write. Bytes to rewrite have to
    // pass through the buffer.
    while (length > 0 && kernel_copy_works_ && !rewrites()) {
        const ssize_t n
            = copy_in_kernel(mailbox_.fd(), offset, target_fd,
                             static_cast<std::size_t>(std::min(length, kernel_copy_block)));
        if (n <= 0) {
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP))
                kernel_copy_works_ = false;
            break;
        }
        offset += n;
        length -= n;
        copied_ += n;
        if (length > 0 && give_up())
            return false;
    }
    if (length <= 0)
        return true;
    const auto write
        = [&](const char* data, std::size_t size) { write_fully(target_fd, data, size, target); };
    // Unquoted pieces are gathered, to be written a buffer at a time.
    const auto keep = [this](const char* data, std::size_t size) { unquoted_.append(data, size); };
    const bool complete = read_range(offset, length, give_up, [&](const char* data, std::size_t n) {
        if (!rewrites()) {
            body_.feed(data, n, write);
            return;
        }
        unquoted_.clear();
        body_.feed(data, n, keep);
        write(unquoted_.data(), unquoted_.size());
    });
    unquoted_.clear();
    // What was held back to see where the last line goes ends the message.
    copied_ += body_.finish(keep);
    if (complete)
        write(unquoted_.data(), unquoted_.size());
    return complete;
}

std::int64_t RangeCopier::copied_size(std::int64_t start, std::int64_t end)
{
    if (!rewrites())
        return end - start;
    const auto nothing = [](const char*, std::size_t) {};
    body_.restart();
    read_range(start, end - start, {},
               [&](const char* data, std::size_t n) { body_.feed(data, n, nothing); });
    return body_.finish(nothing);
}

namespace {

std::atomic<bool> unnamed_files_wanted{true};

constexpr int temporary_attempts = 100;

} // namespace

std::optional<std::string_view> temporary_name_of(std::string_view temporary)
{
    constexpr std::size_t tail_size = random_letters + check_letters;
    if (temporary.size() < 2 + tail_size || temporary[0] != '.'
        || temporary[temporary.size() - tail_size - 1] != '.')
        return std::nullopt;
    const std::string_view name = temporary.substr(1, temporary.size() - tail_size - 2);
    const std::string_view tail = temporary.substr(temporary.size() - tail_size);
    if (tail.substr(random_letters) != check_of(name, tail.substr(0, random_letters)))
        return std::nullopt;
    return name;
}

namespace {

// The descriptors a split may open for its files and label folders: what the
// limit leaves beside what is open already and room for what the decoders
// and the window may still open; none where the limit is unknown.
std::optional<std::size_t> descriptors_free()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    const std::size_t reserve = open_descriptors() + 16;
    return limit.rlim_cur > reserve ? limit.rlim_cur - reserve : 0;
}

constexpr std::size_t most_open = 64;

} // namespace

std::size_t label_folders_allowed()
{
    const std::optional<std::size_t> free = descriptors_free();
    return free ? std::clamp<std::size_t>(*free / 4, 1, most_open) : most_open;
}

std::size_t open_files_allowed()
{
    const std::optional<std::size_t> free = descriptors_free();
    if (!free)
        return most_open;
    const std::size_t labels = label_folders_allowed();
    if (*free <= labels + 2)
        return 1;
    return std::clamp<std::size_t>((*free - labels) / 2, 1, most_open);
}

void use_unnamed_files(bool use) noexcept
{
    unnamed_files_wanted.store(use);
}

bool RangeCopier::holds(int file_fd, std::int64_t offset, std::int64_t length)
{
    if (!buffer_)
        buffer_ = std::make_unique<char[]>(static_cast<std::size_t>(ChunkSize));
    if (!compared_)
        compared_ = std::make_unique<char[]>(static_cast<std::size_t>(ChunkSize));
    for (std::int64_t done = 0; done < length;) {
        const std::int64_t n = std::min(length - done, ChunkSize);
        const auto size = static_cast<std::size_t>(n);
        if (pread_fully(mailbox_.fd(), buffer_.get(), size, offset + done) != n
            || pread_fully(file_fd, compared_.get(), size, done) != n
            || std::memcmp(buffer_.get(), compared_.get(), size) != 0)
            return false;
        done += n;
    }
    return true;
}

TargetDirectory::TargetDirectory(const std::string& directory, const std::string& first_file)
    : fd_(open_directory(directory)),
      unnamed_files_(unnamed_files_wanted.load())
{
    if (!fd_)
        throw FileError("cannot create", first_file, errno);
}

MessageFile TargetDirectory::create(std::string name, std::string shown,
                                    const FileIdentity& source) const
{
    if (unnamed_files_.load(std::memory_order_relaxed)) {
        UniqueFd file = create_unnamed_file(fd_.get());
        if (file)
            return MessageFile(*this, std::move(name), std::move(shown), MessageFile::Kind::unnamed,
                               {}, std::move(file), source);
        // Some network and FUSE file systems, old kernels and other systems
        // have no unnamed files: the files there are written under a hidden
        // name. Any other failure is told by that create, whose reason is
        // the clearer one (a directory removed meanwhile gives EPERM here).
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
            unnamed_files_.store(false, std::memory_order_relaxed);
    }

    // The complete file is renamed over the name, so the name never shows a
    // short file. What stands there is looked at now, unless the listing
    // before the first file found none of the names.
    struct stat existing {};
    bool replaces = false;
    if ((!names_free_.load(std::memory_order_relaxed)
         || names_taken_.load(std::memory_order_relaxed))
        && ::fstatat(fd_.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        names_taken_.store(true, std::memory_order_relaxed);
        check_replaceable(name, shown, source);
        replaces = true;
    }
    std::string temporary;
    UniqueFd replacement = create_temporary(name, shown, temporary);
    MessageFile file(*this, std::move(name), std::move(shown), MessageFile::Kind::temporary,
                     std::move(temporary), std::move(replacement), source);
    file.replaces_ = replaces;
    return file;
}

void TargetDirectory::check_replaceable(const std::string& name, const std::string& shown,
                                        const FileIdentity& source) const
{
    struct stat existing {};
    if (::fstatat(fd_.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(existing.st_mode))
            throw FileError("cannot create", shown, EISDIR);
        if (source.same_file(existing))
            throw MailboxInTarget(shown);
    }
}

std::optional<MessageFile> TargetDirectory::prepare(std::string name, std::string shown,
                                                    RangeCopier& copier, std::int64_t start,
                                                    std::int64_t end, const GiveUp& give_up,
                                                    std::optional<std::int64_t> time,
                                                    std::optional<std::string_view> contents) const
{
    const std::int64_t length = end - start;
    if (names_taken_.load(std::memory_order_relaxed) && !copier.rewrites()
        && holds_already(name, copier, start, length, time)) {
        MessageFile kept(*this, std::move(name), std::move(shown), MessageFile::Kind::kept, {},
                         UniqueFd(), copier.mailbox().opened());
        kept.size_ = length;
        return kept;
    }
    MessageFile file = create(std::move(name), std::move(shown), copier.mailbox().opened());
    if (contents) {
        file.append(contents->data(), contents->size());
    } else if (length > 0) {
        if (!copier.copy(file.fd(), file.shown(), start, length, give_up))
            return std::nullopt;
        file.size_ = copier.copied();
    }
    return file;
}

bool TargetDirectory::holds_already(const std::string& name, RangeCopier& copier,
                                    std::int64_t start, std::int64_t length,
                                    std::optional<std::int64_t> time) const
{
    // Only a plain file of this directory's own, with one name: a link, or a
    // file that another name also reaches, is replaced as usual.
    struct stat named {};
    if (::fstatat(fd_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(named.st_mode) || named.st_nlink != 1 || named.st_size != length
        || copier.mailbox().opened().same_file(named)
        || (time
            && (file_times(named).modified.tv_sec != *time
                || file_times(named).modified.tv_nsec != 0)))
        return false;
    const UniqueFd file(retry_on_eintr([&] {
        return ::openat(fd_.get(), name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    struct stat opened {};
    return file && ::fstat(file.get(), &opened) == 0 && opened.st_dev == named.st_dev
        && opened.st_ino == named.st_ino && opened.st_size == length
        && copier.holds(file.get(), start, length);
}

Written TargetDirectory::write(const std::string& name, const std::string& shown,
                               RangeCopier& copier, std::int64_t start, std::int64_t end,
                               const GiveUp& give_up) const
{
    std::optional<MessageFile> file = prepare(name, shown, copier, start, end, give_up);
    return file ? file->commit() : Written::given_up;
}

void TargetDirectory::tell(MailboxFacts& facts) const
{
    const std::lock_guard lock(times_mutex_);
    facts.times_not_kept = times_not_kept_;
    facts.label_folders = labels_ ? labels_->folders() : 0;
}

void TargetDirectory::remove(const std::string& name) const
{
    ::unlinkat(fd_.get(), name.c_str(), 0);
}

MessageFile::MessageFile(const TargetDirectory& directory, std::string name, std::string shown,
                         Kind kind, std::string temporary, UniqueFd fd, const FileIdentity& source)
    : directory_(&directory),
      name_(std::move(name)),
      shown_(std::move(shown)),
      kind_(kind),
      temporary_(std::move(temporary)),
      fd_(std::move(fd)),
      source_(source)
{
}

MessageFile::MessageFile(MessageFile&& other) noexcept
    : directory_(other.directory_),
      name_(std::move(other.name_)),
      shown_(std::move(other.shown_)),
      kind_(other.kind_),
      temporary_(std::move(other.temporary_)),
      fd_(std::move(other.fd_)),
      source_(other.source_),
      size_(other.size_),
      replaces_(other.replaces_),
      done_(std::exchange(other.done_, true))
{
}

MessageFile::~MessageFile()
{
    if (done_)
        return;
    fd_.close();
    // An unnamed file goes with its descriptor; a kept one is not ours to remove.
    if (kind_ == Kind::temporary)
        directory_->remove(temporary_);
}

void MessageFile::append(const char* data, std::size_t size)
{
    write_fully(fd_.get(), data, size, shown_);
    size_ += static_cast<std::int64_t>(size);
}

void MessageFile::set_time(std::int64_t seconds)
{
    if (kind_ == Kind::kept)
        return;
    const std::array<timespec, 2> times{timespec{0, UTIME_OMIT},
                                        timespec{static_cast<time_t>(seconds), 0}};
    if (::futimens(fd_.get(), times.data()) != 0)
        throw FileError("cannot set the time of", shown_, errno);
    struct stat set {};
    if (::fstat(fd_.get(), &set) != 0)
        throw FileError("cannot set the time of", shown_, errno);
    if (file_times(set).modified.tv_sec != static_cast<time_t>(seconds)) {
        const std::lock_guard lock(directory_->times_mutex_);
        TimesNotKept& not_kept = directory_->times_not_kept_;
        if (not_kept.count++ == 0) {
            not_kept.first = shown_;
            not_kept.date = seconds;
        }
    }
}

void MessageFile::add_labels(const std::vector<std::string>& labels)
{
    if (!directory_->labels_)
        directory_->labels_.emplace(directory_->fd_.get(),
                                    shown_.substr(0, shown_.size() - name_.size()));
    directory_->labels_->add(name_, labels);
}

Written MessageFile::commit()
{
    done_ = true;
    if (kind_ == Kind::kept)
        return Written::kept;
    if (kind_ == Kind::unnamed)
        return link();
    if (const int error = fd_.close(); error != 0) {
        directory_->remove(temporary_);
        throw FileError("cannot write", shown_, error);
    }
    // A name taken since the file was begun is replaced all the same,
    // never written into.
    if (::renameat(directory_->fd_.get(), temporary_.c_str(), directory_->fd_.get(), name_.c_str())
        != 0) {
        const int error = errno;
        directory_->remove(temporary_);
        throw FileError("cannot create", shown_, error);
    }
    return replaces_ ? Written::replaced : Written::created;
}

Written MessageFile::link()
{
    const int directory = directory_->fd_.get();
    Written written = Written::created;
    if (link_unnamed_file(fd_.get(), directory, name_) != 0) {
        if (errno != EEXIST)
            throw FileError("cannot create", shown_, errno);
        directory_->names_taken_.store(true, std::memory_order_relaxed);
        // Taken: the complete file gets a temporary name of its own, which
        // then replaces what stands under the name in one step.
        directory_->check_replaceable(name_, shown_, source_);
        std::string temporary;
        if (link_under_hidden_name(fd_.get(), directory, name_, temporary) != 0)
            throw FileError("cannot create", shown_, errno);
        if (::renameat(directory, temporary.c_str(), directory, name_.c_str()) != 0) {
            const int error = errno;
            directory_->remove(temporary);
            throw FileError("cannot create", shown_, error);
        }
        written = Written::replaced;
    }
    // Errors that the file system deferred come with the close.
    if (const int error = fd_.close(); error != 0) {
        directory_->remove(name_);
        throw FileError("cannot write", shown_, error);
    }
    return written;
}

UniqueFd create_under_hidden_name(int directory, const std::string& name, std::string& temporary)
{
    for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
        temporary = temporary_name(name);
        UniqueFd file(retry_on_eintr([&] {
            return ::openat(directory, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        }));
        if (file || errno != EEXIST)
            return file;
    }
    return UniqueFd();
}

int link_under_hidden_name(int fd, int directory, const std::string& name, std::string& temporary)
{
    for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
        temporary = temporary_name(name);
        if (link_unnamed_file(fd, directory, temporary) == 0)
            return 0;
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

UniqueFd TargetDirectory::create_temporary(const std::string& name, const std::string& shown,
                                           std::string& temporary) const
{
    UniqueFd file = create_under_hidden_name(fd_.get(), name, temporary);
    if (!file)
        throw FileError("cannot create", shown, errno);
    return file;
}

void TargetDirectory::look_over(const Mailbox& mailbox, const std::string& name_prefix,
                                std::int64_t total, const std::string& shown_prefix,
                                const NameTemplate& names) const
{
    const FileIdentity identity = mailbox.identity();
    // Only names that exist can be the mailbox; a fresh directory has none.
    const int error = list_directory(fd_.get(), [&](const char* name) {
        if (temporary_name_of(name)) {
            // Left by a run that was killed while it renamed a file into
            // place, whatever names it gave: only a regular file is this
            // program's own.
            struct stat info {};
            if (::fstatat(fd_.get(), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
                && ::unlinkat(fd_.get(), name, 0) != 0 && errno != ENOENT)
                throw FileError("cannot remove", shown_prefix + name, errno);
            return;
        }
        if (names.number_of(name, name_prefix, total) == 0)
            return;
        names_taken_.store(true, std::memory_order_relaxed);
        struct stat info {};
        if (::fstatat(fd_.get(), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && identity.same_file(info))
            throw MailboxInTarget(shown_prefix + name);
    });
    if (error != 0)
        throw FileError("cannot read directory", shown_prefix, error);
    remove_label_leftovers(fd_.get(), shown_prefix);
    names_free_.store(!names_taken_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

std::int64_t message_files_after(const std::string& directory, std::int64_t written,
                                 const NameTemplate& names)
{
    const UniqueFd fd = open_directory(directory);
    if (!fd)
        throw FileError("cannot read directory", directory, errno);
    std::int64_t after = 0;
    const int error = list_directory(fd.get(), [&](const char* name) {
        if (names.number_of(name, "", std::numeric_limits<std::int64_t>::max()) > written)
            ++after;
    });
    if (error != 0)
        throw FileError("cannot read directory", directory, error);
    return after;
}

MessageDirectory open_message_directory(const std::string& prefix, const Mailbox& mailbox,
                                        std::int64_t total, const NameTemplate& names)
{
    auto [directory, name_prefix] = split_at_last_delimiter(prefix);
    MessageDirectory target{TargetDirectory(directory, prefix + names.name(1, nullptr)),
                            std::move(name_prefix)};
    target.directory.look_over(mailbox, target.name_prefix, total,
                               prefix.substr(0, prefix.size() - target.name_prefix.size()), names);
    return target;
}

std::string message_file_name(std::int64_t k)
{
    return std::to_string(k) + "-email.eml";
}

void ensure_directory(const std::string& directory)
{
    // Without trailing "/"s, a regular file in the way is seen as a file
    // rather than as a missing directory.
    std::string path = directory;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();

    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return;
        throw FileError("cannot use target directory", directory, ENOTDIR);
    }
    if (::mkdir(path.c_str(), 0777) == 0)
        return;
    const int error = errno;
    // Created by someone else in the meantime: just as good.
    if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return;
    throw FileError("cannot create directory", directory, error);
}

UniqueFd open_subfolder(int parent, const std::string& part, const std::string& shown)
{
    if (::mkdirat(parent, part.c_str(), 0777) != 0 && errno != EEXIST)
        throw FileError("cannot create", shown, errno);
    UniqueFd folder(retry_on_eintr([&] {
        return ::openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }));
    if (!folder) {
        struct stat info {};
        if (::fstatat(parent, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISLNK(info.st_mode))
            throw FileError("cannot create", shown, "a link stands where the folder belongs");
        throw FileError("cannot create", shown, errno);
    }
    return folder;
}

void make_folders(const std::string& directory, const std::vector<std::string>& parts)
{
    UniqueFd at(retry_on_eintr(
        [&] { return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!at)
        throw FileError("cannot open", directory, errno);
    std::string shown = directory;
    for (const std::string& part : parts) {
        shown.append(shown.empty() || shown.back() == '/' ? "" : "/").append(part);
        at = open_subfolder(at.get(), part, shown);
    }
}

bool directory_exists(const std::string& directory)
{
    struct stat info {};
    return ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void remove_if_empty(const std::string& directory)
{
    if (::rmdir(directory.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT)
        throw FileError("cannot remove", directory, errno);
}

void sync_directory(const std::string& directory)
{
    const UniqueFd fd = open_directory(directory);
    if (!fd)
        throw FileError("cannot flush to disk", directory, errno);
    if (const int error = flush_to_disk(fd.get()); error != 0)
        throw FileError("cannot flush to disk", directory, error);
}

} // namespace sifterly
