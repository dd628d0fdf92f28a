#include "split_command.h"

#include "options.h"
#include "paths.h"
#include "progress.h"
#include "split.h"

#include <cerrno>
#include <charconv>
#include <optional>
#include <sys/stat.h>

namespace sifterly::cli {

namespace {

void print_error(std::FILE* err, std::string_view message)
{
    std::fprintf(err, "%.*s: %.*s\n", static_cast<int>(program_name.size()), program_name.data(),
                 static_cast<int>(message.size()), message.data());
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

// Creating message k cuts its file to length 0 first; when that file is the
// mailbox itself (split again into its own folder), the mailbox would be lost.
void refuse_to_overwrite_mailbox(const std::string& mailbox, const std::string& prefix,
                                 std::int32_t count)
{
    const std::string name = file_name_part(mailbox);
    const std::string_view suffix = "-email.eml";
    if (!name.ends_with(suffix))
        return;
    const std::string_view number(name.data(), name.size() - suffix.size());
    std::int32_t k = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), k);
    if (error != std::errc() || end != number.data() + number.size() || k < 1 || k > count
        || number.front() == '0')
        return;

    const std::string target = prefix + name;
    struct stat source_info {};
    struct stat target_info {};
    if (::stat(mailbox.c_str(), &source_info) == 0 && ::stat(target.c_str(), &target_info) == 0
        && source_info.st_dev == target_info.st_dev && source_info.st_ino == target_info.st_ino)
        throw FileError("cannot create", target, "it is the mailbox being split");
}

int split(const Options& options, const Streams& streams)
{
    std::optional<TerminalProgress> terminal;
    if (streams.progress_wanted && !options.quiet)
        terminal.emplace(streams.err);
    ScanProgress silent;
    ScanProgress& progress = terminal ? static_cast<ScanProgress&>(*terminal) : silent;
    // Whatever follows the progress line starts on a clean line.
    const auto clear_line = [&terminal] {
        if (terminal)
            terminal->clear();
    };

    try {
        const std::int32_t count = aCountItems(options.mailbox, std::string(ItemMarker), progress);
        if (options.count_only) {
            clear_line();
            print_result(streams.out, std::to_string(count) + "\n");
            return count == 0 ? exit_nothing_found : exit_success;
        }
        if (count == 0) {
            clear_line();
            print_error(streams.err, "nothing found in \"" + options.mailbox
                                         + "\": no message begins with \"" + std::string(ItemMarker)
                                         + "\"");
            return exit_nothing_found;
        }

        const std::string target = options.target.value_or(default_target(options.mailbox));
        ensure_directory(target);
        const std::string prefix = with_trailing_delimiter(target);
        refuse_to_overwrite_mailbox(options.mailbox, prefix, count);
        Extractor extractor(options.mailbox);
        for (std::int32_t k = 1; k <= count; ++k) {
            extractor.extract(prefix + std::to_string(k) + "-email.eml", ItemOffsets[k],
                              ItemOffsets[k + 1]);
            if (terminal)
                terminal->message_written(k, count);
        }
        clear_line();
        print_result(streams.out, std::to_string(count) + (count == 1 ? " message" : " messages")
                                      + " written to " + target + "\n");
        return exit_success;
    } catch (const FileError& error) {
        clear_line();
        print_error(streams.err, error.what());
        return exit_file_error;
    }
}

} // namespace

std::string default_target(std::string_view mailbox)
{
    // A bare file name lies in the working directory; the proposal for a path
    // without a directory would put the folder at the root.
    if (mailbox.find('/') == std::string_view::npos)
        return std::string(mailbox) + ".extracted/";
    return proposed_target(mailbox);
}

void ensure_directory(const std::string& directory)
{
    // Without trailing "/"s, a regular file in the way is seen as a file
    // rather than as a missing directory.
    std::string path = directory;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();

    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return;
        throw FileError("cannot use target directory", directory, ENOTDIR);
    }
    if (::mkdir(path.c_str(), 0777) == 0)
        return;
    const int error = errno;
    // Created by someone else in the meantime: just as good.
    if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return;
    throw FileError("cannot create directory", directory, error);
}

int run_split_command(std::span<const std::string_view> arguments, const Streams& streams)
{
    Options options;
    try {
        options = parse_arguments(arguments);
    } catch (const UsageError& error) {
        print_error(streams.err, std::string(error.what()) + "; see \"" + std::string(program_name)
                                     + " --help\"");
        return exit_usage;
    }

    try {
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
    } catch (const FileError& error) {
        print_error(streams.err, error.what());
        return exit_file_error;
    }
    return split(options, streams);
}

} // namespace sifterly::cli
