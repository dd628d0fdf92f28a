#include "two_pass/extraction.h"

#include "files/ordered_commits.h"
#include "two_pass/scan.h"

#include <algorithm>
#include <optional>
#include <thread>

namespace sifterly {

// The longest message read whole where its file's key or digest is wanted:
// they are read from the bytes it is written from. A longer one is copied in
// the kernel and its file read again.
constexpr std::int64_t read_whole_most = 256 * 1024;

namespace {

class Extraction {
public:
    Extraction(const Mailbox& mailbox, const TargetDirectory& target, const std::string& prefix,
               const std::string& name_prefix, std::int64_t total, const MessageLayout& layout,
               const MessagePlan& plan, SplitProgress& progress)
        : mailbox_(mailbox),
          target_(target),
          directory_shown_(prefix.substr(0, prefix.size() - name_prefix.size())),
          total_(total),
          layout_(layout),
          output_(plan, name_prefix),
          selects_(plan.selection.selects()),
          progress_(progress),
          // The writers go no further ahead than the descriptor limit lets
          // files be held open; no message after the last one that may be
          // chosen is looked at. The writers commit themselves, one at a
          // time, while the other goes on.
          commits_(output_, static_cast<std::int64_t>(open_files_allowed()),
                   std::min(total, plan.selection.last_number()) + 1, false)
    {
    }

    // Returns the number of files written.
    std::int64_t run(int writers)
    {
        std::jthread helper;
        if (writers > 1)
            helper = std::jthread([this] {
                write_messages(false);
                helper_.change([&] { helper_done_ = true; });
            });
        const auto answer = [this] {
            report();
            check_stop();
        };
        try {
            write_messages(true);
            // The caller's thread shows progress and looks for a stop
            // request while the other writer finishes its last messages.
            if (helper.joinable()) {
                Handoff::Lock lock = helper_.lock();
                helper_.wait_answering(
                    lock, [&] { return helper_done_; }, answer);
            }
        } catch (...) {
            // An error of the caller's own (a progress hook that threw): the
            // other writer stops too, and what it wrote past the complete
            // messages goes.
            commits_.stop();
            if (helper.joinable())
                helper.join();
            throw;
        }
        if (helper.joinable())
            helper.join();
        report();
        commits_.finish();
        if (stopped_)
            throw Stopped(output_.written(), selects_ ? -1 : total_);
        return output_.written();
    }

private:
    // The writers take messages in order from the commits. The caller's
    // thread also reports progress and looks for a stop request.
    void write_messages(bool caller)
    {
        RangeCopier copier(mailbox_, layout_.kind.format, layout_.kind.line_end);
        const OrderedCommits::Meanwhile answer = [this] {
            report();
            check_stop();
        };
        for (;;) {
            if (caller)
                answer();
            const std::optional<std::int64_t> k = commits_.claim(caller ? answer : nullptr);
            if (!k)
                return;
            const GiveUp give_up = [this, caller, k] {
                if (caller)
                    check_stop();
                return commits_.beyond(*k);
            };
            try {
                // A message not chosen only takes its turn.
                if (!output_.takes_number(*k)) {
                    commits_.hand_in(*k, DoneMessage{});
                    continue;
                }
                const auto entry = static_cast<std::size_t>(*k);
                const std::int64_t start = (*layout_.starts)[entry];
                const std::int64_t end
                    = layout_.ends ? (*layout_.ends)[entry] : (*layout_.starts)[entry + 1];
                std::optional<MessageHeaders> headers;
                // A short message read whole for its headers is written from
                // what was read: a write costs less than a copy in the kernel.
                std::string_view whole;
                if (output_.reads_headers())
                    headers = headers_at(mailbox_, layout_.kind, start, end,
                                         copier.rewrites() ? nullptr : &whole);
                const MessageHeaders* read = headers ? &*headers : nullptr;
                if (!output_.takes(*k, read)) {
                    commits_.hand_in(*k, DoneMessage{});
                    continue;
                }
                // A file's key and digest are read from its bytes: a short
                // message's are read whole and written from there, a long
                // one's file is read again.
                if (output_.reads_back() && !copier.rewrites() && whole.empty()
                    && end - start <= read_whole_most)
                    whole = read_whole(start, end);
                std::string name = output_.name(*k, read);
                std::optional<MessageFile> file = target_.prepare(
                    name, directory_shown_ + name, copier, start, end, give_up, output_.time(read),
                    whole.empty() ? std::nullopt : std::optional(whole));
                if (!file) {
                    commits_.give_up(*k);
                    continue;
                }
                const std::int64_t size = file->size();
                commits_.hand_in(
                    *k,
                    output_.done(
                        *k, std::move(name), std::move(file), start, size, std::move(headers),
                        whole.empty() || copier.rewrites() ? std::nullopt : std::optional(whole)));
            } catch (...) {
                commits_.fail(*k, std::current_exception());
            }
        }
    }

