#pragma once

#include "unique_fd.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

struct stat;

namespace sifterly {

// What tells one state of a file from another: which file it is, and its
// size, modification and change times. A file rewritten in place at the same
// size still gets a new change time.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileIdentity of(const struct stat& info);
    bool same_file(const struct stat& info) const;
    bool operator==(const FileIdentity& other) const;
};

// How a mailbox's bytes are stored. Told by its first bytes, never by its name.
enum class Compression {
    none,
    gzip,
    bzip2,
    xz,
    zstd,
    // Formats recognised by their signature but not decompressed here.
    lz4,
    lzip,
    lzop,
    compress,
    zip,
    sevenzip,
};

// Enough of a file's first bytes for compression_of.
inline constexpr std::size_t MagicLength = 10;

// The compression whose signature `head`, a file's first MagicLength bytes,
// begins with. A head shorter than that is the whole file: where it is the
// start of a signature, from its second byte on ("BZh9", the first five
// bytes of an xz file), it is compressed data cut inside its header.
Compression compression_of(std::string_view head);

enum class ArchiveFormat {
    tar,
    zip,
    // Read only from a file: its headers stand at its end.
    sevenzip,
};

// How many first bytes tell a tar archive (its first header's "ustar").
inline constexpr std::size_t ArchiveHeadLength = 263;

// The archive whose first (decompressed) bytes `head` are, if any: a POSIX
// or GNU tar, or a zip unless `zip_as_data` (asked to be read as it is).
std::optional<ArchiveFormat> archive_of(std::string_view head, bool zip_as_data = false);

// Whether `path` is a folder that holds its mailbox as the regular file
// "mbox", as Apple Mail exports one (NAME.mbox), links followed.
bool is_mailbox_bundle(const std::string& path);

// Whether `path` is a Maildir folder (holding cur, new and tmp, links
// followed), whose messages are one file each already.
bool is_maildir(const std::string& path);
// The same of the open folder `folder`.
bool is_maildir_at(int folder);

// Throws FileError naming `name` where the (decompressed) first bytes `head`
// are those of a tar archive, whose headers and padding would be split as
// if they were mail (the first message taken for bytes before it, the last
// ending in the archive's padding), or of an Outlook data file. (An archive
// is read as one before its bytes get here; one inside it is not.)
void refuse_archive(std::string_view head, const std::string& name);

// Whether the mailbox is decompressed here on the way.
bool decompressed_here(Compression compression);

// The command of the format's own tool that decompresses a file of it:
// into a file beside it ("lz4 -d"), or to standard output ("lz4 -dc").
std::string decompress_command(Compression compression, bool to_standard_output);

// The name of a compression ("gzip", "7z"), as its tool is called.
std::string_view compression_name(Compression compression);

// The compression named "none", "gzip", "bzip2", "xz" or "zstd"; none for
// another name.
std::optional<Compression> compression_named(std::string_view name);

// The libraries that can inflate gzip data: zlib everywhere, ISA-L's
// faster one where the build found it.
enum class Inflater {
    zlib,
    isal,
};

// The inflaters of this build, the fastest first.
std::span<const Inflater> inflaters();

// How a mailbox's bytes are decoded, where the caller says so.
struct Decoding {
    // Absent: told by the first bytes.
    std::optional<Compression> compression;
    // The most memory a decoder may take for its dictionary or window (xz,
    // zstd): data that needs more is refused rather than decoded.
    std::uint64_t memory_limit = 0;
    // Absent: the fastest. Both give the same bytes and the same errors.
    std::optional<Inflater> inflater = {};
    // The threads that may decode the blocks of one stream side by side (xz,
    // bzip2); 0: one for each usable processor.
    int threads = 0;
};

// The memory limit of a decoder unless told otherwise: a quarter of the
// memory, at most 1 GiB.
std::uint64_t default_memory_limit();

// The mailbox, opened once for reading and kept open. A regular file can be
// read twice, at any offset, and tells its size up front; a stream (pipe,
// FIFO, device, socket, /proc file) can only be read once, front to back.
class Mailbox {
public:
    enum class Accepts {
        regular_files,
        streams_too
    };

    // Throws FileError naming the file when it cannot be opened, is a
    // directory, or is not a regular file and only those are accepted. Never
    // blocks: a FIFO is opened without waiting for a writer. A folder that
    // holds a regular file "mbox" (Apple Mail's export, NAME.mbox) is read
    // as that file; a Maildir folder is refused as such.
    explicit Mailbox(std::string name, Accepts accepts = Accepts::regular_files);

    // The process's standard input, as a stream named "standard input".
    static Mailbox standard_input();

    const std::string& name() const noexcept { return name_; }
    int fd() const noexcept { return fd_.get(); }

    // Whether it can only be read once, front to back. A stream's descriptor
    // may be non-blocking: wait with poll before reading.
    bool is_stream() const noexcept { return stream_; }

    // A regular file's compression, as told or from its first bytes at
    // opening; a stream shows its own only once it is read, unless told.
    Compression compression() const noexcept { return compression_; }

    // The archive that a regular file is, as its first bytes show at
    // opening, where it is not compressed; a compressed file or a stream
    // shows it once it is read.
    std::optional<ArchiveFormat> archive() const noexcept
    {
        if (tar_)
            return ArchiveFormat::tar;
        if (compression_ == Compression::zip)
            return ArchiveFormat::zip;
        if (compression_ == Compression::sevenzip)
            return ArchiveFormat::sevenzip;
        return std::nullopt;
    }

    // Decodes the mailbox as `decoding` says from now on.
    void decode_as(const Decoding& decoding);
    const Decoding& decoding() const noexcept { return decoding_; }

    // The file as it was opened: which file, and its size then.
    const FileIdentity& opened() const noexcept { return opened_; }

    // The file as it is now. Throws FileError.
    FileIdentity identity() const;

    // Whether `path` names this very file now (links followed).
    bool is_named_by(const std::string& path) const;

private:
    Mailbox(std::string name, UniqueFd fd);

    std::string name_;
    UniqueFd fd_;
    FileIdentity opened_;
    bool stream_ = false;
    Compression compression_ = Compression::none;
    bool tar_ = false;
    Decoding decoding_{std::nullopt, default_memory_limit()};
};

} // namespace sifterly
