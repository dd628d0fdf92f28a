/*
 * Builds a DoneMessage from a message whose bytes are known, then settles it. A writer calls done
 * first and commit later, in message order; a count does both at once through counted, without a
 * file.
 */
#include "message_output.h"

namespace sifterly {

DoneMessage MessageOutput::done(std::int64_t k, std::string name, std::optional<MessageFile> file,
                                std::int64_t start, std::int64_t size,
                                std::optional<MessageHeaders> headers) const
{
    if (file)
        if (const std::optional<std::int64_t> when = time(headers ? &*headers : nullptr))
            file->set_time(*when);
    DoneMessage message{std::move(file), std::nullopt, {}};
    // Labels are copied before the record below moves the headers away.
    if (plan_.labels && headers && message.file)
        message.labels = headers->labels;
    if (plan_.recorder)
        message.record = MessageRecord{k, std::move(name), start, size,
                                       headers ? std::move(*headers) : MessageHeaders{}};
    return message;
}

void MessageOutput::counted(std::int64_t k, std::int64_t start, std::int64_t size,
                            MessageHeaders headers)
{
    if (!plan_.recorder)
        return;
    // The name is made first, because the next call moves the headers.
    std::string named = name(k, &headers);
    DoneMessage message = done(k, std::move(named), std::nullopt, start, size, std::move(headers));
    commit(message);
}

void MessageOutput::commit(DoneMessage& message)
{
    if (message.file) {
        // A throw here leaves the function, so a file that failed is neither counted nor recorded.
        message.file->commit();
        written_.fetch_add(1, std::memory_order_release);
    }
    if (message.record)
        plan_.recorder->record(*message.record);
    if (message.file && !message.labels.empty())
        message.file->add_labels(message.labels);
}

} // namespace sifterly