    // The bytes [start, end) of the mailbox, in a buffer of the thread's own.
    std::string_view read_whole(std::int64_t start, std::int64_t end) const
    {
        thread_local std::string buffer;
        buffer.resize(static_cast<std::size_t>(end - start));
        const ssize_t got = pread_fully(mailbox_.fd(), buffer.data(), buffer.size(), start);
        if (got < 0)
            throw FileError("cannot read", mailbox_.name(), errno);
        if (static_cast<std::size_t>(got) < buffer.size())
            throw FileError("cannot read", mailbox_.name(), "it ends before the message does");
        return buffer;
    }

    // A stop keeps what is complete and gives up everything after it.
    void check_stop()
    {
        if (!progress_.stop_requested())
            return;
        stopped_ = true;
        commits_.stop();
    }

    void report()
    {
        for (const std::int64_t complete = commits_.complete(); reported_ < complete;) {
            ++reported_;
            progress_.written(reported_, total_);
        }
    }

    const Mailbox& mailbox_;
    const TargetDirectory& target_;
    // The prefix without the start of the names: the directory as shown.
    const std::string directory_shown_;
    const std::int64_t total_;
    const MessageLayout& layout_;
    MessageOutput output_;
    const bool selects_; // some messages may not be chosen
    SplitProgress& progress_;
    std::int64_t reported_ = 0; // the caller's thread only
    bool stopped_ = false; // the caller's thread only
    Handoff helper_;
    bool helper_done_ = false;
    OrderedCommits commits_;
};

} // namespace

std::int64_t extract_messages(const Mailbox& mailbox, const TargetDirectory& target,
                              const std::string& prefix, const std::string& name_prefix,
                              std::int64_t total, const MessageLayout& layout,
                              const MessagePlan& plan, int writers, SplitProgress& progress)
{
    return Extraction(mailbox, target, prefix, name_prefix, total, layout, plan, progress)
        .run(writers);
}

MessageHeaders headers_at(const Mailbox& mailbox, const MailboxKind& kind, std::int64_t start,
                          std::int64_t end, std::string_view* whole)
{
    // Most header blocks fit in the first read; a longer one is read on, up
    // to the limit. An mbox message's From_ line, which ends right before it
    // and has its date within its first FromLineWindow bytes, comes with the
    // first read.
    constexpr std::size_t first_read = 8192;
    const char line_end = kind.line_end;
    const auto before = kind.format == Format::marker
        ? std::size_t{0}
        : static_cast<std::size_t>(
            std::min<std::int64_t>(start, static_cast<std::int64_t>(FromLineWindow) + 1));
    const auto length = static_cast<std::size_t>(
        std::clamp<std::int64_t>(end - start, 0, static_cast<std::int64_t>(HeaderBlockLimit)));
    thread_local std::string buffer;
    thread_local HeaderBlock block;
    buffer.resize(before + std::min(length, first_read));
    const auto read = [&](std::size_t size, std::int64_t offset) {
        const ssize_t n = pread_fully(mailbox.fd(), buffer.data(), size, offset);
        if (n < 0)
            throw FileError("cannot read", mailbox.name(), errno);
        return static_cast<std::size_t>(n);
    };
    const std::int64_t from = start - static_cast<std::int64_t>(before);
    const std::size_t got = read(buffer.size(), from);

    std::string_view line(buffer.data(), std::min(got, before));
    if (!line.empty() && line.back() == line_end)
        line.remove_suffix(1);
    if (const std::size_t line_start = line.rfind(line_end); line_start != std::string_view::npos)
        line.remove_prefix(line_start + 1);
    else if (from > 0)
        line = {};
    else if (line.starts_with(ByteOrderMark)) // the mailbox's first line
        line.remove_prefix(ByteOrderMark.size());
    block.restart(line, line_end);
    std::size_t taken = block.take(buffer.data() + before, got - std::min(got, before));
    while (!block.complete() && taken < length) {
        buffer.resize(length - taken);
        const std::size_t n = read(buffer.size(), start + static_cast<std::int64_t>(taken));
        if (n == 0)
            break;
        taken += block.take(buffer.data(), n);
    }
    if (whole)
        *whole = block.kept().size() == static_cast<std::size_t>(end - start)
            ? std::string_view(block.kept())
            : std::string_view();
    return block.read();
}

int writers_for(std::int64_t messages, std::int64_t bytes)
{
    constexpr std::int64_t many_messages = 64;
    constexpr std::int64_t many_bytes = std::int64_t{64} << 20;
    if (messages < 2 || (messages < many_messages && bytes < many_bytes))
        return 1;
    return usable_processors() > 1 ? 2 : 1;
}

} // namespace sifterly
