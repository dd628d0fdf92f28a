#pragma once

// What a count or a split has to tell besides its result, as data: the core
// decides which notes there are and what they say; each front end only
// phrases each kind in its own words. A new kind is a new alternative here,
// which every front end's visitor must then phrase.

#include "collection/collection.h"
#include "files/records.h"
#include "headers/names.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sifterly {

namespace note {

// The mailbox is an archive that holds one mailbox, at `path`.
struct ArchiveOfOne {
    std::string path;
};
// The mailbox is an archive of `mailboxes` mailboxes, each told by a
// MailboxInArchive after it.
struct ArchiveOfMany {
    std::int64_t mailboxes = 0;
};
// One of several mailboxes of an archive: how many of its messages were
// chosen, and, where files were written, the folder of the target they went
// to ("" for the target itself).
struct MailboxInArchive {
    std::string path;
    std::int64_t chosen = 0;
    std::optional<std::string> folder;
};
// Members of the archive that are no mailbox: how many, the first few by
// name, and how many more.
struct OtherMembers {
    std::int64_t count = 0;
    std::vector<std::string> named;
    std::int64_t unnamed = 0;
};
// A member that could not be read, and why.
struct UnreadMember {
    std::string path;
    std::string reason;
};
// The mailbox has no From_ line with a sender and a date: its messages
// begin at lines of `which` kind.
struct LooseFromLines {
    FromLines which = FromLines::after_empty_line;
};
// Bytes before the first message, which belong to no message.
struct BytesBeforeFirst {
    std::int64_t bytes = 0;
};
// Message files of an earlier, longer split are left in the target: how
// many, numbered above `above`.
struct FilesLeft {
    std::int64_t count = 0;
    std::int64_t above = 0;
};
// The file system could not keep the dates of some files.
using TimesNotKept = sifterly::TimesNotKept;
// Labels were asked for: how many label folders there are, and whether each
// mailbox of an archive has its own folder "labels" beside its files.
struct LabelFolders {
    std::int64_t folders = 0;
    bool beside_each_mailbox = false;
};

// Entries of the folders of a collection passed over, of one kind: how many,
// the first few by path, and how many more.
struct PassedOver {
    enum class What {
        // Files that are no mailbox, left as they are.
        others,
        empty,
        maildirs,
        // Symbolic links, not followed.
        links,
        // Folders met again inside themselves, not walked twice.
        loops,
    };
    What what = What::others;
    std::int64_t count = 0;
    std::vector<std::string> named{};
    std::int64_t unnamed = 0;
};
// Messages not written again: each the same as one written before in the run.
struct NotWrittenAgain {
    std::int64_t count = 0;
    // Of them, those whose labels went to the label folders of the file
    // that holds them.
    std::int64_t labels_given = 0;
};
// Files that held their messages already, kept as they were (a split run
// again after it was stopped).
struct KeptAsTheyWere {
    std::int64_t count = 0;
};
// A file of a collection whose bytes could not be told, and why.
struct UnreadFile {
    std::string path;
    std::string reason;
};

} // namespace note

using Note
    = std::variant<note::ArchiveOfOne, note::ArchiveOfMany, note::MailboxInArchive,
                   note::OtherMembers, note::UnreadMember, note::LooseFromLines,
                   note::BytesBeforeFirst, note::FilesLeft, note::TimesNotKept, note::LabelFolders,
                   note::PassedOver, note::UnreadFile, note::NotWrittenAgain, note::KeptAsTheyWere>;

// Which notes are wanted.
struct NotesWanted {
    // What the mailbox's kind and its first message tell: loose From_
    // lines and bytes before the first message.
    bool of_the_mailbox = true;
    // Files were written to this directory: where each mailbox of an
    // archive went, the files of an earlier split left there and the dates
    // not kept.
    std::optional<std::string> target = std::nullopt;
    // The names given to message files, to find those of an earlier split.
    const NameTemplate* names = nullptr;
    // Label folders were asked for.
    bool labels = false;
};

// The notes of what a count or a split found, in the order they are told.
// Throws FileError when the target cannot be read for earlier files.
std::vector<Note> notes_of(const MailboxFacts& facts, const NotesWanted& wanted);

// Of an archive in which no mailbox was found: its other and unread members.
std::vector<Note> notes_of_archive(const ArchiveFacts& archive);

// Of the walk of a collection: what it passed over.
std::vector<Note> notes_of_collection(const CollectionFacts& facts);

} // namespace sifterly
