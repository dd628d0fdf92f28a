/*
 * Takes each message from its bytes being complete to its end: a file under its name, a comparison
 * result, a record alone, or a pointer to an earlier copy. done() gathers time, labels and record
 * into a DoneMessage, which commit() then acts on. read_back() is called from both and does its
 * work once. counted() runs the same pair without a file, so only the record comes out.
 */
#include "message_output.h"

#include "files/paths.h"
#include "files/verification.h"
#include "files/written_once.h"

#include <cerrno>

namespace sifterly {

namespace {

// Gives the file `shown`, written before in the run, the labels of a copy
// of its message: in the label folders beside it.
void add_labels_of_copy(const std::string& shown, const std::vector<std::string>& labels)
{
    const DirectoryAndName parts = split_at_last_delimiter(shown);
    const UniqueFd directory = open_directory(parts.directory);
    if (!directory)
        throw FileError("cannot open", parts.directory, errno);
    LabelFolders folders(directory.get(), parts.directory == "." ? "" : parts.directory);
    folders.add(parts.name, labels);
}

} // namespace

DoneMessage MessageOutput::done(std::int64_t k, std::string name, std::optional<MessageFile> file,
                                std::int64_t start, std::int64_t size,
                                std::optional<MessageHeaders> headers,
                                std::optional<std::string_view> bytes) const
{
    if (file)
        if (const std::optional<std::int64_t> when = time(headers ? &*headers : nullptr))
            file->set_time(*when);
    DoneMessage message{std::move(file)};
    // Copied now, since the record below takes the headers by move.
    if (plan_.labels && headers && message.file)
        message.labels = headers->labels;
    if (plan_.recorder)
        message.record = MessageRecord{k, std::move(name), start, size,
                                       headers ? std::move(*headers) : MessageHeaders{}};
    // Bytes at hand are hashed at once, which spares reading the file again; without them,
    // key_at_commit() leaves the reading to commit().
    if (bytes || !keys_at_commit_)
        read_back(message, bytes);
    return message;
}

void MessageOutput::read_back(DoneMessage& message, std::optional<std::string_view> bytes) const
{
    const ReadBackWanted wanted{.key = plan_.once != nullptr, .digest = plan_.recorder != nullptr};
    if (message.keyed || !message.file || (!wanted.key && !wanted.digest))
        return;
    ReadBack read = bytes ? read_back_of(*bytes, wanted) : message.file->read_back(wanted);
    message.key = read.key;
    // Set even when no key was found, as for a message without a Message-ID, so commit() does not
    // read the file again.
    message.keyed = true;
    if (message.record && read.digest)
        message.record->sha256 = hex(*read.digest);
}

void MessageOutput::counted(std::int64_t k, std::int64_t start, std::int64_t size,
                            MessageHeaders headers)
{
    if (!plan_.recorder)
        return;
    std::string named = name(k, &headers);
    DoneMessage message = done(k, std::move(named), std::nullopt, start, size, std::move(headers));
    commit(message);
}

void MessageOutput::commit(DoneMessage& message)
{
    read_back(message, std::nullopt);
    if (plan_.once && message.file) {
        if (message.key)
            if (std::optional<std::string> holder = plan_.once->holder(*message.key)) {
                // Destroyed unnamed, the file leaves nothing.
                message.file.reset();
                if (message.record) {
                    message.record->name.clear();
                    message.record->held_in = std::move(*holder);
                    plan_.recorder->record(*message.record);
                }
                // With a record, the holder's name was moved into it above, so it is taken from
                // there; *holder is used only without one.
                if (!message.labels.empty())
                    add_labels_of_copy(message.record ? message.record->held_in : *holder,
                                       message.labels);
                plan_.once->passed_over(!message.labels.empty());
                return;
            }
    }
    if (message.file && plan_.verify) {
        const MessageFile& file = *message.file;
        const Written found = message.file->commit();
        // The directory part is the shown name less the file's own: "out/1-email.eml" without the
        // 11 characters of "1-email.eml" leaves "out/".
        plan_.verify->checked(file.shown().substr(0, file.shown().size() - file.name().size()),
                              file.name(),
                              found == Written::kept          ? Verdict::whole
                                  : found == Written::missing ? Verdict::missing
                                                              : Verdict::differs);
        written_.fetch_add(1, std::memory_order_release);
        return;
    }
    if (message.file) {
        // If this throws, nothing below runs: the file is not counted, recorded or kept as the
        // holder of its key.
        message.file->commit();
        written_.fetch_add(1, std::memory_order_release);
    }
    if (message.record)
        plan_.recorder->record(*message.record);
    if (message.file && !message.labels.empty())
        message.file->add_labels(message.labels);
    // Comes last, so a later copy is pointed only to a file that already has its name and its
    // labels.
    if (message.file && message.key)
        plan_.once->keep(*message.key, message.file->shown());
}

} // namespace sifterly
