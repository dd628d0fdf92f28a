#include "archive_reader.h"

#include "base/loaded_library.h"
#include "files/file_error.h"
#include "files/system_calls.h"
#include "zip_directory.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <clocale>
#include <cstring>
#include <locale.h>
#include <mutex>
#include <unistd.h>
#include <zlib.h>

namespace sifterly {

namespace {

// libarchive, loaded when an archive is first met: linked, it and what it
// needs (libxml2, ICU) would add to the start of every run.
struct Library {
    decltype(&archive_read_new) read_new = nullptr;
    decltype(&archive_read_support_format_tar) support_tar = nullptr;
    decltype(&archive_read_support_format_zip_streamable) support_zip = nullptr;
    decltype(&archive_read_support_format_zip_seekable) support_zip_seekable = nullptr;
    decltype(&archive_read_support_format_7zip) support_7zip = nullptr;
    decltype(&archive_read_set_format_option) set_format_option = nullptr;
    decltype(&archive_read_open) open = nullptr;
    decltype(&archive_read_set_read_callback) set_read_callback = nullptr;
    decltype(&archive_read_set_seek_callback) set_seek_callback = nullptr;
    decltype(&archive_read_set_callback_data) set_callback_data = nullptr;
    decltype(&archive_read_open1) open1 = nullptr;
    decltype(&archive_read_free) free = nullptr;
    decltype(&archive_error_string) error_string = nullptr;
    decltype(&archive_read_next_header) next_header = nullptr;
    decltype(&archive_read_header_position) header_position = nullptr;
    decltype(&archive_filter_bytes) filter_bytes = nullptr;
    decltype(&archive_entry_pathname_utf8) pathname_utf8 = nullptr;
    decltype(&archive_entry_pathname) pathname = nullptr;
    decltype(&archive_entry_filetype) filetype = nullptr;
    decltype(&archive_entry_hardlink) hardlink = nullptr;
    decltype(&archive_entry_size) size = nullptr;
    decltype(&archive_entry_size_is_set) size_is_set = nullptr;
    decltype(&archive_entry_is_data_encrypted) is_data_encrypted = nullptr;
    decltype(&archive_read_data_block) read_data_block = nullptr;
    std::string missing; // why it could not be loaded
};

Library load()
{
    LoadedLibrary library(SIFTERLY_ARCHIVE_LIBRARY);
    Library l;
    library.bind("archive_read_new", l.read_new);
    library.bind("archive_read_support_format_tar", l.support_tar);
    library.bind("archive_read_support_format_zip_streamable", l.support_zip);
    library.bind("archive_read_support_format_zip_seekable", l.support_zip_seekable);
    library.bind("archive_read_support_format_7zip", l.support_7zip);
    library.bind("archive_read_set_format_option", l.set_format_option);
    library.bind("archive_read_open", l.open);
    library.bind("archive_read_set_read_callback", l.set_read_callback);
    library.bind("archive_read_set_seek_callback", l.set_seek_callback);
    library.bind("archive_read_set_callback_data", l.set_callback_data);
    library.bind("archive_read_open1", l.open1);
    library.bind("archive_read_free", l.free);
    library.bind("archive_error_string", l.error_string);
    library.bind("archive_read_next_header", l.next_header);
    library.bind("archive_read_header_position", l.header_position);
    library.bind("archive_filter_bytes", l.filter_bytes);
    library.bind("archive_entry_pathname_utf8", l.pathname_utf8);
    library.bind("archive_entry_pathname", l.pathname);
    library.bind("archive_entry_filetype", l.filetype);
    library.bind("archive_entry_hardlink", l.hardlink);
    library.bind("archive_entry_size", l.size);
    library.bind("archive_entry_size_is_set", l.size_is_set);
    library.bind("archive_entry_is_data_encrypted", l.is_data_encrypted);
    library.bind("archive_read_data_block", l.read_data_block);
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

// A UTF-8 locale for this thread while the library reads headers: it gives a
// zip's UTF-8 names, and those of a pax header, only where the locale can
// hold them, and the program runs in whatever locale it was given.
class Utf8Names {
public:
    Utf8Names() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr))
    {
        if (utf8_)
            before_ = ::uselocale(utf8_);
    }
    ~Utf8Names()
    {
        if (!utf8_)
            return;
        ::uselocale(before_);
        ::freelocale(utf8_);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t utf8_;
    locale_t before_ = LC_GLOBAL_LOCALE;
};

// What the library is given of the archive at a time.
constexpr std::size_t fill_size = 256 * 1024;

std::string_view format_name(ArchiveFormat format)
{
    switch (format) {
    case ArchiveFormat::tar:
        return "tar";
    case ArchiveFormat::zip:
        return "zip";
    case ArchiveFormat::sevenzip:
        return "7z";
    }
    return "zip";
}

} // namespace

// A member of a zip read from a stream, to be compared with what the central
// directory says of it.
struct ArchiveReader::Seen {
    std::int64_t header = 0;
    bool checked = false; // its bytes were all read
    std::uint32_t crc = 0;
    std::int64_t size = 0;
};

bool is_mailbox(const std::function<std::string_view(std::size_t)>& peek,
                std::optional<Format> told)
{
    for (const std::size_t length : {MemberHeadLength, KindHeadLength}) {
        const std::string_view head = peek(length);
        const bool ended = head.size() < length;
        // An archive in the archive, whatever its first header's name says.
        if (archive_of(head.substr(0, ArchiveHeadLength)))
            return false;
        if (const std::optional<bool> says
            = told ? begins_message_as_told(head, *told, ended) : tells_mailbox(head, ended))
            return *says;
    }
    return false;
}

ArchiveReader::ArchiveReader(ByteSource& source, ArchiveFormat format, std::string name,
                             const Mailbox* file)
    : source_(source),
      format_(format),
      name_(std::move(name)),
      file_(file)
{
    const Library& l = library();
    if (!l.missing.empty())
        throw FileError("cannot read", name_,
                        "it is a " + std::string(format_name(format))
                            + " archive, which is read with libarchive, and libarchive cannot be "
                              "loaded: "
                            + l.missing);
    for (auto& fill : fills_)
        fill = std::make_unique<char[]>(fill_size);
    open(format);
    if (file_ && format == ArchiveFormat::zip)
        read_directory();
}

void ArchiveReader::read_directory()
{
    // Where the end record says the directory begins: the caller found that
    // it ends the file, with nothing before the archive.
    const std::int64_t size = file_->opened().size;
    std::string tail(static_cast<std::size_t>(std::min<std::int64_t>(size, ZipTailLength)), '\0');
    const ssize_t got
        = pread_fully(file_->fd(), tail.data(), tail.size(),
                      static_cast<off_t>(size - static_cast<std::int64_t>(tail.size())));
    if (got < 0)
        throw FileError("cannot read", name_, errno);
    tail.resize(static_cast<std::size_t>(got));
    const std::optional<std::uint64_t> at
        = zip_directory_in_tail(tail, static_cast<std::uint64_t>(size));
    if (!at)
        return;
    auto offset = static_cast<std::int64_t>(*at);
    try {
        directory_ = read_zip_end([&](char* into, std::size_t n) {
                         const ssize_t read = pread_fully(file_->fd(), into, n, offset);
                         if (read < 0)
                             throw FileError("cannot read", name_, errno);
                         offset += read;
                         return static_cast<std::size_t>(read) == n;
                     }).entries;
    } catch (const FileError&) {
        throw;
    } catch (const std::runtime_error&) {
        // The library reads the directory too, and says what is wrong with it.
        directory_.clear();
    }
    // The library gives the members in the order they stand.
    std::ranges::sort(directory_, {}, &ZipEntry::local_header);
}

void ArchiveReader::start_inflater(archive_entry* entry)
{
    // The library gives a zip file's members in the order they stand: the
    // next entry of the directory is this one, where name and size agree.
    inflater_.reset();
    if (entry_ >= directory_.size())
        return;
    const ZipEntry& listed = directory_[entry_++];
    const Library& l = library();
    const char* raw = l.pathname(entry);
    if (listed.method != 8 || (listed.flags & 1) != 0 || !raw || listed.name != raw
        || !l.size_is_set(entry) || static_cast<std::uint64_t>(l.size(entry)) != listed.size)
        return;
    char local[30];
    if (pread_fully(file_->fd(), local, sizeof local, static_cast<off_t>(listed.local_header))
            != static_cast<ssize_t>(sizeof local)
        || std::string_view(local, 4) != std::string_view("PK\x03\x04", 4))
        return;
    const auto field = [&](std::size_t at) {
        return static_cast<std::int64_t>(static_cast<unsigned char>(local[at])
                                         | static_cast<unsigned char>(local[at + 1]) << 8);
    };
    const auto data = static_cast<std::int64_t>(listed.local_header) + 30 + field(26) + field(28);
    inflater_ = std::make_unique<ZipMemberInflater>(file_->fd(), data, listed.packed, listed.crc,
                                                    listed.size, file_->decoding());
}

ArchiveReader::~ArchiveReader()
{
    if (archive_)
        library().free(archive_);
}

void ArchiveReader::open(ArchiveFormat format)
{
    const Library& l = library();
    if (archive_)
        l.free(archive_);
    format_ = format;
    fed_base_ = fed_;
    seen_.clear();
    archive_ = l.read_new();
    if (!archive_)
        throw std::bad_alloc();
    const bool tar = format == ArchiveFormat::tar;
    // Only the format its first bytes showed: compression around it was
    // taken off already, and one inside it is no archive's.
    int status = tar                        ? l.support_tar(archive_)
        : format == ArchiveFormat::sevenzip ? l.support_7zip(archive_)
        : file_                             ? l.support_zip_seekable(archive_)
                                            : l.support_zip(archive_);
    // Past the end blocks of a tar, each byte is read: zeros, or
    // another archive that follows it, as tar -i reads them.
    if (status == ARCHIVE_OK && tar)
        status = l.set_format_option(archive_, "tar", "read_concatenated_archives", "1");
    if (status == ARCHIVE_OK && file_ && !tar) {
        if (l.set_read_callback(archive_, &ArchiveReader::read_file) != ARCHIVE_OK
            || l.set_seek_callback(archive_, &ArchiveReader::seek_file) != ARCHIVE_OK
            || l.set_callback_data(archive_, this) != ARCHIVE_OK)
            fail("");
        status = l.open1(archive_);
    } else if (status == ARCHIVE_OK) {
        status = l.open(archive_, this, nullptr, &ArchiveReader::fill, nullptr);
    }
    if (status != ARCHIVE_OK)
        fail("");
}

std::int64_t ArchiveReader::input_read() const noexcept
{
    return file_ ? file_read_ : source_.input_read();
}

la_ssize_t ArchiveReader::fill(struct archive*, void* self, const void** buffer)
{
    auto& reader = *static_cast<ArchiveReader*>(self);
    reader.current_ ^= 1;
    char* into = reader.fills_[reader.current_].get();
    *buffer = into;
    try {
        std::size_t n = 0;
        if (reader.pending_served_ < reader.pending_.size()) {
            n = std::min(fill_size, reader.pending_.size() - reader.pending_served_);
            std::memcpy(into, reader.pending_.data() + reader.pending_served_, n);
            reader.pending_served_ += n;
        } else {
            n = reader.source_.read(into, fill_size);
        }
        reader.filled_[reader.current_] = n;
        reader.fed_ += static_cast<std::int64_t>(n);
        return static_cast<la_ssize_t>(n);
    } catch (...) {
        reader.failure_ = std::current_exception();
        reader.filled_[reader.current_] = 0;
        return ARCHIVE_FATAL;
    }
}

la_ssize_t ArchiveReader::read_file(struct archive*, void* self, const void** buffer)
{
    auto& reader = *static_cast<ArchiveReader*>(self);
    char* into = reader.fills_[0].get();
    *buffer = into;
    const ssize_t n = retry_on_eintr(
        [&] { return ::pread(reader.file_->fd(), into, fill_size, reader.file_offset_); });
    if (n < 0) {
        reader.failure_ = std::make_exception_ptr(FileError("cannot read", reader.name_, errno));
        return ARCHIVE_FATAL;
    }
    reader.file_offset_ += n;
    reader.file_read_ = std::max(reader.file_read_, reader.file_offset_);
    return n;
}

la_int64_t ArchiveReader::seek_file(struct archive*, void* self, la_int64_t offset, int whence)
{
    auto& reader = *static_cast<ArchiveReader*>(self);
    const std::int64_t size = reader.file_->opened().size;
    const std::int64_t from = whence == SEEK_SET ? 0
        : whence == SEEK_CUR                     ? reader.file_offset_
                                                 : size;
    if (from + offset < 0)
        return ARCHIVE_FATAL;
    reader.file_offset_ = from + offset;
    return reader.file_offset_;
}

void ArchiveReader::fail(const std::string& where, const std::string& after)
{
    // The source's own failure (damaged compression, a read that failed,
    // a stop) is told as the source tells it.
    if (failure_)
        std::rethrow_exception(failure_);
    const char* said = library().error_string(archive_);
    throw FileError("cannot read", name_,
                    "the " + std::string(format_name(format_)) + " archive is damaged" + where
                        + (said ? ": " + std::string(said) : "") + after);
}

std::optional<ArchiveReader::Member> ArchiveReader::next()
{
    // Passed over a block at a time, as it is read: a zip member's CRC is
    // checked only so.
    while (read(nullptr, fill_size) > 0) {
    }
    const Library& l = library();
    const Utf8Names names;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = l.next_header(archive_, &entry)) == ARCHIVE_EOF)
        if (end_of_archive())
            return std::nullopt;
    // A tar's warning leaves the member whole (an attribute that was
    // dropped); a zip's says that its headers disagree, unless it is of a
    // name that the locale cannot show. A header that could be skipped over
    // is damage all the same.
    if (status != ARCHIVE_OK && (status != ARCHIVE_WARN || warning_is_damage()))
        fail(member_.empty() ? "" : " after member " + member_);
    const char* path = l.pathname_utf8(entry);
    if (!path)
        path = l.pathname(entry);
    member_ = path ? path : "";
    const auto type = l.filetype(entry);
    Member member{member_, type == AE_IFREG && !l.hardlink(entry), type == AE_IFDIR,
                  l.size_is_set(entry) ? l.size(entry) : -1, l.is_data_encrypted(entry) != 0};
    // An empty member is never decoded (libarchive 3.6 fails on an empty
    // LZMA member), nor an encrypted one, which the library skips over.
    member_open_ = member.regular && member.size != 0 && !member.encrypted;
    member_read_ = false;
    // A deflated member of a zip file is inflated here, faster than by the
    // library's zlib, and checked against the central directory alike.
    if (file_ && format_ == ArchiveFormat::zip)
        start_inflater(entry);
    block_left_ = 0;
    block_offset_ = 0;
    position_ = 0;
    if (!file_ && format_ == ArchiveFormat::zip)
        seen_.push_back({l.header_position(archive_), member.regular && member.size == 0, 0, 0});
    return member;
}

