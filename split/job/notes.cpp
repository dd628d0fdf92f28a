/*
 * Turns the facts left by a count, a split or the walk of a collection into a flat list of notes,
 * without printing or phrasing anything. Each public function builds its own list in a fixed order
 * and adds an entry only where there is something to tell. The notes on the members of an archive
 * come from one helper, so an archive without a mailbox is told in the same terms as one with
 * some. Only the notes of a split look outside their facts, for numbered files left in the target.
 */
#include "job/notes.h"

#include "files/message_files.h"

namespace sifterly {

namespace {

void add_members(std::vector<Note>& notes, const ArchiveFacts& archive)
{
    // The count can be larger than the list of names: 12 members of which 5 are named give 7
    // unnamed.
    if (archive.other_count > 0)
        notes.emplace_back(note::OtherMembers{
            archive.other_count, archive.others,
            archive.other_count - static_cast<std::int64_t>(archive.others.size())});
    for (const UnreadMember& member : archive.unread)
        notes.emplace_back(note::UnreadMember{member.path, member.reason});
}

} // namespace

std::vector<Note> notes_of_archive(const ArchiveFacts& archive)
{
    std::vector<Note> notes;
    add_members(notes, archive);
    return notes;
}

std::vector<Note> notes_of_collection(const CollectionFacts& facts)
{
    std::vector<Note> notes;
    using What = note::PassedOver::What;
    // A kind with nothing passed over gives no note, so the order of the calls below is the order
    // in which kinds are told.
    const auto add = [&](What what, const PassedPaths& passed) {
        if (passed.count > 0)
            notes.emplace_back(
                note::PassedOver{what, passed.count, passed.named,
                                 passed.count - static_cast<std::int64_t>(passed.named.size())});
    };
    add(What::others, facts.others);
    add(What::empty, facts.empty);
    add(What::maildirs, facts.maildirs);
    add(What::links, facts.links);
    add(What::loops, facts.loops);
    for (const auto& [path, reason] : facts.unread)
        notes.emplace_back(note::UnreadFile{path, reason});
    return notes;
}

std::vector<Note> notes_of(const MailboxFacts& facts, const NotesWanted& wanted)
{
    std::vector<Note> notes;
    const bool written = wanted.target.has_value();
    if (facts.archive) {
        const std::vector<ArchivedMailbox>& boxes = facts.archive->mailboxes;
        if (boxes.size() == 1) {
            notes.emplace_back(note::ArchiveOfOne{boxes.front().path});
        } else if (boxes.size() > 1) {
            // The note with the number goes before those of the single mailboxes, which a front
            // end can then phrase as its list.
            notes.emplace_back(note::ArchiveOfMany{static_cast<std::int64_t>(boxes.size())});
            for (const ArchivedMailbox& box : boxes)
                notes.emplace_back(note::MailboxInArchive{
                    box.path, box.chosen,
                    written ? std::optional<std::string>(box.folder) : std::nullopt});
        }
        add_members(notes, *facts.archive);
    }
    if (wanted.of_the_mailbox) {
        if (facts.kind.from_lines != FromLines::envelope)
            notes.emplace_back(note::LooseFromLines{facts.kind.from_lines});
        if (facts.first > 0)
            notes.emplace_back(note::BytesBeforeFirst{facts.first});
    }
    // A count ends here: the notes below concern the target and the files in it.
    if (!written)
        return notes;
    // Only the first mailbox of an archive writes into the target itself;
    // files numbered above its messages are not this split's.
    const std::int64_t own = facts.archive && !facts.archive->mailboxes.empty()
        ? facts.archive->mailboxes.front().messages
        : facts.messages;
    // Stands in where the caller gave no names, and lives past the call that takes it.
    const NameTemplate default_names;
    if (const std::int64_t left
        = message_files_after(*wanted.target, own, wanted.names ? *wanted.names : default_names);
        left > 0)
        notes.emplace_back(note::FilesLeft{left, own});
    if (facts.files.kept > 0)
        notes.emplace_back(note::KeptAsTheyWere{facts.files.kept});
    if (facts.files.times_not_kept.count > 0)
        notes.emplace_back(facts.files.times_not_kept);
    if (wanted.labels)
        notes.emplace_back(note::LabelFolders{
            facts.files.label_folders, facts.archive && facts.archive->mailboxes.size() > 1});
    return notes;
}

} // namespace sifterly
