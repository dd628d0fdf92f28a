#include "message_files.h"

#include "label_folders.h"
#include "system_calls.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <ctime>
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

void write_fully(int fd, const char* data, std::size_t size, const std::string& path)
{
    if (const int error = write_all(fd, data, size); error != 0)
        throw FileError("cannot write", path, error);
}

} // namespace

namespace {

// Read once by each TargetDirectory as it is constructed. A later change through use_unnamed_files
// has no effect on directories already open.
std::atomic<bool> unnamed_files_wanted{true};

// When this process began: a hidden temporary no older is one of its own
// (the index's, where there are no unnamed files), never a killed run's.
// Two seconds spare the file systems that keep coarse times.
const std::int64_t process_began = [] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) - 2;
}();

} // namespace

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

// The failure is reported under the name of the first file that was to be created, not that of the
// directory.
TargetDirectory::TargetDirectory(const std::string& directory, const std::string& first_file)
    : fd_(open_directory(directory)),
      unnamed_files_(unnamed_files_wanted.load())
{
    if (!fd_)
        throw FileError("cannot create", first_file, errno);
}

UniqueFd TargetDirectory::open_standing(const std::string& name, const std::string& shown,
                                        const FileIdentity& source, struct stat& info) const
{
    UniqueFd file(retry_on_eintr([&] {
        return ::openat(fd_.get(), name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    if (file && (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)))
        file.close();
    if (file && source.same_file(info))
        throw MailboxInTarget(shown);
    return file;
}

MessageFile TargetDirectory::compared(std::string name, std::string shown,
                                      const FileIdentity& source) const
{
    struct stat info {};
    UniqueFd standing = open_standing(name, shown, source, info);
    MessageFile file(*this, std::move(name), std::move(shown), MessageFile::Kind::compared, {},
                     std::move(standing), source);
    file.compared_.differs = !file.fd_;
    file.compared_.standing_size = file.fd_ ? info.st_size : 0;
    return file;
}

MessageFile TargetDirectory::create(std::string name, std::string shown,
                                    const FileIdentity& source) const
{
    if (comparing_)
        return compared(std::move(name), std::move(shown), source);
    // A split run again: a file of this directory's own that stands under
    // the name is compared as the bytes come, and written anew only from
    // where it differs. A link, or a file that another name also reaches, is
    // replaced as usual.
    if (!names_free_.load(std::memory_order_relaxed)
        || names_taken_.load(std::memory_order_relaxed)) {
        struct stat info {};
        if (::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(info.st_mode) && info.st_nlink == 1) {
            names_taken_.store(true, std::memory_order_relaxed);
            MessageFile file = compared(std::move(name), std::move(shown), source);
            file.compared_.rewrites = true;
            if (file.fd_)
                return file;
            return written(std::move(file.name_), std::move(file.shown_), source);
        }
    }
    return written(std::move(name), std::move(shown), source);
}

MessageFile TargetDirectory::written(std::string name, std::string shown,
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

// Refuses the two things that must not be replaced: a directory, and the mailbox being read, also
// when it is reached by another hard link. A symbolic link is judged as the link itself, so one
// that points to the mailbox passes, and replacing it leaves the mailbox alone. A name that does
// not exist passes too.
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
    if (comparing_) {
        // Compared in the mailbox's own blocks, where nothing needs rewriting.
        MessageFile file = compared(std::move(name), std::move(shown), copier.mailbox().opened());
        if (contents || copier.rewrites()) {
            if (contents)
                file.append(contents->data(), contents->size());
            else if (length > 0
                     && !copier.copy_to(
                         [&](const char* data, std::size_t n) { file.append(data, n); }, start,
                         length, give_up))
                return std::nullopt;
            return file;
        }
        struct stat info {};
        file.compared_.differs = !file.fd_ || ::fstat(file.fd_.get(), &info) != 0
            || info.st_size != length || !copier.holds(file.fd_.get(), start, length);
        file.size_ = length;
        return file;
    }
    if (names_taken_.load(std::memory_order_relaxed) && !copier.rewrites()
        && holds_already(name, copier, start, length, time)) {
        MessageFile kept(*this, std::move(name), std::move(shown), MessageFile::Kind::kept, {},
                         UniqueFd(), copier.mailbox().opened());
        kept.size_ = length;
        return kept;
    }
    // Compared already, where a file stood under the name.
    MessageFile file = written(std::move(name), std::move(shown), copier.mailbox().opened());
    if (contents) {
        file.append(contents->data(), contents->size());
    } else if (length > 0) {
        if (!copier.copy(file.fd(), file.shown(), start, length, give_up))
            return std::nullopt;
        file.size_ = copier.copied();
    }
    return file;
}

// Whether the name already holds just this message, so that it need not be written again. The
// cheap checks of type, size and time come first, and the bytes are read only when those agree.
// Each failure on the way means "no", and the file is then replaced. The nanoseconds have to be 0
// because set_time sets whole seconds.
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
        // The name may have been given to something else since the check above. O_NONBLOCK keeps a
        // FIFO put there from blocking the open, and the device and inode are compared again
        // below, on the opened file.
        return ::openat(fd_.get(), name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    struct stat opened {};
    return file && ::fstat(file.get(), &opened) == 0 && opened.st_dev == named.st_dev
        && opened.st_ino == named.st_ino && opened.st_size == length
        && copier.holds(file.get(), start, length);
}

// A given-up file needs no cleaning here, since prepare has already dropped it.
Written TargetDirectory::write(const std::string& name, const std::string& shown,
                               RangeCopier& copier, std::int64_t start, std::int64_t end,
                               const GiveUp& give_up) const
{
    std::optional<MessageFile> file = prepare(name, shown, copier, start, end, give_up);
    return file ? file->commit() : Written::given_up;
}

FilesFacts TargetDirectory::facts() const
{
    const std::lock_guard lock(times_mutex_);
    return {times_not_kept_, labels_ ? labels_->folders() : 0,
            comparing_ ? 0 : kept_.load(std::memory_order_relaxed)};
}

void TargetDirectory::remove(const std::string& name) const
{
    ::unlinkat(fd_.get(), name.c_str(), 0);
}

// Keeps a pointer to the directory, which therefore has to outlive the file and stay where it is
// in memory.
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
      done_(std::exchange(other.done_, true)),
      compared_(std::move(other.compared_))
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
    if (kind_ == Kind::compared) {
        const std::size_t same = compare(data, size);
        data += same;
        size -= same;
        if (size == 0)
            return;
        if (!compared_.rewrites) {
            size_ += static_cast<std::int64_t>(size);
            return;
        }
        rewrite();
    }
    write_fully(fd_.get(), data, size, shown_);
    size_ += static_cast<std::int64_t>(size);
}

std::size_t MessageFile::compare(const char* data, std::size_t size)
{
    // The file is read ahead in stretches, since the bytes come a few at a
    // time (a line unquoted).
    constexpr std::size_t stretch = 256 * 1024;
    std::size_t same = 0;
    while (size > 0 && !compared_.differs) {
        const std::int64_t in = size_ - compared_.ahead_at;
        if (in < 0 || in >= static_cast<std::int64_t>(compared_.ahead.size())) {
            // As much as the file held when it was opened: one that grew
            // since differs in its size.
            compared_.ahead.resize(static_cast<std::size_t>(
                std::clamp<std::int64_t>(compared_.standing_size - size_, 0, stretch)));
            const ssize_t got = retry_on_eintr([&] {
                return ::pread(fd_.get(), compared_.ahead.data(), compared_.ahead.size(), size_);
            });
            if (got < 0)
                throw FileError("cannot read", shown_, errno);
            compared_.ahead.resize(static_cast<std::size_t>(got));
            compared_.ahead_at = size_;
            if (got == 0) {
                compared_.differs = true;
                break;
            }
            continue;
        }
        const std::size_t n = std::min(size, compared_.ahead.size() - static_cast<std::size_t>(in));
        compared_.differs = std::memcmp(compared_.ahead.data() + in, data, n) != 0;
        if (compared_.differs)
            break;
        data += n;
        size -= n;
        same += n;
        size_ += static_cast<std::int64_t>(n);
    }
    return same;
}

void MessageFile::rewrite()
{
    // Every byte so far was the same as the standing file's: copied from it.
    MessageFile fresh = directory_->written(name_, shown_, source_);
    for (std::int64_t at = 0; at < size_;) {
        ssize_t n
            = copy_in_kernel(fd_.get(), at, fresh.fd_.get(), static_cast<std::size_t>(size_ - at));
        if (n <= 0) {
            std::string buffer(
                static_cast<std::size_t>(std::min<std::int64_t>(size_ - at, 1 << 20)), '\0');
            n = pread_fully(fd_.get(), buffer.data(), buffer.size(), at);
            if (n <= 0)
                throw FileError("cannot read", shown_, n < 0 ? errno : EIO);
            write_fully(fresh.fd_.get(), buffer.data(), static_cast<std::size_t>(n), shown_);
        }
        at += n;
    }
    kind_ = fresh.kind_;
    fd_ = std::move(fresh.fd_);
    temporary_ = std::move(fresh.temporary_);
    replaces_ = true;
    fresh.done_ = true;
    compared_.ahead.clear();
    compared_.ahead.shrink_to_fit();
}

void MessageFile::settle()
{
    if (kind_ != Kind::compared || !compared_.rewrites)
        return;
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0)
        throw FileError("cannot read", shown_, errno);
    if (compared_.differs || info.st_size != size_)
        rewrite();
}

void MessageFile::set_time(std::int64_t seconds)
{
    if (kind_ == Kind::compared && compared_.rewrites) {
        // Kept only with its time too.
        settle();
        struct stat info {};
        if (kind_ == Kind::compared
            && (::fstat(fd_.get(), &info) != 0 || file_times(info).modified.tv_sec != seconds
                || file_times(info).modified.tv_nsec != 0))
            rewrite();
    }
    // Only bytes are compared where nothing is written.
    if (kind_ == Kind::kept || kind_ == Kind::compared)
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

ReadBack MessageFile::read_back(ReadBackWanted wanted)
{
    settle();
    if (kind_ != Kind::kept)
        return read_back_file(fd_.get(), shown_, wanted);
    // Kept as it stood: read under its name.
    const UniqueFd kept(retry_on_eintr([&] {
        return ::openat(directory_->fd_.get(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }));
    if (!kept)
        throw FileError("cannot read", shown_, errno);
    return read_back_file(kept.get(), shown_, wanted);
}

// The label folders are set up with the first labelled message, so a run without labels makes
// none. `shown_` has to end in `name_`: "out/1-email.eml" less the 11 characters of the name
// leaves "out/", the directory as shown to the user.
void MessageFile::add_labels(const std::vector<std::string>& labels)
{
    if (!directory_->labels_)
        directory_->labels_.emplace(directory_->fd_.get(),
                                    shown_.substr(0, shown_.size() - name_.size()));
    directory_->labels_->add(name_, labels);
}

Written MessageFile::commit()
{
    settle();
    done_ = true;
    if (kind_ == Kind::kept || (kind_ == Kind::compared && compared_.rewrites)) {
        directory_->kept_.fetch_add(1, std::memory_order_relaxed);
        return Written::kept;
    }
    if (kind_ == Kind::compared) {
        if (!fd_)
            return Written::missing;
        struct stat info {};
        if (::fstat(fd_.get(), &info) != 0)
            throw FileError("cannot read", shown_, errno);
        return compared_.differs || info.st_size != size_ ? Written::differs : Written::kept;
    }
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

// Tries the final name directly, which costs a single call where it is free. A link never replaces
// an existing file, so for a taken name the file is linked under a hidden name and renamed over
// it.
Written MessageFile::link()
{
    const int directory = directory_->fd_.get();
    Written written = Written::created;
    if (link_unnamed_file(fd_.get(), directory, name_) != 0) {
        if (errno != EEXIST)
            throw FileError("cannot create", shown_, errno);
        // Tells the files that follow that names are taken, so prepare begins to look for ones it
        // can keep.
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
        // An unnamed file can be linked only while its descriptor is open, so this close comes
        // after the name was given. When it fails, the name is removed again rather than left on a
        // file whose bytes may be incomplete.
        directory_->remove(name_);
        throw FileError("cannot write", shown_, error);
    }
    return written;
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
            // program's own, and one made since this process began is in use.
            struct stat info {};
            if (::fstatat(fd_.get(), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
                && file_times(info).modified.tv_sec < process_began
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

MessageDirectory open_message_directory(const std::string& prefix, const Mailbox& mailbox,
                                        std::int64_t total, const NameTemplate& names,
                                        bool compare_only)
{
    auto [directory, name_prefix] = split_at_last_delimiter(prefix);
    MessageDirectory target{TargetDirectory(directory, prefix + names.name(1, nullptr)),
                            std::move(name_prefix)};
    if (compare_only) {
        target.directory.compare_only();
        return target;
    }
    target.directory.look_over(mailbox, target.name_prefix, total,
                               prefix.substr(0, prefix.size() - target.name_prefix.size()), names);
    return target;
}

std::string message_file_name(std::int64_t k)
{
    return std::to_string(k) + "-email.eml";
}

} // namespace sifterly
