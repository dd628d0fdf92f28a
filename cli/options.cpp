#include "options.h"

#include <algorithm>
#include <array>
#include <getopt.h>
#include <string>
#include <vector>

namespace sifterly::cli {

namespace {

constexpr int format_option = 256;
constexpr int sync_option = 257;

// The order of the arguments stays (a leading "-"): an operand comes back as
// option 1, so the element that each call looked at is known for the error
// messages. A leading ":" reports a missing value apart from an unknown option.
constexpr const char* short_options = "-:cqhV";
constexpr std::array long_options{
    option{"count", no_argument, nullptr, 'c'},
    option{"quiet", no_argument, nullptr, 'q'},
    option{"sync", no_argument, nullptr, sync_option},
    option{"format", required_argument, nullptr, format_option},
    option{"help", no_argument, nullptr, 'h'},
    option{"version", no_argument, nullptr, 'V'},
    option{nullptr, 0, nullptr, 0},
};

std::string quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// The error for the option that `element` holds: the element itself for a
// long option or a lone letter, the letter and its element in a group.
UsageError unknown_option(std::string_view element, int letter)
{
    if (element.starts_with("--") || element.size() == 2 || letter == 0)
        return UsageError("unknown option " + quoted(element));
    return UsageError("unknown option " + quoted(std::string{'-', static_cast<char>(letter)})
                      + " in " + quoted(element));
}

} // namespace

Options parse_arguments(std::span<const std::string_view> arguments)
{
    std::vector<std::string> texts{std::string(program_name)};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(texts.size());

    Options options;
    std::vector<std::string_view> operands;
    // getopt_long keeps its place in globals: start afresh, and print nothing.
    optind = 0;
    opterr = 0;
    for (;;) {
        const int element = std::max(optind, 1);
        const int option
            = getopt_long(argc, argv.data(), short_options, long_options.data(), nullptr);
        if (option == -1)
            break;
        switch (option) {
        case 1:
            operands.push_back(arguments[static_cast<std::size_t>(element - 1)]);
            break;
        case 'c':
            options.count_only = true;
            break;
        case 'q':
            options.quiet = true;
            break;
        case sync_option:
            options.sync = true;
            break;
        case format_option: {
            const std::optional<Format> format = format_named(optarg);
            if (!format)
                throw UsageError("unknown format " + quoted(optarg)
                                 + ": use marker, mbox or mboxrd");
            options.format = format;
            break;
        }
        case 'h':
            options.action = Options::Action::help;
            return options;
        case 'V':
            options.action = Options::Action::version;
            return options;
        case ':':
            throw UsageError("option " + quoted(texts[static_cast<std::size_t>(element)])
                             + " needs a value");
        default:
            throw unknown_option(texts[static_cast<std::size_t>(element)], optopt);
        }
    }
    // Everything after "--" is an operand.
    for (int i = optind; i < argc; ++i)
        operands.push_back(arguments[static_cast<std::size_t>(i - 1)]);
    if (operands.empty())
        throw UsageError("no MAILBOX given");
    if (operands.size() > 2)
        throw UsageError("too many arguments, starting at \"" + std::string(operands[2]) + "\"");
    // An empty name would otherwise become the root directory once a "/" is added.
    if (operands[0].empty())
        throw UsageError("MAILBOX is an empty name");
    if (operands.size() == 2 && operands[1].empty())
        throw UsageError("TARGET_DIR is an empty name");
    if (options.count_only && operands.size() == 2)
        throw UsageError("--count writes nothing, so it takes no TARGET_DIR");
    if (options.count_only && options.sync)
        throw UsageError("--count writes nothing, so there is nothing to --sync");
    if (!options.count_only && operands.size() == 1 && operands[0] == standard_input)
        throw UsageError("standard input (\"-\") has no directory beside it: give a TARGET_DIR");

    options.mailbox = operands[0];
    if (operands.size() == 2)
        options.target = std::string(operands[1]);
    return options;
}

std::string_view usage_text()
{
    return R"(Usage: sifterly-split [-q] [--sync] [--format=FORMAT] MAILBOX [TARGET_DIR]
       sifterly-split -c [-q] [--format=FORMAT] MAILBOX
Split a mailbox into one file per message. Every message begins with the bytes
"From Windows"; message k is written unchanged to TARGET_DIR/k-email.eml.
An ordinary mbox (its first line that is not blank is a From_ line) is split
at its From_ lines: "From ", a sender and a date such as
"Mon Jan  1 00:00:00 2024", wherever they stand. Each file holds its message
without the From_ line and without the empty line before the next one.

  MAILBOX      a file, a pipe or "-" for standard input; a gzip, bzip2, xz or
               zstd mailbox is decompressed on the way (told by its content)
  TARGET_DIR   where the messages go, created when missing (one level only);
               default: MAILBOX.extracted/ beside the mailbox (required for "-")
  -c, --count    only print the number of messages; write nothing
  -q, --quiet    show no progress line on the terminal
  --sync         flush the message files to disk before reporting success
  --format=FORMAT  read the mailbox as FORMAT, not as its first line tells:
                 marker, mbox, or mboxrd (mbox with ">From " unquoted; what
                 git format-patch --pretty=mboxrd writes)
  -h, --help     show this help and exit
  -V, --version  show the version and exit
  --             end of options, for a MAILBOX that begins with "-"

Exit status: 0 written or counted, 1 no message found, 2 usage error,
3 a file error, 128 + N stopped by signal N (Ctrl-C: 130).
)";
}

} // namespace sifterly::cli
