#pragma once

// The mailboxes of a collection: several given at once, and the folders that
// mail programs keep them in, walked for every mailbox inside.

#include "files/mailbox.h"
#include "files/unique_fd.h"
#include "format/mbox.h"
#include "headers/names.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sifterly {

// One mailbox of a collection, opened, and the folder of the target that its
// files go to, one part for each level, every part made safe.
struct CollectedMailbox {
    Mailbox mailbox;
    std::vector<std::string> folder;

    // The folder's parts joined by "/".
    std::string folder_path() const;
};

// Paths that a walk passed over, the first few by name.
struct PassedPaths {
    std::int64_t count = 0;
    std::vector<std::string> named;

    void add(const std::string& path);
};

// What the walk of a collection met besides its mailboxes, by path.
struct CollectionFacts {
    // Files that are no mailbox (a mail program's index, such as a .msf
    // file, its settings), and FIFOs, sockets and devices, never opened.
    PassedPaths others;
    // Empty files: Thunderbird keeps an empty folder as one.
    PassedPaths empty;
    // Maildir folders, whose messages are one file each already.
    PassedPaths maildirs;
    // Symbolic links, never followed: what they name inside the folder is
    // met under its own path, and nothing outside it is read.
    PassedPaths links;
    // Folders met again inside themselves (a bind mount of one in itself).
    PassedPaths loops;
    // Files whose first bytes could not be read or decoded, and why.
    std::vector<std::pair<std::string, std::string>> unread;
};

// The regular file `path` opened as a mailbox, where its first bytes tell
// that it is one, a compressed one or an archive (in the format `told`,
// where given); none for other bytes, and for compressed data that is not
// decompressed here, whose reason then goes to `unread`. Throws FileError
// where it cannot be read, or its compressed data is damaged.
std::optional<Mailbox> mailbox_in_file(const std::string& path, const Decoding& decoding,
                                       std::optional<Format> told, std::string& unread);

// Whether `path` is a folder of mailboxes: a folder (links followed) that is
// no Apple Mail bundle and no Maildir.
bool is_collection_folder(const std::string& path);

// The mailboxes of the paths given, one after the other. A path that is a
// folder (not an Apple Mail bundle) is walked: every file in it that is a
// mailbox, a compressed mailbox or an archive, told by its first bytes, and
// every bundle (NAME.mbox holding "mbox") at any depth. Its target folder
// mirrors its path: a name loses the extensions of its compression, archive
// and kind (".mbox.gz"); Thunderbird's folder NAME.sbd is the folder of its
// mailbox NAME; a bundle's name loses ".mbox" and holds what is nested in
// it. Entries are taken in the order of their names' bytes. Memory grows
// with the names of the folders open on the way down, not with the files.
class Collection {
public:
    struct Given {
        // The mailboxes and folders, in order. A mailbox named here is split
        // whatever its first bytes, as one mailbox alone is.
        std::vector<std::string> paths{};
        // The only path is a folder whose mailboxes go straight into the
        // target, as if it were the target; otherwise each path has a
        // folder of the target named after it.
        bool mirrored = false;
        // The target directory, which the walk passes over where it meets it.
        std::string target{};
        std::optional<Format> told = std::nullopt;
        Decoding decoding{std::nullopt, default_memory_limit()};
        // The names that message files get, kept apart from the folders.
        NameTemplate names{};
    };

    // Throws FileError for a path that cannot be opened, and for a target
    // that lies in one of the folders given (or is one), or would put a
    // folder's files into that folder.
    explicit Collection(Given given);
    ~Collection();
    Collection(const Collection&) = delete;
    Collection& operator=(const Collection&) = delete;

    // The next mailbox; none after the last. Throws FileError where a folder
    // cannot be read.
    std::optional<CollectedMailbox> next();

    const CollectionFacts& facts() const noexcept { return facts_; }

    // Throws FileError where the folder `path` (which stands) lies in one of
    // the folders walked: the files written there would join the mail.
    void check_outside(const std::string& path) const;

private:
    // A folder open on the way down.
    struct Level {
        UniqueFd fd;
        std::string path;
        std::vector<std::string> folder;
        std::vector<std::string> names{};
        std::size_t next = 0;
        // The folders of the target used at this level, folded, and the one
        // each mailbox file got (for NAME.sbd).
        std::set<std::string> used{};
        std::map<std::string, std::string> mailbox_folders{};
        bool bundle = false;
        dev_t device = 0;
        ino_t inode = 0;
    };

    void open_level(UniqueFd fd, std::string path, std::vector<std::string> folder, bool bundle);
    std::optional<CollectedMailbox> given(std::size_t index);
    std::optional<CollectedMailbox> entry(Level& level, const std::string& name);
    std::optional<CollectedMailbox> folder_entry(Level& level, const std::string& name,
                                                 const std::string& path);
    std::vector<std::string> inside(const Level& level, const std::string& part) const;

    Given given_;
    std::size_t next_given_ = 0;
    std::set<std::string> given_used_;
    std::vector<Level> levels_;
    std::vector<std::string> roots_;
    CollectionFacts facts_;
};

} // namespace sifterly
