#include "one_pass/stream_split.h"

#include "files/message_output.h"
#include "files/ordered_commits.h"
#include "files/system_calls.h"
#include "one_pass/pass.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace sifterly {

namespace {

// The size of a file, -1 for a stream.
std::int64_t size_if_known(const Mailbox& mailbox)
{
    return mailbox.is_stream() ? -1 : mailbox.opened().size;
}

class CountSink {
public:
    static constexpr bool from_lines = true;
    static constexpr bool message_bytes = true;

    // Fills `table` and, for an mbox, `ends` as a scan fills ItemOffsets and
    // its ends.
    // With a recorder, each message is told to it under the name that
    // `names` gives it after `name_prefix`.
    CountSink(SplitProgress& progress, OffsetTable* table, OffsetTable* ends,
              const MessagePlan& plan, std::string name_prefix)
        : progress_(progress),
          table_(table),
          ends_(ends),
          reads_(plan.recorder != nullptr || plan.selection.reads_headers()),
          output_(plan, std::move(name_prefix))
    {
    }

    void begin(Format format, char line_end)
    {
        body_ = MessageBytes(format, line_end);
        line_end_ = line_end;
        // A marker's message ends where the next begins: the table tells.
        if (format == Format::marker && ends_) {
            ends_->clear();
            ends_ = nullptr;
        }
    }

    void boundary(const Edge& edge, std::string_view from_line)
    {
        finish_message(edge.end);
        ++found_;
        if (table_)
            table_->push_back(edge.start);
        if (reads_) {
            start_ = edge.start;
            head_.restart(from_line, line_end_);
        }
        progress_.found(static_cast<std::int32_t>(
            std::min<std::int64_t>(found_, std::numeric_limits<std::int32_t>::max())));
    }
    void bytes(const char* data, std::size_t size)
    {
        if (!reads_)
            return;
        head_.take(data, size);
        body_.feed(data, size, nothing);
    }
    void block_done(std::int64_t input_read, std::int64_t end)
    {
        end_ = end;
        progress_.reading(input_read);
    }
    void last(std::int64_t end) { finish_message(end); }

    std::int64_t found() const { return found_; }
    // How many of them are chosen.
    std::int64_t chosen() const { return chosen_; }
    // The decompressed bytes gone through so far.
    std::int64_t end() const { return end_; }

private:
    static void nothing(const char*, std::size_t) {}

    void finish_message(std::int64_t end)
    {
        if (found_ == 0)
            return;
        if (ends_)
            ends_->push_back(end);
        if (!reads_) {
            chosen_ += output_.takes_number(found_) ? 1 : 0;
            return;
        }
        const std::int64_t size = body_.finish(nothing);
        MessageHeaders headers = head_.read();
        if (!output_.takes(found_, &headers))
            return;
        ++chosen_;
        output_.counted(found_, start_, size, std::move(headers));
    }

    SplitProgress& progress_;
    OffsetTable* table_;
    OffsetTable* ends_;
    // Each message's headers and size are read: to record it, or to choose it.
    const bool reads_;
    MessageOutput output_;
    MessageBytes body_;
    HeaderBlock head_;
    char line_end_ = '\n';
    std::int64_t start_ = 0;
    std::int64_t found_ = 0;
    std::int64_t chosen_ = 0;
    std::int64_t end_ = 0;
};

class ExtractSink {
public:
    static constexpr bool from_lines = true;
    static constexpr bool message_bytes = true;

    ExtractSink(const Mailbox& mailbox, const std::string& prefix, std::int64_t total,
                const MessagePlan& plan, SplitProgress& progress)
        : mailbox_(mailbox),
          prefix_(prefix),
          total_(total),
          plan_(plan),
          progress_(progress)
    {
    }

    void begin(Format format, char line_end)
    {
        body_ = MessageBytes(format, line_end);
        line_end_ = line_end;
    }

    void boundary(const Edge& edge, std::string_view from_line)
    {
        finish_message();
        if (progress_.stop_requested())
            end_early();
        if (!target_)
            open_target();
        // None once a file could not be named.
        const std::optional<std::int64_t> k = commits_->claim();
        if (!k)
            end_early();
        found_ = *k;
        in_message_ = true;
        start_ = edge.start;
        skipping_ = !output_->takes_number(found_);
        if (skipping_) {
            commits_->hand_in(found_, DoneMessage{});
            return;
        }
        // A name made from the headers, or a choice, waits for them.
        if (output_->reads_headers())
            head_.restart(from_line, line_end_);
        else
            create_file(nullptr);
    }
    void bytes(const char* data, std::size_t size)
    {
        if (skipping_)
            return;
        if (!file_) {
            const std::size_t kept = head_.take(data, size);
            if (!head_.complete())
                return;
            create_file(&head_.kept());
            if (skipping_)
                return;
            data += kept;
            size -= kept;
        }
        write(data, size);
    }
    void block_done(std::int64_t input_read, std::int64_t)
    {
        // A stream that pauses ends a block: its messages get their names.
        if (commits_)
            commits_->flush();
        report_named();
        progress_.streamed(input_read, size_if_known(mailbox_));
    }
    void last(std::int64_t) {}

    std::int64_t found() const { return found_; }

    // The end of the mailbox ends the last message.
    std::int64_t finish()
    {
        finish_message();
        drain();
        return written_;
    }

    // The split ends before the mailbox does: the messages complete so far
    // get their names, the one begun does not. Throws the failure to name a
    // file, else Stopped.
    [[noreturn]] void end_early()
    {
        drain();
        throw Stopped(written_, total_ > 0 ? total_ : -1);
    }

    // Waits until the complete messages have their names.
    void drain()
    {
        if (!commits_)
            return;
        try {
            commits_->finish();
        } catch (...) {
            report_named();
            throw;
        }
        report_named();
    }

