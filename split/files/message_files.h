#pragma once

// Inside the core: the one place where message files are created and named
// in the target. Every writer of the core (the split job and ExtractEML) goes
// through it.

#include "file_error.h"
#include "folders.h"
#include "format/mbox.h"
#include "format/offset_table.h"
#include "label_folders.h"
#include "mailbox.h"
#include "message_key.h"
#include "range_copier.h"
#include "records.h"
#include "temporary_names.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sifterly {

// What became of one message file.
enum class Written {
    created, // under a name that was free
    replaced, // over what stood under its name
    kept, // the file under its name held the message already
    given_up, // asked to stop; nothing of it remains
    // Where files are only compared:
    missing, // no regular file stands under its name
    differs, // the file under its name holds other bytes
};

class TargetDirectory;

// How many message files a split may hold open at once: 64, fewer where the
// limit on open descriptors leaves less room (the label folders' share
// aside), at least 1.
std::size_t open_files_allowed();

// How many label folders a split may hold open at once: a share of the
// room the limit on open descriptors leaves, at most 64, at least 1.
std::size_t label_folders_allowed();

// Whether message files are first written without a name where the system
// and the file system allow it. On by default; off, every file takes the way
// of a system without unnamed files.
void use_unnamed_files(bool use) noexcept;

// One message file being written. Where the system and the file system allow,
// it has no name until it is complete (Linux's O_TMPFILE); elsewhere it is
// written under a hidden temporary name beside its own and renamed over it
// once complete. So no name ever shows a short file, whatever ends the
// process (a kill may leave a hidden temporary, which the next run removes),
// whatever the old name pointed to is never opened, and destroyed before
// commit(), it leaves nothing behind.
class MessageFile {
public:
    MessageFile(MessageFile&& other) noexcept;
    MessageFile& operator=(MessageFile&&) = delete;
    ~MessageFile();

    int fd() const noexcept { return fd_.get(); }
    const std::string& name() const noexcept { return name_; }
    const std::string& shown() const noexcept { return shown_; }
    // How many bytes the file holds.
    std::int64_t size() const noexcept { return size_; }

    // Appends the bytes. Throws FileError.
    void append(const char* data, std::size_t size);

    // Gives the file `seconds` since 1970 as its modification time; nothing
    // may be appended after. A time that the file system keeps otherwise
    // (ext4 stops at 2446) is told to the directory. Throws FileError.
    void set_time(std::int64_t seconds);

    // Closes the file, which reports errors the file system deferred, and
    // puts it under its name, replacing what stood there. Throws
    // MailboxInTarget when the name is the mailbox itself, FileError for any
    // other failure; nothing of it remains then.
    Written commit();

    // What the file's bytes give, read again from it (before commit).
    // Throws FileError.
    ReadBack read_back(ReadBackWanted wanted);

    // Once committed: the file is also found under its name in a folder of
    // each label (LabelFolders::add). Throws FileError.
    void add_labels(const std::vector<std::string>& labels);

private:
    friend class TargetDirectory;

    enum class Kind {
        unnamed, // no name yet
        temporary, // under a temporary name, to be renamed over its own
        kept, // none: the file under its name holds the message already
        compared, // the file under its name, read to be compared; none if missing
    };
    MessageFile(const TargetDirectory& directory, std::string name, std::string shown, Kind kind,
                std::string temporary, UniqueFd fd, const FileIdentity& source);

    Written link();
    // With Kind::compared: how many of the bytes are those that follow in
    // the standing file; differs_ once one is not.
    std::size_t compare(const char* data, std::size_t size);
    // The file is written after all, beginning with the bytes compared.
    void rewrite();
    // Written after all where the standing file turned out longer.
    void settle();

    const TargetDirectory* directory_;
    std::string name_;
    std::string shown_;
    Kind kind_;
    std::string temporary_; // with Kind::temporary
    UniqueFd fd_;
    FileIdentity source_;
    std::int64_t size_ = 0;
    bool replaces_ = false; // with Kind::temporary: a file stood under the name
    bool done_ = false;
    // With Kind::compared: whether a byte differed or was missing, whether
    // the file is written after all then, a stretch of the standing file
    // read ahead and its size when opened.
    struct Comparing {
        bool differs = false;
        bool rewrites = false;
        std::string ahead{};
        std::int64_t ahead_at = 0;
        std::int64_t standing_size = 0;
    };
    Comparing compared_{};
};

// A directory that message files go into, held open so that every name is
// looked up in the same directory, whatever happens to its path meanwhile.
class TargetDirectory {
public:
    // Opens `directory` (links followed). When it cannot be opened, the
    // FileError names `first_file`, the file that could then not be created.
    TargetDirectory(const std::string& directory, const std::string& first_file);
    // Moved only before any file is started in it.
    TargetDirectory(TargetDirectory&& other) noexcept
        : fd_(std::move(other.fd_)),
          unnamed_files_(other.unnamed_files_.load()),
          names_taken_(other.names_taken_.load()),
          names_free_(other.names_free_.load()),
          comparing_(other.comparing_)
    {
    }

