#pragma once

// Inside the core: the members of a tar or zip archive, read front to back
// from the archive's (decompressed) bytes, as a pipe gives them too, or, for
// a zip file, by its central directory.

#include "byte_source.h"
#include "files/mailbox.h"
#include "format/boundaries.h"
#include "zip_directory.h"
#include "zip_member.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <archive.h>

struct archive_entry;

namespace sifterly {

// Whether a member is a mailbox, told from its first bytes as a mailbox file's kind is
// (tells_mailbox), or, in a format told, where a message of that format begins in them: the name
// is no hint. `peek(n)` gives its first n bytes, fewer only where it ends. Most members tell in
// their first MemberHeadLength bytes, which a slow stream sends without waiting for more; a
// preamble may need up to KindHeadLength. An archive is no mailbox, whatever the name in its first
// header.
bool is_mailbox(const std::function<std::string_view(std::size_t)>& peek,
                std::optional<Format> told = std::nullopt);

// How many first bytes of a member are looked at first.
inline constexpr std::size_t MemberHeadLength = 4096;

// A member whose bytes cannot be read here, though the archive is whole: it is
// encrypted, or compressed in a way that is not read here. Thrown before any
// of its bytes are given.
struct UnreadableMember {
    std::string reason; // such as "it is encrypted"
};

class ArchiveReader {
public:
    // Reads the archive that `source` gives, named `name` in errors. Where
    // `file` is given, it is the archive itself, a zip file whose end record
    // ends it or a 7z file: then read by positioned reads, a zip by its
    // central directory.
    ArchiveReader(ByteSource& source, ArchiveFormat format, std::string name,
                  const Mailbox* file = nullptr);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    struct Member {
        std::string path; // as the archive names it, in UTF-8 where it says how
        bool regular = false; // a file, not a folder, link or device
        bool folder = false;
        std::int64_t size = -1; // where the archive tells it before the bytes
        bool encrypted = false;
    };

    // Goes on to the next member, once what is left of this one is passed
    // over and checked; none at the archive's end, once every byte of the
    // source was read and found to be the archive's (for a zip: its central
    // directory and end record agree with the members read). Throws
    // FileError for a damaged archive.
    std::optional<Member> next();

    // Up to `size` bytes of the member, as many as the library holds without
    // waiting for more; 0 at its end, once its checks (a zip member's CRC
    // and size) passed. Throws FileError naming the member, UnreadableMember
    // before the first byte of one that cannot be read here.
    std::size_t read(char* buffer, std::size_t size);

    // Whether the member's bytes the library holds are all read.
    bool drained() const noexcept { return block_left_ == 0; }

    ByteSource& source() noexcept { return source_; }
    std::int64_t input_read() const noexcept;

private:
    struct Seen; // what was read of a member of a zip stream
    void read_directory();
    void start_inflater(archive_entry* entry);
    static la_ssize_t fill(struct archive*, void* self, const void** buffer);
    static la_ssize_t read_file(struct archive*, void* self, const void** buffer);
    static la_int64_t seek_file(struct archive*, void* self, la_int64_t offset, int whence);
    void open(ArchiveFormat format);
    [[noreturn]] void fail(const std::string& where, const std::string& after = {});
    // Throws FileError where bytes follow the end of a 7z file's archive.
    void check_sevenzip_end() const;
    bool next_block();
    // Whether the library's warning on a header is damage.
    bool warning_is_damage() const;
    bool end_of_archive();
    void check_zip_end();

    ByteSource& source_;
    ArchiveFormat format_;
    std::string name_;
    const Mailbox* file_;
    std::int64_t file_offset_ = 0; // of the next positioned read
    std::int64_t file_read_ = 0; // the furthest byte read, for progress
    std::string member_;
    bool member_open_ = false; // its bytes are not all read
    bool member_read_ = false; // some of its bytes were given
    // The library's bytes of the member not yet given, and where the next
    // one stands in the member.
    const char* block_ = nullptr;
    std::size_t block_left_ = 0;
    std::int64_t position_ = 0;
    std::int64_t block_offset_ = 0;
    // Two buffers in turn: the library may still look at the previous one.
    std::array<std::unique_ptr<char[]>, 2> fills_;
    std::array<std::size_t, 2> filled_{};
    std::size_t current_ = 0;
    std::int64_t fed_ = 0; // bytes given to the library
    std::int64_t fed_base_ = 0; // where the current archive began in them
    // Bytes read past a zip's end, which the next archive of the stream gets first.
    std::string pending_;
    std::size_t pending_served_ = 0;
    std::vector<Seen> seen_;
    // A zip file's central directory, by place, the next entry's index, and
    // the member being inflated here rather than by the library.
    std::vector<ZipEntry> directory_;
    std::size_t entry_ = 0;
    std::unique_ptr<ZipMemberInflater> inflater_;
    std::exception_ptr failure_; // of the source, met inside the library
    struct archive* archive_ = nullptr;
};

// One member of an archive as a source of its own.
class MemberSource final : public ByteSource {
public:
    explicit MemberSource(ArchiveReader& archive) : archive_(archive) {}

    std::size_t read(char* buffer, std::size_t size) override;
    // The first `size` bytes that read() gives next, fewer where the member
    // ends or fails before; read() gives them again, then throws the failure.
    std::string_view peek(std::size_t size);
    // Throws the failure that ended a peek, if one did.
    void rethrow_failure() const { peeked_.rethrow_failure(); }

    std::int64_t input_read() const noexcept override { return archive_.input_read(); }
    // A pause of the stream shows once what the library holds is read.
    bool stalled(std::chrono::milliseconds pause) override
    {
        return peeked_.empty() && archive_.drained() && archive_.source().stalled(pause);
    }
    void cancel() noexcept override { archive_.source().cancel(); }

private:
    ArchiveReader& archive_;
    PeekedBytes peeked_;
};

} // namespace sifterly