bool ArchiveReader::warning_is_damage() const
{
    if (format_ != ArchiveFormat::zip)
        return false;
    const char* said = library().error_string(archive_);
    return !said || std::string_view(said).find("cannot be converted") == std::string_view::npos;
}

bool ArchiveReader::next_block()
{
    const void* data = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int status = library().read_data_block(archive_, &data, &size, &offset);
        if (status == ARCHIVE_EOF) {
            member_open_ = false;
            if (!seen_.empty())
                seen_.back().checked = true;
            return false;
        }
        if (status != ARCHIVE_OK) {
            if (failure_)
                std::rethrow_exception(failure_);
            // The library says only this member cannot be read: a method it
            // does not read, or encryption it could not tell from the header.
            if (status == ARCHIVE_FAILED && !member_read_) {
                member_open_ = false;
                const char* said = library().error_string(archive_);
                const std::string text = said ? said : "";
                throw UnreadableMember{text.find("deflation-64") != std::string::npos
                                           ? "it uses Deflate64, which is not read here"
                                           : text.find("assphrase") != std::string::npos
                                           ? "it is encrypted"
                                           : "it uses a compression method that is not read here ("
                                               + text + ")"};
            }
            // A zip member's CRC is checked at its end: the bytes before,
            // given already, are not known to be whole.
            fail(" in member " + member_,
                 member_read_ && format_ == ArchiveFormat::zip
                     ? "; the messages of that member may hold the damage"
                     : "");
        }
        if (size == 0 && offset <= position_)
            continue;
        if (offset < position_)
            fail(" in member " + member_);
        block_ = static_cast<const char*>(data);
        block_left_ = size;
        block_offset_ = offset;
        return true;
    }
}