    // Nothing is written into this directory from now on: each file is
    // compared with the one under its name, and committed tells which.
    void compare_only() noexcept { comparing_ = true; }
    bool compares_only() const noexcept { return comparing_; }

    // Starts the file `name` of this directory (shown as `shown`). Throws
    // MailboxInTarget when the name is `source` itself, FileError for any
    // other failure.
    MessageFile create(std::string name, std::string shown, const FileIdentity& source) const;

    // Writes [start, end) of the copier's mailbox into a new file meant for
    // `name` (shown as `shown`), not yet under its name; none when `give_up`
    // said so. Where the caller has read the range already, `contents` holds
    // its bytes. Once names of this directory turned out to be taken (a split
    // run again), a regular file there that holds exactly those bytes (and
    // has `time`, the time the file is to get, where given) is kept as it is,
    // compared byte for byte, and nothing is written. Throws like
    // create, and FileError for a failed copy, leaving nothing behind. Safe to
    // call from several threads.
    std::optional<MessageFile> prepare(std::string name, std::string shown, RangeCopier& copier,
                                       std::int64_t start, std::int64_t end, const GiveUp& give_up,
                                       std::optional<std::int64_t> time = std::nullopt,
                                       std::optional<std::string_view> contents
                                       = std::nullopt) const;

    // prepare, then commit: the file `name` holds [start, end) of the
    // mailbox, or nothing changed.
    Written write(const std::string& name, const std::string& shown, RangeCopier& copier,
                  std::int64_t start, std::int64_t end, const GiveUp& give_up) const;

    // Removes a file of this directory that the writer itself created.
    void remove(const std::string& name) const;

    // Before anything is written: throws MailboxInTarget, naming
    // `shown_prefix` + the file's name, when a file of this directory that
    // `names` makes for message k after `name_prefix` (1 <= k <= total) is
    // the mailbox itself, and removes the hidden temporary files of such names
    // (regular files only) that a killed run left.
    void look_over(const Mailbox& mailbox, const std::string& name_prefix, std::int64_t total,
                   const std::string& shown_prefix, const NameTemplate& names) const;

private:
    friend class MessageFile;
    UniqueFd create_temporary(const std::string& name, const std::string& shown,
                              std::string& temporary) const;
    void check_replaceable(const std::string& name, const std::string& shown,
                           const FileIdentity& source) const;
    bool holds_already(const std::string& name, RangeCopier& copier, std::int64_t start,
                       std::int64_t length, std::optional<std::int64_t> time) const;
    // The regular file under the name, opened to be read, unless it is the
    // mailbox; none where there is none.
    UniqueFd open_standing(const std::string& name, const std::string& shown,
                           const FileIdentity& source, struct stat& info) const;
    MessageFile compared(std::string name, std::string shown, const FileIdentity& source) const;
    // A file written under no name, or a hidden one, to replace what stands.
    MessageFile written(std::string name, std::string shown, const FileIdentity& source) const;

    UniqueFd fd_;
    mutable std::atomic<bool> unnamed_files_;
    // Whether a message's name was found taken (in the listing that looks
    // for the mailbox, or later): only then are names looked at before
    // writing, so a fresh split pays nothing for it.
    mutable std::atomic<bool> names_taken_{false};
    // Whether the listing before the first file found none of the names.
    mutable std::atomic<bool> names_free_{false};
    bool comparing_ = false;
    // The first file whose time the file system kept otherwise, and how many.
    mutable std::mutex times_mutex_;
    mutable TimesNotKept times_not_kept_;
    // Made with the first file that has labels.
    mutable std::optional<LabelFolders> labels_;
    // Files kept as they stood, holding their messages already.
    mutable std::atomic<std::int64_t> kept_{0};

public:
    // What became of the files besides their bytes: those whose date the
    // file system could not hold, the label folders.
    FilesFacts facts() const;
};

// The directory that the files named `prefix` and a name of the template
// go into ("out/" holds "1-email.eml"; "out" puts "out1-email.eml" beside
// it), and what the names begin with inside it.
struct MessageDirectory {
    TargetDirectory directory;
    std::string name_prefix;
};

// Opens it and looks it over (TargetDirectory::look_over), or with
// `compare_only`, only opens it to compare files; throws FileError when the
// directory cannot be opened.
MessageDirectory open_message_directory(const std::string& prefix, const Mailbox& mailbox,
                                        std::int64_t total, const NameTemplate& names,
                                        bool compare_only = false);

} // namespace sifterly
