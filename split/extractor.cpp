/*
 * Copies one byte range of a mailbox into a single message file, with a callback that never asks
 * to give up.
 */
#include "files/message_files.h"

void ExtractEML(std::string source, std::string target, std::string& text, std::int64_t start,
                std::int64_t end)
{
    {
        const sifterly::Mailbox mailbox(std::move(source));
        const auto [directory, name] = sifterly::split_at_last_delimiter(target);
        const sifterly::TargetDirectory target_directory(directory, target);
        sifterly::RangeCopier copier(mailbox);
        target_directory.write(name, target, copier, start, end, [] { return false; });
    }
    // Not reached when the write throws, so the caller's text then stays as it was.
    text.clear();
}
