/*
 * Opens what is to be split and finds out what it is: a regular file, the mbox inside an exported
 * folder, or a stream. For a regular file the constructor reads the first bytes once and derives
 * the compression and the tar flag from their signatures; for a stream it leaves the bytes unread,
 * and facts_of_head can judge them once a caller has them. The identity recorded at opening lets
 * later code recognise the same file under another name. The remaining functions name
 * compressions, recognise mail folders, set a memory limit and add up the facts of several
 * mailboxes.
 */
#include "mailbox.h"

#include "records.h"

#include "file_error.h"
#include "system_calls.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#if defined(SIFTERLY_HAVE_LINUX_MAGIC)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <unistd.h>

namespace sifterly {

namespace {

// Why a file that is not a regular one cannot be split, or nothing.
const char* refusal(int fd, const struct stat& info)
{
    if (S_ISFIFO(info.st_mode))
        return "it is a pipe (FIFO), not a regular file";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return "it is a device, not a regular file";
    if (S_ISSOCK(info.st_mode))
        return "it is a socket, not a regular file";
    if (!S_ISREG(info.st_mode))
        return "it is not a regular file";
#if defined(SIFTERLY_HAVE_LINUX_MAGIC)
    // Files of /proc and /sys claim a size (often 0) that is not what they hold.
    struct statfs where {};
    // Asked only after the type checks, since these files pass as regular ones in st_mode. If
    // fstatfs fails, the file is accepted.
    if (::fstatfs(fd, &where) == 0
        && (where.f_type == PROC_SUPER_MAGIC || where.f_type == SYSFS_MAGIC))
        return "it is a /proc or /sys file, not a regular file";
#else
    (void)fd;
#endif
    return nullptr;
}

// Why a folder is no mailbox: a Maildir's messages are files of their own.
std::string folder_refusal(int folder)
{
    if (is_maildir_at(folder))
        return "it is a Maildir folder, whose messages are one file each already (in cur and new)";
    return std::strerror(EISDIR);
}

bool equal(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The compression decompressed here whose signature a whole file shorter
// than it begins, from its second byte on; none for other bytes.
Compression compression_cut_short(std::string_view whole)
{
    // Two bytes are the least taken as a sign: a whole file of 1f 8b is a gzip file cut short,
    // while a lone 1f is not. A file as long as the signature or longer is for compression_of to
    // judge.
    const auto begins = [&](std::string_view signature) {
        return whole.size() >= 2 && whole.size() < signature.size() && signature.starts_with(whole);
    };
    if (begins("\x1f\x8b\x08"))
        return Compression::gzip;
    // The literal is split because \xfd would otherwise take the 7 as a further hex digit, and the
    // length is given because the signature ends in a NUL.
    if (begins(std::string_view("\xfd"
                                "7zXZ\0",
                                6)))
        return Compression::xz;
    if (begins("\x28\xb5\x2f\xfd"))
        return Compression::zstd;
    // "BZh", the block size, and the start of a block's or the end's magic.
    if (whole.size() >= 3 && whole.size() < MagicLength && whole.starts_with("BZh")
        && (whole.size() == 3 || (whole[3] >= '1' && whole[3] <= '9'))) {
        // What follows the block size, possibly nothing: "BZh" and "BZh9" leave an empty rest,
        // which any magic starts with, so both count as bzip2. "BZh91AY" leaves "1AY", the first
        // three bytes of the block magic.
        const std::string_view magic = whole.substr(std::min<std::size_t>(whole.size(), 4));
        if (std::string_view("\x31\x41\x59\x26\x53\x59").starts_with(magic)
            || std::string_view("\x17\x72\x45\x38\x50\x90").starts_with(magic))
            return Compression::bzip2;
    }
    return Compression::none;
}

} // namespace

FileIdentity FileIdentity::of(const struct stat& info)
{
    const FileTimes times = file_times(info);
    return {info.st_dev, info.st_ino, info.st_size, times.modified, times.changed};
}

// Stays true when the file grows or is touched, unlike operator==, which also compares size and
// both times and so tells whether the file has changed.
bool FileIdentity::same_file(const struct stat& info) const
{
    return info.st_dev == device && info.st_ino == inode;
}

bool FileIdentity::operator==(const FileIdentity& other) const
{
    return device == other.device && inode == other.inode && size == other.size
        && equal(modified, other.modified) && equal(changed, other.changed);
}

// `head` should hold at least MagicLength bytes unless the file itself is shorter, because a
// shorter head is taken for the whole file and matched against the beginnings of signatures too.
Compression compression_of(std::string_view head)
{
    const auto starts = [&](std::string_view magic) { return head.starts_with(magic); };
    // gzip with deflate, the only method gzip writes.
    if (starts("\x1f\x8b\x08"))
        return Compression::gzip;
    // "BZh", the block size, then the magic of the first block or of the end
    // of an empty stream.
    if (head.size() >= 10 && starts("BZh") && head[3] >= '1' && head[3] <= '9'
        && (head.substr(4, 6) == "\x31\x41\x59\x26\x53\x59"
            || head.substr(4, 6) == "\x17\x72\x45\x38\x50\x90"))
        return Compression::bzip2;
    if (starts(std::string_view("\xfd"
                                "7zXZ\0",
                                6)))
        return Compression::xz;
    // A zstd frame, or a skippable frame (pzstd and seekable zstd begin with one).
    if (starts("\x28\xb5\x2f\xfd")
        || (head.size() >= 4 && (static_cast<unsigned char>(head[0]) & 0xf0) == 0x50
            && head.substr(1, 3) == "\x2a\x4d\x18"))
        return Compression::zstd;
    if (starts("\x04\x22\x4d\x18") || starts("\x02\x21\x4c\x18"))
        return Compression::lz4;
    if (starts("LZIP"))
        return Compression::lzip;
    if (starts(std::string_view("\x89LZO\0\r\n\x1a\n", 9)))
        return Compression::lzop;
    if (starts("\x1f\x9d"))
        return Compression::compress;
    if (starts("PK\x03\x04") || starts("PK\x05\x06"))
        return Compression::zip;
    if (starts("7z\xbc\xaf\x27\x1c"))
        return Compression::sevenzip;
    if (head.size() < MagicLength)
        return compression_cut_short(head);
    return Compression::none;
}

bool is_mailbox_bundle(const std::string& path)
{
    struct stat info {};
    // `info` is used twice, first for the folder and then for the file in it; stat follows links,
    // so either may be a link.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)
        && ::stat((path + "/mbox").c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_maildir_at(int folder)
{
    struct stat sub {};
    const auto has = [&](const char* name) {
        return ::fstatat(folder, name, &sub, 0) == 0 && S_ISDIR(sub.st_mode);
    };
    // All three are required, since a folder that merely has a "new" or "tmp" in it is common.
    return has("cur") && has("new") && has("tmp");
}

bool is_maildir(const std::string& path)
{
    const UniqueFd folder = open_directory(path);
    return folder && is_maildir_at(folder.get());
}

void refuse_archive(std::string_view head, const std::string& name)
{
    // Outlook's data files (PST, OST) begin "!BDN".
    if (head.starts_with("!BDN"))
        throw FileError("cannot read", name,
                        "it is an Outlook data file (PST), not a mailbox: convert it first, such "
                        "as with \"readpst -r FILE\", and split what that writes");
    // With zip_as_data set, archive_of can answer only tar, which keeps the message true; a zip
    // passes here and is left to compression_of.
    if (archive_of(head, true))
        throw FileError("cannot read", name, "it is a tar archive, not a mailbox");
}

std::optional<ArchiveFormat> archive_of(std::string_view head, bool zip_as_data)
{
    // A POSIX or GNU tar header: "ustar" at byte 257, then NUL or a blank.
    constexpr std::size_t magic_at = 257;
    // The length is tested first, as substr() throws when it starts beyond the end. A file too
    // short for a whole head is therefore never taken for a tar.
    if (head.size() >= ArchiveHeadLength && head.substr(magic_at, 5) == "ustar"
        && (head[magic_at + 5] == '\0' || head[magic_at + 5] == ' '))
        return ArchiveFormat::tar;
    if (!zip_as_data && (head.starts_with("PK\x03\x04") || head.starts_with("PK\x05\x06")))
        return ArchiveFormat::zip;
    return std::nullopt;
}

std::string decompress_command(Compression compression, bool to_standard_output)
{
    switch (compression) {
    case Compression::zip:
        return to_standard_output ? "unzip -p" : "unzip";
    case Compression::sevenzip:
        return to_standard_output ? "7z x -so" : "7z x";
    case Compression::compress:
        return to_standard_output ? "uncompress -c" : "uncompress";
    default:
        return std::string(compression_name(compression)) + (to_standard_output ? " -dc" : " -d");
    }
}

bool decompressed_here(Compression compression)
{
    // compression_cut_short recognises these same four, and compression_named accepts them and
    // "none"; a format added here needs adding there as well.
    switch (compression) {
    case Compression::gzip:
    case Compression::bzip2:
    case Compression::xz:
    case Compression::zstd:
        return true;
    default:
        return false;
    }
}

std::string_view compression_name(Compression compression)
{
    switch (compression) {
    case Compression::none:
        return "none";
    case Compression::gzip:
        return "gzip";
    case Compression::bzip2:
        return "bzip2";
    case Compression::xz:
        return "xz";
    case Compression::zstd:
        return "zstd";
    case Compression::lz4:
        return "lz4";
    case Compression::lzip:
        return "lzip";
    case Compression::lzop:
        return "lzop";
    case Compression::compress:
        return "compress";
    case Compression::zip:
        return "zip";
    case Compression::sevenzip:
        return "7z";
    }
    return "none";
}

std::optional<Compression> compression_named(std::string_view name)
{
    // Only these can be asked for by name: "lz4" gives nothing, although compression_of recognises
    // it.
    for (const Compression c : {Compression::none, Compression::gzip, Compression::bzip2,
                                Compression::xz, Compression::zstd})
        if (name == compression_name(c))
            return c;
    return std::nullopt;
}

std::uint64_t default_memory_limit()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    constexpr std::uint64_t most = std::uint64_t{1} << 30;
    // sysconf gives -1 for a value it does not know; the upper limit then stands in.
    if (pages <= 0 || page_size <= 0)
        return most;
    // A quarter of the physical memory, at most 1 GiB: 2 GiB of memory gives 512 MiB, 16 GiB gives
    // 1 GiB. The factors are widened before the multiplication, which could overflow a 32-bit
    // long.
    return std::min(most,
                    static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 4);
}

// A compression that was told overrides the one found from the first bytes; without one, what the
// constructor found stays.
void Mailbox::decode_as(const Decoding& decoding)
{
    decoding_ = decoding;
    if (decoding.compression)
        compression_ = *decoding.compression;
}

// Takes the descriptor as it is, without any check; standard_input() does the checks and fills in
// the rest.
Mailbox::Mailbox(std::string name, UniqueFd fd) : name_(std::move(name)), fd_(std::move(fd)) {}

Mailbox::Mailbox(std::string name, Accepts accepts) : name_(std::move(name))
{
    // O_NONBLOCK keeps the open from waiting for a FIFO's writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one. Folders open this way too and are sorted out below.
    fd_ = UniqueFd(retry_on_eintr(
        [&] { return ::open(name_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    if (!fd_)
        throw FileError("cannot open", name_, errno);
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0)
        throw FileError("cannot open", name_, errno);
    if (S_ISDIR(info.st_mode)) {
        // Apple Mail exports a mailbox as a folder NAME.mbox holding the
        // file "mbox": the folder stands for it.
        UniqueFd inside(retry_on_eintr([&] {
            return ::openat(fd_.get(), "mbox", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        }));
        struct stat inner {};
        if (!inside || ::fstat(inside.get(), &inner) != 0 || !S_ISREG(inner.st_mode))
            throw FileError("cannot open", name_, folder_refusal(fd_.get()));
        fd_ = std::move(inside);
        // The checks and the identity below must be those of the file inside, no longer of the
        // folder; name_ stays the folder's, for messages.
        info = inner;
    }
    // Taken from the open descriptor, so it holds for the file really read even if the path is
    // renamed or replaced later.
    opened_ = FileIdentity::of(info);
    if (const char* reason = refusal(fd_.get(), info)) {
        if (accepts == Accepts::regular_files)
            throw FileError("cannot open", name_, reason);
        // Kept non-blocking: a FIFO read before any writer came would
        // otherwise end at once; the reader waits with poll instead.
        stream_ = true;
        // Returns before the head is read: a pipe has no offsets to read at, and bytes taken from
        // it here would be lost to the reader.
        return;
    }
    // Opened without blocking only to look at it first; reads may block as usual.
    const int flags = ::fcntl(fd_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw FileError("cannot open", name_, errno);
    char head[ArchiveHeadLength];
    const ssize_t n = pread_fully(fd_.get(), head, sizeof head, 0);
    if (n < 0)
        throw FileError("cannot read", name_, errno);
    // Cut to the bytes really read, so that a short or empty file is not compared with
    // uninitialised memory.
    const std::string_view first(head, static_cast<std::size_t>(n));
    compression_ = compression_of(first.substr(0, MagicLength));
    tar_ = archive_of(first) == ArchiveFormat::tar;
}

Mailbox Mailbox::standard_input()
{
    // A copy of its own, so that closing it leaves the process's descriptor 0 alone.
    Mailbox mailbox("standard input", UniqueFd(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)));
    if (!mailbox.fd_)
        throw FileError("cannot open", mailbox.name_, errno);
    struct stat info {};
    if (::fstat(mailbox.fd_.get(), &info) != 0)
        throw FileError("cannot open", mailbox.name_, errno);
    if (S_ISDIR(info.st_mode))
        throw FileError("cannot open", mailbox.name_, EISDIR);
    mailbox.opened_ = FileIdentity::of(info);
    // Set even when a regular file is redirected in. The copy shares its offset and flags with
    // descriptor 0, so nothing is read here and the flags stay as they are.
    mailbox.stream_ = true;
    return mailbox;
}

// Asks the system anew at each call, so the result can be compared with an earlier identity to
// notice a change.
FileIdentity Mailbox::identity() const
{
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0)
        throw FileError("cannot read", name_, errno);
    return FileIdentity::of(info);
}

bool Mailbox::is_named_by(const std::string& path) const
{
    struct stat info {};
    // stat follows links, so a symbolic or hard link to the mailbox counts as its name; a path
    // that does not exist names nothing.
    return ::stat(path.c_str(), &info) == 0 && opened_.same_file(info);
}

void FilesFacts::add(const FilesFacts& later)
{
    // The details kept are those of the first part that had a failure, and only the count grows:
    // counts of 0, 2 and 3 give 5 with the details of the second.
    if (times_not_kept.count == 0)
        times_not_kept = later.times_not_kept;
    else
        times_not_kept.count += later.times_not_kept.count;
    label_folders += later.label_folders;
    kept += later.kept;
}

void MailboxFacts::add_member(const MailboxFacts& member, bool first_member)
{
    // What describes a mailbox as a whole comes from the first member alone, while messages and
    // file facts are summed, so the caller must pass true exactly once, for the first.
    if (first_member) {
        kind = member.kind;
        first = member.first;
        head_compression = member.head_compression;
    }
    messages += member.messages;
    files.add(member.files);
}

std::optional<MailboxFacts> facts_of_head(std::string_view head, std::optional<Format> told,
                                          bool ended, const std::string& name)
{
    // Comes first, so that an archive is refused with its reason instead of being reported as
    // undecided; it throws FileError.
    refuse_archive(head, name);
    std::optional<MailboxKind> kind = kind_of(head, told, ended);
    // Nothing is returned while kind_of cannot tell the kind from these bytes.
    if (!kind)
        return std::nullopt;
    MailboxFacts facts;
    facts.kind = *kind;
    facts.head_compression = compression_of(head);
    return facts;
}

} // namespace sifterly
