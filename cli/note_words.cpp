/*
 * Turns the notes of a run into English lines, one string for each note and in the same order.
 * phrased_notes visits every Note, and overload resolution picks the phrased function for the type
 * it holds, so the wording of a kind of note lives in one overload. The note brings the counts and
 * paths, while NoteWords brings what holds for the whole run: the mailbox, the target and the
 * verb. Paths that come from a note pass through shown_text before they are put in a line, and
 * singular and plural forms are chosen where the count is printed.
 */
#include "note_words.h"

#include "files/folders.h"
#include "files/paths.h"

#include <variant>

namespace sifterly::cli {

std::string messages(std::int64_t n)
{
    return std::to_string(n) + (n == 1 ? " message" : " messages");
}

std::string quoted(std::string_view text)
{
    // The quotes are only put around the text: a double quote inside it is not escaped, so the
    // result is for reading and not for parsing back.
    return std::string(1, '"').append(text).append(1, '"');
}

// The other members, the first few by name.
std::string members_named(const note::OtherMembers& others)
{
    // The string built so far tells whether a name is the first, and so whether ": " or ", " goes
    // before it. Names a and b with 3 unnamed give `: "a", "b" and 3 more`; with nothing named and
    // nothing unnamed the result is empty, so a caller can append it to any line.
    std::string names;
    for (const std::string& name : others.named)
        names.append(names.empty() ? ": " : ", ").append(quoted(shown_text(name)));
    if (others.unnamed > 0)
        names += " and " + std::to_string(others.unnamed) + " more";
    return names;
}

namespace {

std::string bytes(std::int64_t n)
{
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

std::string phrased(const note::ArchiveOfOne& n, const NoteWords& w)
{
    return quoted(w.mailbox_shown) + " is an archive: its mailbox is " + quoted(shown_text(n.path));
}

std::string phrased(const note::ArchiveOfMany& n, const NoteWords& w)
{
    return quoted(w.mailbox_shown) + " is an archive of " + std::to_string(n.mailboxes)
        + " mailboxes, each told below";
}

std::string phrased(const note::MailboxInArchive& n, const NoteWords& w)
{
    // The verb comes from the run, so the same note reads "12 messages written" after a split and
    // "12 messages counted" after a count.
    std::string line = quoted(shown_text(n.path)) + ": " + messages(n.chosen) + " " + w.done;
    // Without a folder the line ends at the verb. An empty folder is something else: it stands for
    // the target itself, so nothing is added after the target's delimiter. Folder "a/b" under
    // target "out" is told as "out/a/b/".
    if (n.folder)
        line += " to "
            + shown_text(with_trailing_delimiter(w.target).append(
                n.folder->empty() ? "" : *n.folder + "/"));
    return line;
}

std::string phrased(const note::OtherMembers& n, const NoteWords&)
{
    return std::to_string(n.count)
        + (n.count == 1 ? " other file is no mailbox, left as it is"
                        : " other files are no mailbox, left as they are")
        + members_named(n);
}

std::string phrased(const note::UnreadMember& n, const NoteWords&)
{
    return quoted(shown_text(n.path)) + " in the archive is not read: " + n.reason;
}

std::string phrased(const note::LooseFromLines& n, const NoteWords& w)
{
    // The colon announces the rule that was used instead, so the two texts must go on telling
    // apart the FromLines values: dashes has its own, and any other value gets the text about an
    // empty line.
    return quoted(w.mailbox) + " has no From_ line with a sender and a date: a message begins at "
        + (n.which == FromLines::dashes
               ? "each line that begins with \"From -\", as Mozilla writes them"
               : "each line that begins with \"From \" after an empty line");
}

std::string phrased(const note::BytesBeforeFirst& n, const NoteWords& w)
{
    return bytes(n.bytes) + " before the first message of " + quoted(w.mailbox)
        + (n.bytes == 1 ? " belongs" : " belong") + " to no message";
}

std::string phrased(const note::FilesLeft& n, const NoteWords& w)
{
    return std::to_string(n.count) + " message " + (n.count == 1 ? "file" : "files")
        + " numbered above " + std::to_string(n.above) + " from an earlier split left in "
        + shown_text(w.target);
}

std::string phrased(const note::TimesNotKept& n, const NoteWords&)
{
    return "the file system cannot hold the date of " + messages(n.count) + " (such as \""
        + shown_text(n.first) + "\": " + iso8601(n.date) + "): it gave "
        + (n.count == 1 ? "it" : "them") + " the nearest time it can";
}

std::string phrased(const note::LabelFolders& n, const NoteWords& w)
{
    // Zero folders returns early with a sentence of its own, since the general one would only say
    // "0 label folders" and not why there are none.
    if (n.folders == 0)
        return "no message written has Gmail labels (an X-Gmail-Labels field): no label "
               "folder was made";
    return std::to_string(n.folders) + " label " + (n.folders == 1 ? "folder" : "folders") + " in "
        + (n.beside_each_mailbox ? "the folder \"labels\" beside each mailbox's files"
                                 : shown_text(with_trailing_delimiter(w.target) + "labels/"));
}

std::string phrased(const note::PassedOver& n, const NoteWords&)
{
    using What = note::PassedOver::What;
    const bool one = n.count == 1;
    std::string line = std::to_string(n.count);
    // Each text begins with a space, because the line already holds the bare number. A new value
    // of What needs a case here, or its line would be a number followed by names alone.
    switch (n.what) {
    case What::others:
        line += one ? " other file is no mailbox, left as it is"
                    : " other files are no mailbox, left as they are";
        break;
    case What::empty:
        line += one ? " empty file holds no message" : " empty files hold no message";
        break;
    case What::maildirs:
        line += one ? " Maildir folder is passed over" : " Maildir folders are passed over";
        line += ", whose messages are one file each already";
        break;
    case What::links:
        line += one ? " link is not followed" : " links are not followed";
        break;
    case What::loops:
        line += one ? " folder is met again inside itself, and not walked twice"
                    : " folders are met again inside themselves, and not walked twice";
        break;
    }
    // The three fields are put into an OtherMembers so that files passed over in a folder are
    // listed just as those of an archive are. Three links with one named "a" give `3 links are not
    // followed: "a" and 2 more`.
    return line + members_named({n.count, n.named, n.unnamed});
}

std::string phrased(const note::NotWrittenAgain& n, const NoteWords&)
{
    std::string line = messages(n.count) + (n.count == 1 ? " was" : " were")
        + " not written again: each is the same as one written before (its Message-ID and "
          "its bytes after the header)";
    // The labels are told only when some were handed on, so a run without label folders gets the
    // shorter line.
    if (n.labels_given > 0)
        line += "; the labels of " + std::to_string(n.labels_given)
            + " went to the label folders of the file that holds the message";
    return line;
}

std::string phrased(const note::KeptAsTheyWere& n, const NoteWords&)
{
    return std::to_string(n.count) + " of the files stood there already with "
        + (n.count == 1 ? "its message, and was kept as it was"
                        : "their messages, and were kept as they were");
}

std::string phrased(const note::UnreadFile& n, const NoteWords&)
{
    return quoted(shown_text(n.path)) + " is not read: " + n.reason;
}

} // namespace

std::vector<std::string> phrased_notes(const std::vector<Note>& notes, const NoteWords& words)
{
    std::vector<std::string> lines;
    for (const Note& note : notes)
        lines.push_back(std::visit([&](const auto& n) { return phrased(n, words); }, note));
    return lines;
}

} // namespace sifterly::cli