std::size_t ArchiveReader::read(char* buffer, std::size_t size)
{
    if (inflater_ && member_open_) {
        // Passed over into a buffer of its own: the inflater writes.
        char* into = buffer ? buffer : fills_[1].get();
        std::size_t n = 0;
        try {
            n = inflater_->read(into, buffer ? size : std::min(size, fill_size), name_);
        } catch (const DataError& error) {
            throw FileError(
                "cannot read", name_,
                "the zip archive is damaged in member " + member_ + ": " + error.what()
                    + (member_read_ ? "; the messages of that member may hold the damage" : ""));
        }
        file_read_ = std::max(file_read_, inflater_->file_read());
        member_read_ = member_read_ || n > 0;
        member_open_ = n > 0;
        return n;
    }
    if (block_left_ == 0 && position_ >= block_offset_ && (!member_open_ || !next_block()))
        return 0;
    member_read_ = true;
    std::size_t n = 0;
    const char* from = nullptr;
    // A hole of a sparse member is zeros.
    static constexpr char zeros[4096]{};
    if (position_ < block_offset_) {
        n = static_cast<std::size_t>(
            std::min<std::int64_t>({static_cast<std::int64_t>(size), block_offset_ - position_,
                                    static_cast<std::int64_t>(sizeof zeros)}));
        from = zeros;
    } else {
        n = std::min(size, block_left_);
        from = block_;
        block_ += n;
        block_left_ -= n;
        block_offset_ += static_cast<std::int64_t>(n);
    }
    if (buffer)
        std::memcpy(buffer, from, n);
    position_ += static_cast<std::int64_t>(n);
    if (!seen_.empty()) {
        Seen& seen = seen_.back();
        seen.crc = static_cast<std::uint32_t>(
            crc32_z(seen.crc, reinterpret_cast<const Bytef*>(from), n));
        seen.size += static_cast<std::int64_t>(n);
    }
    return n;
}

