/*
 * Turns the form's calls into scans and single-range copies on the core's types. The file-name
 * overloads lead to the one that takes an open mailbox, and that one fills the shared ItemOffsets.
 * ExtractEML gets its range from the caller and does not read the table.
 */
#include "window_api.h"

#include "files/message_files.h"
#include "two_pass/scan.h"

sifterly::OffsetTable ItemOffsets;

std::int32_t aCountItems(const sifterly::Mailbox& mailbox, std::string marker,
                         sifterly::SplitProgress& progress)
{
    const sifterly::BoundaryFinder finder(marker);
    return sifterly::scan(mailbox, mailbox.identity().size, finder, progress, &ItemOffsets);
}

std::int32_t aCountItems(std::string file_name, std::string marker,
                         sifterly::SplitProgress& progress)
{
    // A marker out of range is the caller's mistake: found before the file is touched.
    sifterly::check_marker(marker);
    ItemOffsets.clear();
    const sifterly::Mailbox mailbox(std::move(file_name));
    return aCountItems(mailbox, std::move(marker), progress);
}

std::int32_t aCountItems(std::string file_name, std::string marker)
{
    sifterly::SplitProgress silent;
    return aCountItems(std::move(file_name), std::move(marker), silent);
}

void ExtractEML(std::string source, std::string target, std::string& text, std::int64_t start,
                std::int64_t end)
{
    {
        // The inner block ends the lifetimes of mailbox, copier and target directory before text
        // is cleared, so an exception in here leaves text as it was.
        const sifterly::Mailbox mailbox(std::move(source));
        const auto [directory, name] = sifterly::split_at_last_delimiter(target);
        const sifterly::TargetDirectory target_directory(directory, target);
        sifterly::RangeCopier copier(mailbox);
        target_directory.write(name, target, copier, start, end, [] { return false; });
    }
    text.clear();
}
