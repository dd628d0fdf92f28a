/*
 * Builds the CSV index in a buffer and puts the file in place in one step. The constructor refuses
 * unusable targets and opens the output, record() adds rows that write_out() passes on in large
 * pieces, and finish() writes the rest and renames the file. As record() cannot throw, the first
 * failure is kept in error_ and surfaces only in finish().
 */
#include "index_file.h"

#include "message_files.h"
#include "system_calls.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace sifterly {

namespace {

// Rows are written in pieces of about this size.
constexpr std::size_t write_size = 64 * 1024;

void append_field(std::string& row, std::string_view field)
{
    const auto holds = [field](char c) { return field.find(c) != std::string_view::npos; };
    if (!holds(',') && !holds('"') && !holds('\n') && !holds('\r')) {
        row += field;
        return;
    }
    // Quoted, with each quote doubled.
    row += '"';
    // Each round copies up to and including the next quote, adds a second one and drops that part
    // from the view: a"b gives a"" and leaves b, so the row gets "a""b".
    for (std::size_t quote = field.find('"'); quote != std::string_view::npos;
         quote = field.find('"')) {
        row.append(field.substr(0, quote + 1)).append(1, '"');
        field.remove_prefix(quote + 1);
    }
    row.append(field).append(1, '"');
}

// Compares device and inode, so two spellings of one directory match. If either cannot be
// examined, the answer is false.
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
    // The column order must match the order in which append_index_row() adds the fields.
    return "Number,File,Offset,Size,Date,From,To,Cc,Subject,Message-ID\r\n";
}

void append_index_row(std::string& row, const MessageRecord& message)
{
    row += std::to_string(message.number);
    row += ',';
    append_field(row, message.name);
    row += ',';
    row += std::to_string(message.offset);
    row += ',';
    row += std::to_string(message.size);
    row += ',';
    // Without a date the field stays empty, but its commas remain, so later columns do not shift.
    if (message.headers.date)
        append_iso8601(row, *message.headers.date);
    for (const std::string* field :
         {&message.headers.from, &message.headers.to, &message.headers.cc, &message.headers.subject,
          &message.headers.message_id}) {
        row += ',';
        append_field(row, *field);
    }
    row += "\r\n";
}

std::string index_row(const MessageRecord& message)
{
    std::string row;
    append_index_row(row, message);
    return row;
}

IndexFile::IndexFile(const std::string& path, const Mailbox& mailbox, const std::string& prefix,
                     const NameTemplate& names, int standard_output)
    : path_(path),
      standard_output_(path == "-"),
      standard_output_fd_(standard_output)
{
    buffer_ = index_heading();
    if (standard_output_)
        return;
    if (mailbox.is_named_by(path))
        throw FileError("cannot write the index", path, "it is the mailbox");
    DirectoryAndName parts = split_at_last_delimiter(path);
    std::string& name = parts.name;
    // A path such as "out/" names a directory and leaves no file name.
    if (name.empty())
        throw FileError("cannot write the index", path, EISDIR);
    directory_ = open_directory(parts.directory);
    if (!directory_)
        throw FileError("cannot create", path, errno);
    const auto [target_directory, name_prefix] = split_at_last_delimiter(prefix);
    // Message files go to the prefix's directory, so a clash is possible only when the index goes
    // there too.
    if (!prefix.empty() && same_directory(directory_.get(), target_directory)
        && names.number_of(name, name_prefix, std::numeric_limits<std::int64_t>::max()) > 0)
        throw FileError("cannot write the index", path, "a message file has that name");
    // Checked now because a rename cannot replace a directory, which would otherwise come out only
    // in finish(), after the whole split. Links are followed, so a link to a directory is refused
    // too.
    struct stat existing {};
    if (::fstatat(directory_.get(), name.c_str(), &existing, 0) == 0 && S_ISDIR(existing.st_mode))
        throw FileError("cannot create", path, EISDIR);
    name_ = std::move(name);
    // temporary_ stays empty if this succeeds, which is how finish() knows that the file still
    // needs a link.
    fd_ = create_unnamed_file(directory_.get());
    if (!fd_)
        fd_ = create_under_hidden_name(directory_.get(), name_, temporary_);
    if (!fd_)
        throw FileError("cannot create", path, errno);
}

IndexFile::~IndexFile()
{
    if (!done_ && !temporary_.empty())
        ::unlinkat(directory_.get(), temporary_.c_str(), 0);
}

void IndexFile::record(const MessageRecord& message) noexcept
{
    try {
        append_index_row(buffer_, message);
    } catch (...) {
        // A row may be left half appended here; with error_ set, write_out() drops the buffer
        // instead of writing it.
        if (error_ == 0)
            error_ = ENOMEM;
    }
    if (buffer_.size() >= write_size)
        write_out();
}

void IndexFile::write_out() noexcept
{
    if (error_ == 0)
        error_ = write_all(standard_output_ ? standard_output_fd_ : fd_.get(), buffer_.data(),
                           buffer_.size());
    // Cleared after a failure too, so the buffer does not grow for the rest of the split.
    buffer_.clear();
}

void IndexFile::finish(bool flush)
{
    write_out();
    const std::string shown = standard_output_ ? std::string("standard output") : path_;
    if (error_ != 0)
        throw FileError("cannot write the index", shown, error_);
    if (standard_output_)
        return;
    // The contents are flushed before the rename, so that after a crash the final name does not
    // stand for data that never reached the disk.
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
    // Set before the directory is flushed: the hidden name is gone by now, and the destructor has
    // nothing to remove even if that flush fails.
    done_ = true;
    if (flush && ::fsync(directory_.get()) != 0)
        throw FileError("cannot flush to disk", shown, errno);
}

} // namespace sifterly