void ArchiveReader::check_sevenzip_end() const
{
    // The signature header: 6 bytes of signature, 2 of version, the start
    // header's CRC, then where the last header begins after these 32 bytes
    // and its size, little-endian.
    std::array<unsigned char, 32> head{};
    const ssize_t got = pread_fully(file_->fd(), head.data(), head.size(), 0);
    if (got < 0)
        throw FileError("cannot read", name_, errno);
    const auto field = [&](std::size_t at) {
        std::uint64_t value = 0;
        for (std::size_t i = 8; i-- > 0;)
            value = (value << 8) | head[at + i];
        return value;
    };
    const std::uint64_t size = static_cast<std::uint64_t>(file_->opened().size);
    const std::uint64_t offset = field(12);
    const std::uint64_t length = field(20);
    if (got == static_cast<ssize_t>(head.size()) && offset <= size && length <= size
        && 32 + offset + length < size)
        throw FileError("cannot read", name_,
                        std::to_string(size - (32 + offset + length))
                            + " bytes follow the end of its 7z archive");
}

bool ArchiveReader::end_of_archive()
{
    // A tar is read past its end blocks by the library itself, and a zip
    // file's central directory is what the library read it by; a 7z file
    // ends where its start header says its last header does.
    if (format_ == ArchiveFormat::sevenzip)
        check_sevenzip_end();
    if (format_ == ArchiveFormat::tar || file_)
        return true;
    check_zip_end();
    // Whatever follows the end record: nothing, another archive, or damage.
    std::string head = pending_.substr(pending_served_);
    std::string more(ArchiveHeadLength, '\0');
    while (head.size() < ArchiveHeadLength) {
        const std::size_t n = source_.read(more.data(), ArchiveHeadLength - head.size());
        if (n == 0)
            break;
        head.append(more.data(), n);
    }
    if (head.empty())
        return true;
    const std::optional<ArchiveFormat> next = archive_of(head);
    if (!next)
        throw FileError("cannot read", name_,
                        "bytes follow the end of its zip archive that begin no other archive");
    pending_ = std::move(head);
    pending_served_ = 0;
    open(*next);
    return false;
}

