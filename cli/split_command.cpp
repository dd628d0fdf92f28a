#include "split_command.h"

#include "options.h"
#include "paths.h"
#include "progress.h"
#include "signals.h"
#include "split.h"

#include <cerrno>
#include <optional>

namespace sifterly::cli {

namespace {

void print_error(std::FILE* err, std::string_view message)
{
    std::fprintf(err, "%.*s: %s\n", static_cast<int>(program_name.size()), program_name.data(),
                 printable(message).c_str());
}

// Writes the result and makes sure it arrived: a summary lost to a full disk
// must not end in a success.
void print_result(std::FILE* out, const std::string& text)
{
    errno = 0;
    std::fputs(text.c_str(), out);
    if (std::fflush(out) != 0 || std::ferror(out))
        throw FileError("cannot write", "standard output", errno != 0 ? errno : EIO);
}

std::string messages(std::int64_t n)
{
    return std::to_string(n) + (n == 1 ? " message" : " messages");
}

// What the split job reports goes to the terminal's progress line, if there
// is one; a stop signal asks it to stop.
class CommandProgress final : public SplitProgress {
public:
    explicit CommandProgress(TerminalProgress* terminal) : terminal_(terminal) {}

    void scan_started(std::int64_t size) override
    {
        if (terminal_)
            terminal_->scan_started(size);
    }
    void reading(std::int64_t offset) override
    {
        if (terminal_)
            terminal_->reading(offset);
    }
    void found(std::int32_t count) override
    {
        if (terminal_)
            terminal_->found(count);
    }
    void written(std::int64_t message, std::int64_t total) override
    {
        written_ = message;
        if (terminal_)
            terminal_->written(message, total);
    }
    void streamed(std::int64_t read, std::int64_t size) override
    {
        if (terminal_)
            terminal_->streamed(read, size);
    }
    bool stop_requested() override { return stop_signal() != 0; }

    // The messages complete on disk so far.
    std::int64_t written() const { return written_; }

    // Whatever follows the progress line starts on a clean line.
    void clear_line()
    {
        if (terminal_)
            terminal_->clear();
    }

private:
    TerminalProgress* terminal_;
    std::int64_t written_ = 0;
};

Mailbox open_mailbox(const std::string& name)
{
    if (name == standard_input)
        return Mailbox::standard_input();
    return Mailbox(name, Mailbox::Accepts::streams_too);
}

int split(const Options& options, const Streams& streams)
{
    std::optional<TerminalProgress> terminal;
    if (streams.progress_wanted && !options.quiet)
        terminal.emplace(streams.err);
    CommandProgress progress(terminal ? &*terminal : nullptr);
    std::string target;

    bool one_pass = false;

    try {
        SplitJob job(open_mailbox(options.mailbox));
        one_pass = job.one_pass();
        if (options.count_only) {
            const std::int64_t count = job.count_only(progress);
            progress.clear_line();
            print_result(streams.out, std::to_string(count) + "\n");
            return count == 0 ? exit_nothing_found : exit_success;
        }
        target = options.target.value_or(default_target(options.mailbox));
        std::int64_t count = 0;
        if (one_pass) {
            // The directory is made at the first message, so nothing found leaves none.
            count = job.split_in_one_pass(with_trailing_delimiter(target), progress);
        } else {
            count = job.count(progress);
            if (count > 0) {
                ensure_directory(target);
                job.extract(with_trailing_delimiter(target), progress);
            }
        }
        progress.clear_line();
        if (count == 0) {
            print_error(streams.err,
                        "nothing found in \"" + options.mailbox + "\": no message begins with \""
                            + std::string(ItemMarker) + "\"");
            return exit_nothing_found;
        }
        print_result(streams.out, messages(count) + " written to " + printable(target) + "\n");
        return exit_success;
    } catch (const Stopped& stopped) {
        progress.clear_line();
        const int signal = stop_signal();
        if (stopped.total() == 0)
            print_error(streams.err,
                        "stopped by " + signal_name(signal) + " while counting; nothing written");
        else if (stopped.total() < 0)
            print_error(streams.err,
                        "stopped by " + signal_name(signal) + ": " + messages(stopped.written())
                            + " written to " + target);
        else
            print_error(streams.err,
                        "stopped by " + signal_name(signal) + ": "
                            + std::to_string(stopped.written()) + " of " + messages(stopped.total())
                            + " written to " + target);
        return exit_signal_base + signal;
    } catch (const FileError& error) {
        progress.clear_line();
        // A split in one pass has written what it could; the line says so.
        if (one_pass && !options.count_only)
            print_error(streams.err,
                        std::string(error.what()) + "; " + messages(progress.written())
                            + " written to " + target);
        else
            print_error(streams.err, error.what());
        return exit_file_error;
    }
}

int run(std::span<const std::string_view> arguments, const Streams& streams)
{
    Options options;
    try {
        options = parse_arguments(arguments);
    } catch (const UsageError& error) {
        print_error(streams.err,
                    std::string(error.what()) + "; see \"" + std::string(program_name)
                        + " --help\"");
        return exit_usage;
    }

    switch (options.action) {
    case Options::Action::help:
        print_result(streams.out, std::string(usage_text()));
        return exit_success;
    case Options::Action::version:
        print_result(streams.out, std::string(program_name) + " " SIFTERLY_VERSION "\n");
        return exit_success;
    case Options::Action::split:
        break;
    }
    return split(options, streams);
}

} // namespace

int run_split_command(std::span<const std::string_view> arguments, const Streams& streams)
{
    try {
        return run(arguments, streams);
    } catch (const std::exception& error) {
        print_error(streams.err, error.what());
        return exit_file_error;
    } catch (...) {
        print_error(streams.err, "stopped by an unknown error");
        return exit_file_error;
    }
}

std::string default_target(std::string_view mailbox)
{
    // A bare file name lies in the working directory; the proposal for a path
    // without a directory would put the folder at the root.
    if (mailbox.find('/') == std::string_view::npos)
        return std::string(mailbox) + ".extracted/";
    return proposed_target(mailbox);
}

std::string printable(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // U+0080 to U+009F, the C1 controls, in UTF-8.
        if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80
            && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            shown += '?';
            ++i;
            continue;
        }
        switch (byte) {
        case '\033':
            shown += "\\e";
            break;
        case '\n':
            shown += "\\n";
            break;
        case '\r':
            shown += "\\r";
            break;
        case '\t':
            shown += "\\t";
            break;
        default:
            shown += byte < 0x20 || byte == 0x7f ? '?' : static_cast<char>(byte);
        }
    }
    return shown;
}

} // namespace sifterly::cli
