#include "one_pass/mailboxes.h"

#include "base/handoff.h"
#include "decode/zip_directory.h"
#include "files/file_error.h"
#include "files/message_files.h"
#include "files/paths.h"
#include "files/system_calls.h"
#include "headers/headers.h"
#include "headers/names.h"

#include <limits>
#include <thread>

namespace sifterly {

namespace {

// How many other members of an archive are named.
constexpr std::size_t others_named = 10;

// Runs `work`, which reads from `reader`, on a thread of its own while this
// one answers stop requests: a stop ends a read that waits for a stream.
template <typename Work>
auto answering(StreamReader& reader, SplitProgress& progress, Work work) -> decltype(work())
{
    Handoff handoff;
    bool done = false;
    std::exception_ptr failure;
    std::optional<decltype(work())> result;
    std::jthread thread([&](std::stop_token stop) {
        const std::stop_callback cancel(stop, [&] { reader.cancel(); });
        try {
            result.emplace(work());
        } catch (...) {
            failure = std::current_exception();
        }
        handoff.change([&] { done = true; });
    });
    {
        Handoff::Lock lock = handoff.lock();
        handoff.wait_answering(
            lock, [&] { return done; },
            [&] {
                if (progress.stop_requested())
                    throw Stopped(0, 0);
            });
    }
    // Joined without a stop request, which would cancel the reader.
    thread.join();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

// The folder of a later mailbox of an archive: its path made safe, one
// folder in another, and apart from every other mailbox's, from the files
// beside it and from the label folders, also on a file system that ignores
// case and how characters are composed.
std::string folder_of(const std::string& path, const NameTemplate& names,
                      std::set<std::string>& used)
{
    std::string folder;
    for (const std::string& part : label_folders(path)) {
        const bool top = folder.empty();
        folder.append(top ? "" : "/").append(folder_part(part, top, names));
    }
    return name_apart(folder.empty() ? "mailbox" : folder, used);
}

// Whether `mailbox` is a zip file whose end record ends it, with nothing
// before the archive: then read by its central directory.
bool zip_file_whole(const Mailbox& mailbox)
{
    if (mailbox.is_stream() || mailbox.compression() != Compression::zip)
        return false;
    const std::int64_t size = mailbox.opened().size;
    std::string tail(static_cast<std::size_t>(std::min<std::int64_t>(size, ZipTailLength)), '\0');
    const ssize_t got
        = pread_fully(mailbox.fd(), tail.data(), tail.size(),
                      static_cast<off_t>(size - static_cast<std::int64_t>(tail.size())));
    if (got < 0)
        throw FileError("cannot read", mailbox.name(), errno);
    tail.resize(static_cast<std::size_t>(got));
    return zip_directory_in_tail(tail, static_cast<std::uint64_t>(size)).has_value();
}

// The archive that `reader` begins with, if any. A mailbox shows what it is
// in its first line, which a slow stream sends without waiting for more: a
// tar's first header (whose name may begin "From ") has no line end in the
// name that fills its first 100 bytes.
std::optional<ArchiveFormat> archive_at_start(StreamReader& reader, bool zip_as_data)
{
    if (reader.peek(5) == "From ")
        for (std::size_t n = 8; n <= 128; n *= 2) {
            const std::string_view head = reader.peek(n);
            if (head.substr(0, 100).find('\n') != std::string_view::npos || head.size() < n)
                return std::nullopt;
        }
    return archive_of(reader.peek(ArchiveHeadLength), zip_as_data);
}

} // namespace

MailboxFacts read_mailboxes(const Mailbox& mailbox, std::optional<Format> told,
                            const NameTemplate& names, SplitProgress& progress,
                            const EachMailbox& each)
{
    StreamReader reader(mailbox);
    const bool zip_as_data = mailbox.decoding().compression == Compression::none;
    // A 7z file is read where its headers stand, at its end; from a pipe it
    // is not read at all (the reader says so).
    const bool sevenzip = !mailbox.is_stream() && !mailbox.decoding().compression
        && mailbox.compression() == Compression::sevenzip;
    // A tar's first header may name a member "From ...": the archive is
    // looked for first.
    const std::optional<ArchiveFormat> format = sevenzip
        ? ArchiveFormat::sevenzip
        : answering(reader, progress, [&] { return archive_at_start(reader, zip_as_data); });
    if (!format)
        return each(OnePassInput{mailbox, reader, mailbox.name()}, nullptr).facts;
    MailboxFacts facts;
    facts.archive.emplace();
    ArchiveFacts& found = *facts.archive;
    const bool by_position = sevenzip || (*format == ArchiveFormat::zip && zip_file_whole(mailbox));
    ArchiveReader archive(reader, *format, mailbox.name(), by_position ? &mailbox : nullptr);
    std::set<std::string> folders;
    for (;;) {
        MemberSource source(archive);
        std::optional<std::string> unread;
        const std::optional<ArchiveReader::Member> member
            = answering(reader, progress, [&]() -> std::optional<ArchiveReader::Member> {
                  std::optional<ArchiveReader::Member> next = archive.next();
                  if (!next || !next->regular)
                      return next;
                  if (next->encrypted) {
                      unread = "it is encrypted";
                  } else if (!is_mailbox([&](std::size_t n) { return source.peek(n); }, told)) {
                      // A member whose first bytes are damaged is no
                      // mailbox that could be told.
                      try {
                          source.rethrow_failure();
                      } catch (const UnreadableMember& unreadable) {
                          unread = unreadable.reason;
                      }
                      next->regular = false;
                  }
                  return next;
              });
        if (!member)
            return facts;
        if (unread) {
            found.unread.push_back({member->path, *unread});
            continue;
        }
        if (!member->regular) {
            if (!member->folder) {
                ++found.other_count;
                if (found.others.size() < others_named)
                    found.others.push_back(member->path);
            }
            continue;
        }
        ArchivedMailbox& box = found.mailboxes.emplace_back();
        box.path = member->path;
        if (found.mailboxes.size() > 1)
            box.folder = folder_of(member->path, names, folders);
        const std::string name = mailbox.name() + ": " + member->path;
        MailboxRead one = each(OnePassInput{mailbox, source, name}, &box);
        box.messages = one.facts.messages;
        facts.add_member(one.facts, found.mailboxes.size() == 1);
        if (!one.go_on)
            return facts;
        // The thread that read the member may have been told to stop as it
        // ended.
        reader.resume();
    }
}

std::string prefix_of(const std::string& prefix, const ArchivedMailbox& box, bool make)
{
    if (box.folder.empty())
        return prefix;
    const auto [directory, names] = split_at_last_delimiter(prefix);
    if (!make)
        return with_trailing_delimiter(directory) + box.folder + "/" + names;
    ensure_directory(directory);
    std::vector<std::string> parts;
    for (std::size_t from = 0; from <= box.folder.size();) {
        const std::size_t slash = std::min(box.folder.find('/', from), box.folder.size());
        parts.push_back(box.folder.substr(from, slash - from));
        from = slash + 1;
    }
    make_folders(directory, parts);
    return with_trailing_delimiter(directory) + box.folder + "/" + names;
}

void MailboxesProgress::found(std::int32_t count)
{
    whole_.found(static_cast<std::int32_t>(
        std::min<std::int64_t>(found_ + count, std::numeric_limits<std::int32_t>::max())));
}

void FolderRecorder::record(const MessageRecord& message) noexcept
{
    MessageRecord named = message;
    // A message not written again has no file of its own.
    if (!message.name.empty() && !folder_.empty())
        named.name = folder_ + "/" + message.name;
    if (named.mailbox.empty())
        named.mailbox = mailbox_;
    whole_.record(named);
}

} // namespace sifterly
