#pragma once

// What the writers of message files are given and tell: the plan for each
// message, the record of each file written, the facts of the mailbox and the
// progress of the work. Every layer above the formats and the headers shares
// them.

#include "format/boundaries.h"
#include "headers/headers.h"
#include "headers/names.h"
#include "headers/selection.h"
#include "mailbox.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Largest read of the scanner and copy block of the extractor.
inline constexpr std::int64_t ChunkSize = 500000;

namespace sifterly {

// What a split job tells its caller while it works, and where the caller may
// ask it to stop. Every call is made on the caller's own thread.
class SplitProgress {
public:
    virtual ~SplitProgress() = default;
    // The scan begins on a mailbox of `size` bytes.
    virtual void scan_started(std::int64_t /*size*/) {}
    // A read of the mailbox begins at `offset`.
    virtual void reading(std::int64_t /*offset*/) {}
    // Message number `count` was found.
    virtual void found(std::int32_t /*count*/) {}
    // The scan is over, also when an error ends it; `size` as measured at its start.
    virtual void scan_ended(std::int64_t /*size*/) {}
    // Message `message` of `total` is complete on disk; a total of 0 is not
    // known yet (a mailbox split in one pass).
    virtual void written(std::int64_t /*message*/, std::int64_t /*total*/) {}
    // A mailbox split in one pass: `read` bytes taken from the file so far
    // (compressed ones for a compressed file) of `size` (-1 for a stream).
    virtual void streamed(std::int64_t /*read*/, std::int64_t /*size*/) {}
    // Asked before every read and every message, and between the blocks of a
    // long message: true stops the job there with Stopped.
    virtual bool stop_requested() { return false; }
};

// Message files that did not get their message's date: the file system keeps
// times within a range of its own (ext4 stops at 2446) and changes others
// without a word.
struct TimesNotKept {
    std::int64_t count = 0;
    std::string first; // the first such file, as shown
    std::int64_t date = 0; // its message's date, in seconds since 1970
};

// A mailbox that an archive holds.
struct ArchivedMailbox {
    std::string path; // in the archive
    // The folder of its files in the target, "" for the target itself.
    std::string folder;
    std::int64_t messages = 0; // found
    std::int64_t chosen = 0; // written, or counted, of them
};

// A member of an archive that could not be read here, and why ("it is
// encrypted"): whether it is a mailbox cannot be told.
struct UnreadMember {
    std::string path;
    std::string reason;
};

// What an archive holds: its mailboxes in the order they come, the other
// members (folders aside), the first few by name, and those that could not
// be read.
struct ArchiveFacts {
    std::vector<ArchivedMailbox> mailboxes;
    std::vector<std::string> others;
    std::int64_t other_count = 0;
    std::vector<UnreadMember> unread;
};

// What became of the files a split wrote besides their bytes; added up over
// the mailboxes of an archive.
struct FilesFacts {
    TimesNotKept times_not_kept;
    // How many label folders hold message files.
    std::int64_t label_folders = 0;
    // How many files stood under their names holding exactly their messages
    // (with their dates, where asked), and were kept as they were.
    std::int64_t kept = 0;

    // Those of the files of a later mailbox.
    void add(const FilesFacts& later);
};

// What a count or a split found out about the mailbox besides its messages,
// and of the files it wrote. For an archive: of all its mailboxes, the
// kind and the first message's place those of the first.
struct MailboxFacts {
    // As told, or as the mailbox's first bytes tell.
    MailboxKind kind;
    // How many messages it found, chosen or not.
    std::int64_t messages = 0;
    // Where the first message's marker or From_ line begins, in the
    // (decompressed) mailbox; -1 when none was found. The bytes before it
    // belong to no message.
    std::int64_t first = -1;
    FilesFacts files;
    // The compression that the first bytes split show: none, unless
    // compressed data was split as it is.
    Compression head_compression = Compression::none;
    // Where the mailbox is an archive.
    std::optional<ArchiveFacts> archive;

    // Those of a mailbox of the archive: the kind, the first message's
    // place and the compression of the first, the sums of all.
    void add_member(const MailboxFacts& member, bool first_member);
};

// What the first bytes of a mailbox tell (its kind as kind_of tells it, and
// the compression they show), once more bytes could not change it. Throws
// FileError for an archive, which is no mailbox.
std::optional<MailboxFacts> facts_of_head(std::string_view head, std::optional<Format> told,
                                          bool ended, const std::string& name);

// The name of message k's file: "k-email.eml".
std::string message_file_name(std::int64_t k);

// One message file that a split wrote, or that a count would write.
struct MessageRecord {
    std::int64_t number = 0;
    // Its name in the target directory.
    std::string name;
    // Where its first byte is in the (decompressed) mailbox, and its size.
    std::int64_t offset = 0;
    std::int64_t size = 0;
    // Read only where something needs them.
    MessageHeaders headers;
    // A message not written again, the same as one written before: the
    // file that holds it, as it was shown when written; its own name is
    // then empty.
    std::string held_in = {};
    // The mailbox it came from, where it is not the one the record's
    // reader was told of: one of an archive or a collection.
    std::string mailbox = {};
    // The SHA-256 of the file's bytes as written, in lower-case
    // hexadecimal; empty where no file was written (a count).
    std::string sha256 = {};
};

// Told of each message file once it has its name, in message order, from
// one thread at a time; after a failure or a stop, of exactly the files that
// stay. Must not throw.
class MessageRecorder {
public:
    virtual ~MessageRecorder() = default;
    virtual void record(const MessageRecord& message) noexcept = 0;
};

// What a split makes of each message besides its file.
class Verification;
class WrittenOnce;

struct MessagePlan {
    NameTemplate names = {};
    // Each file's modification time is its message's date, where it has one.
    bool times = false;
    MessageRecorder* recorder = nullptr;
    // The messages written (and recorded); by default all.
    Selection selection = {};
    // Each file is also found in a folder of each of its Gmail labels.
    bool labels = false;
    // Where given, a message the same as one written before in the run (its
    // Message-ID and its bytes after its header block) is not written again.
    WrittenOnce* once = nullptr;
    // Where given, nothing is written, no folder made: each message is
    // compared with the file under its name, and the verdict told here.
    Verification* verify = nullptr;

    bool reads_headers() const
    {
        return times || recorder || labels || names.reads_headers() || selection.reads_headers();
    }
};

} // namespace sifterly
