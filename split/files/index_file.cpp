#include "index_file.h"

#include "base/text.h"
#include "message_files.h"
#include "system_calls.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sifterly {

namespace {

// Rows are written in pieces of about this size, and wait for a write that
// failed to be tried again up to this much.
constexpr std::size_t write_size = 64 * 1024;
constexpr std::size_t most_waiting = std::size_t{16} << 20;

// Room is kept this far ahead of the rows written, so that the rows of the
// files that stay still fit when the split fills the disk.
constexpr off_t reserve_ahead = 256 * 1024;

void append_field(std::string& row, std::string_view field)
{
    const auto holds = [field](char c) { return field.find(c) != std::string_view::npos; };
    if (!holds(',') && !holds('"') && !holds('\n') && !holds('\r')) {
        row += field;
        return;
    }
    // Quoted, with each quote doubled.
    row += '"';
    for (std::size_t quote = field.find('"'); quote != std::string_view::npos;
         quote = field.find('"')) {
        row.append(field.substr(0, quote + 1)).append(1, '"');
        field.remove_prefix(quote + 1);
    }
    row.append(field).append(1, '"');
}

// Where a chain of links that begins at `path` ends: the path of the file
// it names, which need not exist yet; `path` itself where it is no link.
std::string link_target(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0)
            return path;
        target.resize(static_cast<std::size_t>(n));
        path = target.front() == '/' ? target
                                     : split_at_last_delimiter(path).directory + "/" + target;
    }
    throw FileError("cannot write the index", path, ELOOP);
}