void ArchiveReader::check_zip_end()
{
    // What the library took of the stream but did not use is the start of
    // the central directory, in the last buffer given or the one before.
    const std::int64_t directory = library().filter_bytes(archive_, 0);
    const std::int64_t unread = fed_ - fed_base_ - directory;
    const std::size_t last = filled_[current_];
    const std::size_t before = filled_[current_ ^ 1];
    if (unread < 0 || static_cast<std::size_t>(unread) > last + before)
        throw FileError("cannot read", name_,
                        "the zip archive could not be followed to its central directory");
    std::string carried;
    const auto left = static_cast<std::size_t>(unread);
    if (left > last)
        carried.assign(fills_[current_ ^ 1].get() + before - (left - last), left - last);
    carried.append(fills_[current_].get() + last - std::min(left, last), std::min(left, last));
    // Bytes not yet handed to the library, where a later archive began in them.
    carried.append(pending_, std::min(pending_served_, pending_.size()));
    std::size_t served = 0;
    const auto read_exactly = [&](char* into, std::size_t n) {
        while (carried.size() - served < n) {
            char chunk[64 * 1024];
            const std::size_t got = source_.read(chunk, sizeof chunk);
            if (got == 0)
                return false;
            carried.append(chunk, got);
        }
        std::memcpy(into, carried.data() + served, n);
        served += n;
        return true;
    };
    const auto damaged = [&](const std::string& why) {
        throw FileError("cannot read", name_, "the zip archive is damaged: " + why);
    };
    ZipEnd end;
    try {
        end = read_zip_end(read_exactly);
    } catch (const std::runtime_error& error) {
        if (dynamic_cast<const FileError*>(&error))
            throw;
        damaged(error.what());
    }
    pending_ = carried.substr(served);
    pending_served_ = 0;
    if (end.directory_offset != static_cast<std::uint64_t>(directory))
        damaged("its central directory begins at byte " + std::to_string(directory)
                + ", its end record says at byte " + std::to_string(end.directory_offset));
    if (end.entries.size() != seen_.size())
        damaged("its central directory lists " + std::to_string(end.entries.size()) + " members, "
                + std::to_string(seen_.size()) + " were found");
    std::ranges::sort(end.entries, {}, &ZipEntry::local_header);
    std::ranges::sort(seen_, {}, &Seen::header);
    for (std::size_t i = 0; i < seen_.size(); ++i) {
        const ZipEntry& listed = end.entries[i];
        const Seen& seen = seen_[i];
        // A member passed over unread leaves its data descriptor (at most
        // 24 bytes) to be taken with the next header.
        constexpr std::uint64_t descriptor = 24;
        const auto found = static_cast<std::uint64_t>(seen.header);
        if (listed.local_header < found || listed.local_header - found > descriptor)
            damaged("no member begins where its central directory puts one, at byte "
                    + std::to_string(listed.local_header));
        if (seen.checked
            && (listed.crc != seen.crc || listed.size != static_cast<std::uint64_t>(seen.size)))
            damaged("the member at byte " + std::to_string(seen.header) + " holds "
                    + std::to_string(seen.size) + " bytes other than its central directory says ("
                    + std::to_string(listed.size) + " bytes)");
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