    std::int64_t written() const { return written_; }

    FilesFacts files_facts() const { return target_ ? target_->directory.facts() : FilesFacts{}; }

private:
    // What the file gets goes to the file.
    auto append()
    {
        return [this](const char* data, std::size_t size) { file_->append(data, size); };
    }

    // Starts the file of the message found last, with the bytes kept of it
    // so far, if any, unless its headers leave it out.
    void create_file(const std::string* kept)
    {
        if (output_->reads_headers())
            headers_ = head_.read();
        if (!output_->takes(found_, headers_ ? &*headers_ : nullptr)) {
            skipping_ = true;
            commits_->hand_in(found_, DoneMessage{});
            return;
        }
        name_ = output_->name(found_, headers_ ? &*headers_ : nullptr);
        file_.emplace(
            target_->directory.create(name_, directory_shown_ + name_, mailbox_.opened()));
        if (kept)
            write(kept->data(), kept->size());
    }

    void write(const char* data, std::size_t size)
    {
        if (size > 0)
            body_.feed(data, size, append());
    }

    void finish_message()
    {
        if (!in_message_)
            return;
        in_message_ = false;
        if (!file_ && !skipping_)
            create_file(&head_.kept());
        if (skipping_) {
            headers_.reset();
            return;
        }
        const std::int64_t size = body_.finish(append());
        std::optional<MessageFile> file = std::move(file_);
        file_.reset();
        commits_->hand_in(found_,
                          output_->done(found_, std::move(name_), std::move(file), start_, size,
                                        std::exchange(headers_, std::nullopt)));
        report_named();
    }

    void report_named()
    {
        for (const std::int64_t named = output_ ? output_->written() : 0; written_ < named;) {
            ++written_;
            progress_.written(written_, total_);
        }
    }

    void open_target()
    {
        if (!plan_.verify)
            ensure_directory(split_at_last_delimiter(prefix_).directory);
        // Nothing is known of the names to come: every message name there is checked.
        target_.emplace(open_message_directory(prefix_, mailbox_,
                                               std::numeric_limits<std::int64_t>::max(),
                                               plan_.names, plan_.verify != nullptr));
        output_.emplace(plan_, target_->name_prefix);
        // The thread that reads the mailbox does not read files again.
        output_->key_at_commit();
        directory_shown_ = prefix_.substr(0, prefix_.size() - target_->name_prefix.size());
        // Files are named on a thread of their own, while this one writes
        // the next, where there is a second processor and room for the files
        // it holds; else each as it is written.
        const std::size_t allowed = open_files_allowed();
        commits_.emplace(*output_, static_cast<std::int64_t>(allowed),
                         std::numeric_limits<std::int64_t>::max(),
                         usable_processors() > 1 && allowed >= 4);
    }

    const Mailbox& mailbox_;
    const std::string& prefix_;
    std::int64_t total_;
    const MessagePlan& plan_;
    SplitProgress& progress_;
    std::optional<MessageDirectory> target_;
    std::optional<MessageOutput> output_; // once the target is open
    std::string directory_shown_; // the prefix without the start of the names
    bool in_message_ = false;
    bool skipping_ = false; // the message is not chosen
    std::int64_t start_ = 0;
    HeaderBlock head_;
    char line_end_ = '\n';
    std::optional<MessageHeaders> headers_;
    std::string name_;
    std::optional<MessageFile> file_;
    MessageBytes body_;
    std::int64_t found_ = 0;
    std::int64_t written_ = 0; // reported
    // After the directory its thread names files in, so that it ends first.
    std::optional<OrderedCommits> commits_;
};

} // namespace

Counted stream_count(const OnePassInput& input, std::optional<Format> format,
                     SplitProgress& progress, OffsetTable* table, OffsetTable* ends,
                     const MessagePlan& plan, const std::string& name_prefix)
{
    for (OffsetTable* t : {table, ends})
        if (t) {
            t->clear();
            t->push_back(0);
        }
    const std::int64_t size = size_if_known(input.mailbox);
    progress.scan_started(size);
    CountSink sink(progress, table, ends, plan, name_prefix);
    Counted counted;
    try {
        counted.facts = pass(input.source, input.name, format, progress, sink);
    } catch (...) {
        // Whole tables, as a failed scan leaves them.
        if (table) {
            const std::int64_t end = std::max(sink.end(), table->back());
            if (ends && ends->size() < table->size())
                ends->push_back(end);
            table->push_back(end);
        }
        progress.scan_ended(size);
        throw;
    }
    counted.facts.messages = sink.found();
    counted.chosen = sink.chosen();
    if (table)
        table->push_back(sink.end());
    progress.scan_ended(size);
    return counted;
}

Extracted stream_extract(const OnePassInput& input, std::optional<Format> format,
                         const std::string& prefix, std::int64_t total, const MessagePlan& plan,
                         SplitProgress& progress)
{
    ExtractSink sink(input.mailbox, prefix, total, plan, progress);
    // What is known from the start: what was read before, and the file's size.
    progress.streamed(input.source.input_read(), size_if_known(input.mailbox));
    Extracted extracted;
    try {
        extracted.facts = pass(input.source, input.name, format, progress, sink);
    } catch (const Stopped&) {
        sink.drain();
        throw Stopped(sink.written(), total > 0 ? total : -1);
    } catch (...) {
        // The messages complete before the failure keep their names; the
        // failure that ended the split is the one reported.
        const std::exception_ptr failure = std::current_exception();
        try {
            sink.drain();
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    extracted.written = sink.finish();
    extracted.facts.messages = sink.found();
    extracted.facts.files = sink.files_facts();
    return extracted;
}

} // namespace sifterly