// Opens a FIFO or a character device to write into. A FIFO without a
// reader yet is waited for, while no stop is asked for.
UniqueFd open_for_writing(const std::string& path, const std::function<bool()>& stop_requested)
{
    for (;;) {
        UniqueFd fd(retry_on_eintr(
            [&] { return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
        if (fd) {
            // Writes wait for a slow reader rather than fail.
            const int flags = ::fcntl(fd.get(), F_GETFL);
            if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
                throw FileError("cannot write the index", path, errno);
            return fd;
        }
        if (errno != ENXIO)
            throw FileError("cannot write the index", path, errno);
        // Nothing was written while a reader was waited for.
        if (stop_requested && stop_requested())
            throw Stopped(0, -1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Removes the hidden temporaries of `name` that a killed run left beside
// it: regular files of exactly that pattern.
void remove_hidden_temporaries(int directory, const std::string& name, const std::string& shown)
{
    const int error = list_directory(directory, [&](const char* entry) {
        struct stat info {};
        if (temporary_name_of(entry) == name
            && ::fstatat(directory, entry, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
            && ::unlinkat(directory, entry, 0) != 0 && errno != ENOENT)
            throw FileError("cannot remove", shown + entry, errno);
    });
    if (error != 0)
        throw FileError("cannot read directory", shown, error);
}

bool same_directory(int a, const std::string& b)
{
    struct stat first {};
    struct stat second {};
    return ::fstat(a, &first) == 0 && ::stat(b.c_str(), &second) == 0
        && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace

std::string index_heading()
{
    return "Number,File,Offset,Size,Date,From,To,Cc,Subject,Message-ID,Labels,Mailbox,Held "
           "in,SHA-256\r\n";
}

void append_index_row(std::string& row, const MessageRecord& message, std::string_view target,
                      std::string_view mailbox)
{
    row += std::to_string(message.number);
    row += ',';
    append_field(row, message.name);
    row += ',';
    row += std::to_string(message.offset);
    row += ',';
    row += std::to_string(message.size);
    row += ',';
    if (message.headers.date)
        append_iso8601(row, *message.headers.date);
    for (const std::string* field :
         {&message.headers.from, &message.headers.to, &message.headers.cc, &message.headers.subject,
          &message.headers.message_id}) {
        row += ',';
        append_field(row, *field);
    }
    row += ',';
    append_field(row, labels_text(message.headers.labels));
    row += ',';
    append_field(row, message.mailbox.empty() ? mailbox : message.mailbox);
    row += ',';
    std::string_view held_in = message.held_in.empty() ? message.name : message.held_in;
    if (!message.held_in.empty() && held_in.starts_with(target))
        held_in.remove_prefix(target.size());
    append_field(row, held_in);
    row += ',';
    row += message.sha256;
    row += "\r\n";
}

std::string index_row(const MessageRecord& message)
{
    std::string row;
    append_index_row(row, message);
    return row;
}

IndexFile::IndexFile(const std::string& path, const Mailbox& mailbox, const std::string& prefix,
                     const NameTemplate& names, int standard_output,
                     const std::function<bool()>& stop_requested)
    : IndexFile(path, &mailbox, prefix, names, standard_output, stop_requested)
{
}

IndexFile::IndexFile(const std::string& path, const std::string& prefix, const NameTemplate& names,
                     int standard_output, const std::function<bool()>& stop_requested)
    : IndexFile(path, nullptr, prefix, names, standard_output, stop_requested)
{
}

void IndexFile::check_apart_from(const Mailbox& mailbox) const
{
    if (!standard_output_ && !stream_ && mailbox.is_named_by(path_))
        throw FileError("cannot write the index", path_,
                        mailbox.name() == path_ ? "it is the mailbox"
                                                : "it is the mailbox \"" + mailbox.name() + "\"");
}

IndexFile::IndexFile(const std::string& path, const Mailbox* mailbox, const std::string& prefix,
                     const NameTemplate& names, int standard_output,
                     const std::function<bool()>& stop_requested)
    : path_(path),
      target_(prefix.substr(0, prefix.rfind('/') + 1)),
      standard_output_(path == "-"),
      standard_output_fd_(standard_output)
{
    buffer_ = index_heading();
    if (standard_output_)
        return;
    if (mailbox) {
        check_apart_from(*mailbox);
        mailbox_ = with_bytes_escaped(mailbox->name());
    }
    struct stat named {};
    struct stat output {};
    if (::stat(path.c_str(), &named) == 0) {
        // A name of standard output's own file (/dev/stdout) is standard output.
        if (::fstat(standard_output, &output) == 0 && named.st_dev == output.st_dev
            && named.st_ino == output.st_ino) {
            standard_output_ = true;
            return;
        }
        // A FIFO, a terminal, /dev/null or a process substitution is written
        // into as it is, as standard output is; only a regular file is
        // replaced, and nothing else is taken.
        if (S_ISFIFO(named.st_mode) || S_ISCHR(named.st_mode)) {
            stream_ = open_for_writing(path, stop_requested);
            return;
        }
        if (S_ISDIR(named.st_mode))
            throw FileError("cannot create", path, EISDIR);
        if (!S_ISREG(named.st_mode))
            throw FileError(
                "cannot write the index", path,
                std::string(S_ISSOCK(named.st_mode) ? "it is a socket" : "it is a block device")
                    + ": name a file, a FIFO or a character device");
    } else if (errno != ENOENT) {
        throw FileError("cannot write the index", path, errno);
    }
    // A link is followed to the file it names, which is replaced in its own
    // directory.
    DirectoryAndName parts = split_at_last_delimiter(link_target(path));
    std::string& name = parts.name;
    if (name.empty())
        throw FileError("cannot write the index", path, EISDIR);
    directory_ = open_directory(parts.directory);
    if (!directory_)
        throw FileError("cannot create", path, errno);
    const auto [target_directory, name_prefix] = split_at_last_delimiter(prefix);
    if (!prefix.empty() && same_directory(directory_.get(), target_directory)
        && names.number_of(name, name_prefix, std::numeric_limits<std::int64_t>::max()) > 0)
        throw FileError("cannot write the index", path, "a message file has that name");
    remove_hidden_temporaries(directory_.get(), name, parts.directory);
    name_ = std::move(name);
    fd_ = create_unnamed_file(directory_.get());
    if (!fd_)
        fd_ = create_under_hidden_name(directory_.get(), name_, temporary_);
    if (!fd_)
        throw FileError("cannot create", path, errno);
    reserve();
}

IndexFile::~IndexFile()
{
    if (!done_ && !temporary_.empty())
        ::unlinkat(directory_.get(), temporary_.c_str(), 0);
}

bool IndexFile::on_standard_output() const
{
    return standard_output_;
}

void IndexFile::record(const MessageRecord& message) noexcept
{
    if (lost_ != 0)
        return;
    try {
        append_index_row(buffer_, message, target_, mailbox_);
    } catch (...) {
        lost_ = ENOMEM;
        return;
    }
    if (buffer_.size() >= write_size)
        write_out();
}

void IndexFile::reserve() noexcept
{
    // Where there is no room, the rows wait for it all the same.
    const off_t wanted = written_ + static_cast<off_t>(buffer_.size()) + reserve_ahead;
    if (fd_ && wanted > reserved_
        && ::posix_fallocate(fd_.get(), reserved_, wanted - reserved_) == 0)
        reserved_ = wanted;
}

void IndexFile::write_out() noexcept
{
    const int fd = standard_output_ ? standard_output_fd_ : stream_ ? stream_.get() : fd_.get();
    reserve();
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = retry_on_eintr(
            [&] { return ::write(fd, buffer_.data() + done, buffer_.size() - done); });
        if (n <= 0) {
            error_ = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    buffer_.erase(0, done);
    written_ += static_cast<off_t>(done);
    if (buffer_.empty())
        error_ = 0;
    // Rows that could not be written wait for room (a full disk gets some
    // back when the split's last file goes), but not without end.
    else if (buffer_.size() > most_waiting)
        lost_ = error_;
}

void IndexFile::finish(bool flush)
{
    if (lost_ == 0)
        write_out();
    if (lost_ != 0)
        error_ = lost_;
    const std::string shown = standard_output_ ? std::string("standard output") : path_;
    if (error_ != 0)
        throw FileError("cannot write the index", shown, error_);
    if (standard_output_)
        return;
    if (stream_) {
        if (const int error = stream_.close(); error != 0)
            throw FileError("cannot write the index", shown, error);
        return;
    }
    // The room kept ahead is given back.
    if (reserved_ > written_ && ::ftruncate(fd_.get(), written_) != 0)
        throw FileError("cannot write the index", shown, errno);
    if (flush && ::fsync(fd_.get()) != 0)
        throw FileError("cannot write the index", shown, errno);
    // An unnamed file is linked under a hidden name first, as a link cannot
    // replace a file.
    if (temporary_.empty()
        && link_under_hidden_name(fd_.get(), directory_.get(), name_, temporary_) != 0) {
        temporary_.clear();
        throw FileError("cannot write the index", shown, errno);
    }
    if (const int error = fd_.close(); error != 0)
        throw FileError("cannot write the index", shown, error);
    if (::renameat(directory_.get(), temporary_.c_str(), directory_.get(), name_.c_str()) != 0)
        throw FileError("cannot write the index", shown, errno);
    done_ = true;
    if (flush && ::fsync(directory_.get()) != 0)
        throw FileError("cannot flush to disk", shown, errno);
}

} // namespace sifterly
