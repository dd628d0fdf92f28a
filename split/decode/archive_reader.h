#pragma once

// Inside the core: the members of a tar or zip archive, read front to back
// from the archive's (decompressed) bytes, as a pipe gives them too.

#include "byte_source.h"
#include "files/mailbox.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <archive.h>

namespace sifterly {

// Whether a member is a mailbox, told from its first bytes as a mailbox file's kind is
// (tells_mailbox): the name is no hint. `peek(n)` gives its first n bytes, fewer only where it
// ends. Most members tell in their first MemberHeadLength bytes, which a slow stream sends
// without waiting for more; a preamble may need up to KindHeadLength.
bool is_mailbox(const std::function<std::string_view(std::size_t)>& peek);

// How many first bytes of a member are looked at first.
inline constexpr std::size_t MemberHeadLength = 4096;

class ArchiveReader {
public:
    // Reads the archive that `source` gives, named `name` in errors.
    ArchiveReader(ByteSource& source, ArchiveFormat format, std::string name);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    struct Member {
        std::string path; // as the archive names it
        bool regular = false; // a file, not a folder, link or device
        bool folder = false;
    };

    // Goes on to the next member, once what is left of this one is read
    // through and checked; none at the archive's end, once every byte of
    // the source was read and found to be the archive's. Throws FileError
    // for a damaged archive.
    std::optional<Member> next();

    // Up to `size` bytes of the member; 0 at its end, once its checks (a zip
    // member's CRC and size) passed. Throws FileError naming the member.
    std::size_t read(char* buffer, std::size_t size);

    ByteSource& source() noexcept { return source_; }

private:
    static la_ssize_t fill(struct archive*, void* self, const void** buffer);
    [[noreturn]] void fail(const std::string& where);
    void read_to_end();

    ByteSource& source_;
    ArchiveFormat format_;
    std::string name_;
    std::string member_;
    bool member_open_ = false; // its bytes are not all read
    std::unique_ptr<char[]> buffer_;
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

    std::int64_t input_read() const noexcept override { return archive_.source().input_read(); }
    // The library reads ahead: a member's bytes come a block at a time.
    bool stalled(std::chrono::milliseconds) override { return false; }
    void cancel() noexcept override { archive_.source().cancel(); }

private:
    ArchiveReader& archive_;
    PeekedBytes peeked_;
};

} // namespace sifterly
