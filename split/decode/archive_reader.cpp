#include "archive_reader.h"

#include "base/loaded_library.h"
#include "files/file_error.h"
#include "format/boundaries.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <mutex>

namespace sifterly {

namespace {

// libarchive, loaded when an archive is first met: linked, it and what it
// needs (libxml2, ICU) would add to the start of every run.
struct Library {
    decltype(&archive_read_new) read_new = nullptr;
    decltype(&archive_read_support_format_tar) support_tar = nullptr;
    decltype(&archive_read_support_format_zip_streamable) support_zip = nullptr;
    decltype(&archive_read_set_format_option) set_format_option = nullptr;
    decltype(&archive_read_open) open = nullptr;
    decltype(&archive_read_free) free = nullptr;
    decltype(&archive_error_string) error_string = nullptr;
    decltype(&archive_read_next_header) next_header = nullptr;
    decltype(&archive_entry_pathname_utf8) pathname_utf8 = nullptr;
    decltype(&archive_entry_pathname) pathname = nullptr;
    decltype(&archive_entry_filetype) filetype = nullptr;
    decltype(&archive_entry_hardlink) hardlink = nullptr;
    decltype(&archive_read_data) read_data = nullptr;
    std::string missing; // why it could not be loaded
};

Library load()
{
    LoadedLibrary library(SIFTERLY_ARCHIVE_LIBRARY);
    Library l;
    library.bind("archive_read_new", l.read_new);
    library.bind("archive_read_support_format_tar", l.support_tar);
    library.bind("archive_read_support_format_zip_streamable", l.support_zip);
    library.bind("archive_read_set_format_option", l.set_format_option);
    library.bind("archive_read_open", l.open);
    library.bind("archive_read_free", l.free);
    library.bind("archive_error_string", l.error_string);
    library.bind("archive_read_next_header", l.next_header);
    library.bind("archive_entry_pathname_utf8", l.pathname_utf8);
    library.bind("archive_entry_pathname", l.pathname);
    library.bind("archive_entry_filetype", l.filetype);
    library.bind("archive_entry_hardlink", l.hardlink);
    library.bind("archive_read_data", l.read_data);
    l.missing = library.missing();
    return l;
}

const Library& library()
{
    static std::once_flag once;
    static Library loaded;
    std::call_once(once, [] { loaded = load(); });
    return loaded;
}

// What the library is given of the archive at a time.
constexpr std::size_t fill_size = 256 * 1024;

std::string_view format_name(ArchiveFormat format)
{
    return format == ArchiveFormat::tar ? "tar" : "zip";
}

} // namespace

bool is_mailbox(const std::function<std::string_view(std::size_t)>& peek)
{
    for (const std::size_t length : {MemberHeadLength, KindHeadLength}) {
        const std::string_view head = peek(length);
        if (const std::optional<bool> told = tells_mailbox(head, head.size() < length))
            return *told;
    }
    return false;
}

ArchiveReader::ArchiveReader(ByteSource& source, ArchiveFormat format, std::string name)
    : source_(source),
      format_(format),
      name_(std::move(name)),
      buffer_(std::make_unique<char[]>(fill_size))
{
    const Library& l = library();
    if (!l.missing.empty())
        throw FileError("cannot read", name_,
                        "it is a " + std::string(format_name(format))
                            + " archive, which is read with libarchive, and libarchive cannot be "
                              "loaded: "
                            + l.missing);
    archive_ = l.read_new();
    if (!archive_)
        throw std::bad_alloc();
    const bool tar = format == ArchiveFormat::tar;
    // Only the format its first bytes showed: compression around it was
    // taken off already, and one inside it is no archive's.
    if ((tar ? l.support_tar(archive_) : l.support_zip(archive_)) != ARCHIVE_OK
        // Past the end blocks of a tar, each byte is read: zeros, or
        // another archive that follows it, as tar -i reads them.
        || (tar
            && l.set_format_option(archive_, "tar", "read_concatenated_archives", "1")
                != ARCHIVE_OK)
        || l.open(archive_, this, nullptr, &ArchiveReader::fill, nullptr) != ARCHIVE_OK)
        fail("");
}

ArchiveReader::~ArchiveReader()
{
    if (archive_)
        library().free(archive_);
}

la_ssize_t ArchiveReader::fill(struct archive*, void* self, const void** buffer)
{
    auto& reader = *static_cast<ArchiveReader*>(self);
    *buffer = reader.buffer_.get();
    try {
        return static_cast<la_ssize_t>(reader.source_.read(reader.buffer_.get(), fill_size));
    } catch (...) {
        reader.failure_ = std::current_exception();
        return ARCHIVE_FATAL;
    }
}

void ArchiveReader::fail(const std::string& where)
{
    // The source's own failure (damaged compression, a read that failed,
    // a stop) is told as the source tells it.
    if (failure_)
        std::rethrow_exception(failure_);
    const char* said = library().error_string(archive_);
    throw FileError("cannot read", name_,
                    "the " + std::string(format_name(format_)) + " archive is damaged" + where
                        + (said ? ": " + std::string(said) : ""));
}

std::optional<ArchiveReader::Member> ArchiveReader::next()
{
    // Read rather than skipped: a zip member's CRC is checked only so.
    while (member_open_)
        read(buffer_.get(), fill_size);
    archive_entry* entry = nullptr;
    const Library& l = library();
    const int status = l.next_header(archive_, &entry);
    if (status == ARCHIVE_EOF) {
        read_to_end();
        return std::nullopt;
    }
    // A warning leaves the member whole (an attribute that was dropped); a
    // header that could be skipped over is damage all the same.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
        fail(member_.empty() ? "" : " after member " + member_);
    const char* path = l.pathname_utf8(entry);
    if (!path)
        path = l.pathname(entry);
    member_ = path ? path : "";
    member_open_ = true;
    const auto type = l.filetype(entry);
    return Member{member_, type == AE_IFREG && !l.hardlink(entry), type == AE_IFDIR};
}

std::size_t ArchiveReader::read(char* buffer, std::size_t size)
{
    const la_ssize_t n = library().read_data(archive_, buffer, size);
    if (n < 0)
        fail(" in member " + member_);
    member_open_ = n > 0;
    return static_cast<std::size_t>(n);
}

void ArchiveReader::read_to_end()
{
    // A zip ends in its central directory, which the library does not read
    // when it reads a stream: what follows is read to the end all the same,
    // so that the compression around the archive is checked to its end.
    if (format_ == ArchiveFormat::zip)
        while (source_.read(buffer_.get(), fill_size) > 0) {
        }
}

std::size_t MemberSource::read(char* buffer, std::size_t size)
{
    if (!peeked_.empty())
        return peeked_.give(buffer, size);
    peeked_.rethrow_failure();
    return archive_.read(buffer, size);
}

std::string_view MemberSource::peek(std::size_t size)
{
    return peeked_.peek(size,
                        [this](char* buffer, std::size_t n) { return archive_.read(buffer, n); });
}

} // namespace sifterly
