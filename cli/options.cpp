/*
 * Turns the command line into an Options value, or throws a UsageError whose text names the
 * problem. parse_arguments lets getopt_long walk over copies of the arguments; take_option stores
 * each option as it comes and checks its value alone, while operands are gathered in a list. Only
 * when the arguments are used up does take_operands check what options and operands mean together,
 * since an option may follow the operand it changes. The other helpers word the errors, reading
 * names from the same long_options table that getopt_long uses.
 */
#include "options.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <getopt.h>
#include <string>
#include <vector>

namespace sifterly::cli {

namespace {

// Options without a short letter get codes from 256 up, above any character, so they cannot
// collide with a letter, with the 1 that marks an operand, or with the ':' and '?' that report
// errors. Each code must stay unique, because take_option and long_name tell the options apart by
// it alone.
constexpr int format_option = 256;
constexpr int sync_option = 257;
constexpr int compression_option = 258;
constexpr int memory_option = 259;
constexpr int index_option = 260;
constexpr int times_option = 261;
constexpr int name_option = 262;
constexpr int messages_option = 263;
constexpr int since_option = 264;
constexpr int until_option = 265;
constexpr int from_option = 266;
constexpr int subject_option = 267;
constexpr int labels_option = 268;
constexpr int once_option = 269;
constexpr int verify_option = 270;
constexpr int bag_option = 271;
constexpr int organization_option = 272;

// The order of the arguments stays (a leading "-"): an operand comes back as
// option 1, so the element that each call looked at is known for the error
// messages. A leading ":" reports a missing value apart from an unknown option.
constexpr const char* short_options = "-:cqhVt:";
// An option with a short letter carries that letter as its value, so both spellings reach the same
// case in take_option. The last entry, all null, is what ends the table for getopt_long; the loops
// below run over it too and therefore test the name first. The order shows in the list of an
// ambiguous abbreviation.
constexpr std::array long_options{
    option{"count", no_argument, nullptr, 'c'},
    option{"quiet", no_argument, nullptr, 'q'},
    option{"target-directory", required_argument, nullptr, 't'},
    option{"sync", no_argument, nullptr, sync_option},
    option{"format", required_argument, nullptr, format_option},
    option{"compression", required_argument, nullptr, compression_option},
    option{"memory", required_argument, nullptr, memory_option},
    option{"index", required_argument, nullptr, index_option},
    option{"times", no_argument, nullptr, times_option},
    option{"labels", no_argument, nullptr, labels_option},
    option{"once", no_argument, nullptr, once_option},
    option{"verify", no_argument, nullptr, verify_option},
    option{"bag", no_argument, nullptr, bag_option},
    option{"source-organization", required_argument, nullptr, organization_option},
    option{"name", required_argument, nullptr, name_option},
    option{"messages", required_argument, nullptr, messages_option},
    option{"since", required_argument, nullptr, since_option},
    option{"until", required_argument, nullptr, until_option},
    option{"from", required_argument, nullptr, from_option},
    option{"subject", required_argument, nullptr, subject_option},
    option{"help", no_argument, nullptr, 'h'},
    option{"version", no_argument, nullptr, 'V'},
    option{nullptr, 0, nullptr, 0},
};

// This has the same signature as the quoted that note_words.h declares in the enclosing namespace.
// Including that header here would make the calls ambiguous.
std::string quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// A value as an error line shows it: a long one cut, at a character's
// boundary, with "..." after it.
std::string shortened(std::string_view text)
{
    // The limit counts bytes, not characters, and leaves out the three dots, so a result can be 63
    // bytes long.
    constexpr std::size_t most = 60;
    if (text.size() <= most)
        return std::string(text);
    std::size_t length = most;
    // In UTF-8 a byte of the form 10xxxxxx continues a character. The cut moves back while the
    // first byte left out is such a byte: for a character at bytes 59 and 60, the length goes from
    // 60 to 59 and the whole character is dropped. Reading text[length] is within bounds because
    // the text is longer than the limit.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xc0) == 0x80)
        --length;
    return std::string(text.substr(0, length)) + "...";
}

// The error for the option that `element` holds: the element itself for a
// long option or a lone letter, the letter and its element in a group.
UsageError unknown_option(std::string_view element, int letter)
{
    // getopt_long leaves the letter 0 when an unknown long option was given, so there is no letter
    // to tell. For a group such as "-qx" the letter matters: the error reads `unknown option "-x"
    // in "-qx"`.
    if (element.starts_with("--") || element.size() == 2 || letter == 0)
        return UsageError("unknown option " + quoted(element));
    return UsageError("unknown option " + quoted(std::string{'-', static_cast<char>(letter)})
                      + " in " + quoted(element));
}

// A size such as 512M, 2GiB or 1048576: bytes, or KiB, MiB, GiB, TiB.
std::optional<std::uint64_t> size_named(std::string_view text)
{
    std::uint64_t value = 0;
    // from_chars takes digits only for an unsigned value, so a sign or a leading space is refused,
    // and a number beyond 64 bits comes back as an error. Zero is refused as well. `end` points at
    // the first character after the digits, where the unit begins.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data() || value == 0)
        return std::nullopt;
    std::string unit(end, text.data() + text.size());
    for (char& c : unit)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // "MiB" and "MB" are both brought down to "M", so either one counts in powers of 1024. A lone
    // "B" is left as it is and then fails the search for a unit.
    if (unit.ends_with("IB"))
        unit.resize(unit.size() - 2);
    else if (unit.size() == 2 && unit.back() == 'B')
        unit.pop_back();
    const std::string_view units = "KMGT";
    int shift = 0;
    if (!unit.empty()) {
        const std::size_t at = units.find(unit);
        // The length is tested too, because find looks for a substring: "KM" would be found at
        // position 0 and taken for K.
        if (unit.size() != 1 || at == std::string_view::npos)
            return std::nullopt;
        // The position in "KMGT" gives the power of 1024: M is at 1, so the shift is 20 and 512M
        // becomes 536870912.
        shift = 10 * static_cast<int>(at + 1);
    }
    // Tested before the shift, which would silently drop high bits. With T the shift is 40, so
    // 16777215T is the largest value that passes.
    if (value > (UINT64_MAX >> shift))
        return std::nullopt;
    return value << shift;
}

// The long option whose value is `val`.
std::string_view long_name(int val)
{
    // The result is empty for a value that no entry has, which option_error uses as a test. The
    // name points into the table, so it stays valid.
    for (const option& o : long_options)
        if (o.name && o.val == val)
            return o.name;
    return {};
}

// The long options that `given` ("--co" or "--co=x") abbreviates, when
// more than one: "--count, --compression".
std::string options_starting(std::string_view given)
{
    if (!given.starts_with("--"))
        return {};
    // The name runs from after the dashes to the "=", so "--co=x" gives "co". Without an "=", find
    // returns npos; npos less 2 is still far beyond the end, and substr stops at the end of the
    // text.
    const std::string_view start = given.substr(2, given.find('=') - 2);
    std::string names;
    int count = 0;
    for (const option& o : long_options) {
        if (o.name && std::string_view(o.name).starts_with(start)) {
            names += (count++ > 0 ? ", --" : "--") + std::string(o.name);
        }
    }
    // One match is no ambiguity, so it gives an empty string just as no match does, and the caller
    // goes on to its next explanation.
    return count > 1 ? names : std::string();
}

// Takes an option that getopt_long returned, with its value.
void take_option(int option, const char* value, Options& options)
{
    // The value is null for an option that takes none, so only the cases of options declared with
    // required_argument may read it. The text belongs to parse_arguments and is gone when that
    // returns: whatever is kept must be copied, as the std::string members do.
    switch (option) {
    case 'c':
        options.count_only = true;
        break;
    case 'q':
        options.quiet = true;
        break;
    case 't':
        if (*value == '\0')
            throw UsageError("--target-directory is an empty name");
        options.target = std::string(value);
        options.target_directory = true;
        break;
    case sync_option:
        options.sync = true;
        break;
    case times_option:
        options.times = true;
        break;
    case labels_option:
        options.labels = true;
        break;
    case once_option:
        options.once = true;
        break;
    case verify_option:
        options.verify = true;
        break;
    case bag_option:
        options.bag = true;
        break;
    case organization_option:
        options.organization = value;
        break;
    case format_option:
        // An absent format already means that the mailbox's first line decides. An unknown name
        // must therefore throw, or a misspelt format would quietly turn into detection.
        options.format = format_named(value);
        if (!options.format)
            throw UsageError("unknown format " + quoted(value) + ": use marker, mbox or mboxrd");
        break;
    case compression_option:
        // "auto" is handled before the lookup, since an absent result there counts as an unknown
        // name. Resetting also undoes an earlier --compression on the same command line, so the
        // last one given holds.
        if (std::string_view(value) == "auto") {
            options.decoding.compression.reset();
            break;
        }
        options.decoding.compression = compression_named(value);
        if (!options.decoding.compression)
            throw UsageError("unknown compression " + quoted(value)
                             + ": use auto, none, gzip, bzip2, xz or zstd");
        break;
    case memory_option: {
        const std::optional<std::uint64_t> size = size_named(value);
        if (!size)
            throw UsageError("invalid size " + quoted(value)
                             + " for --memory: use a number of bytes, or of KiB, MiB or GiB "
                               "(512M, 2G)");
        options.decoding.memory_limit = *size;
        break;
    }
    case index_option:
        if (*value == '\0')
            throw UsageError("--index needs a file name, or \"-\" for standard output");
        options.index = std::string(value);
        break;
    case name_option:
        // The template is parsed here, so a bad one is a usage error before any mailbox is opened.
        // The value is shortened for the message, as a template can be long.
        try {
            options.names = NameTemplate(value);
        } catch (const BadNameTemplate& error) {
            throw UsageError("invalid --name " + quoted(shortened(value)) + ": " + error.what());
        }
        break;
    case messages_option:
    case since_option:
    case until_option:
        // The three options share one handler because their parsers report through BadSelection,
        // and long_name puts the right option into the message. The flag given to date_given tells
        // which end of the range is asked for: `since` is the first moment that counts, `before`
        // the first that no longer does.
        try {
            if (option == messages_option)
                options.selection.set_numbers(message_list(value));
            else if (option == since_option)
                options.selection.since = date_given(value, false);
            else
                options.selection.before = date_given(value, true);
        } catch (const BadSelection& error) {
            throw UsageError("invalid --" + std::string(long_name(option)) + ": " + error.what());
        }
        break;
    case from_option:
    case subject_option:
        if (*value == '\0')
            throw UsageError("--" + std::string(long_name(option))
                             + " needs a text that the field holds");
        if (option == from_option)
            options.selection.set_from(value);
        else
            options.selection.set_subject(value);
        break;
    }
}

// The error for an option that getopt_long could not take: `given` is the
// argument it was in, `letter` what getopt tells in optopt.
UsageError option_error(std::string_view given, int letter)
{
    // A value given to a long option that takes none.
    if (given.starts_with("--") && given.find('=') != std::string_view::npos
        && !long_name(letter).empty())
        return UsageError("option " + quoted("--" + std::string(long_name(letter)))
                          + " takes no value");
    // Only a long option can have a list here, as options_starting gives nothing for a text
    // without "--". It is asked before the fallback, so "--co" is explained with "--count,
    // --compression" and not called unknown.
    if (const std::string names = options_starting(given); !names.empty())
        return UsageError("option " + quoted(given) + " is ambiguous: " + names);
    return unknown_option(given, letter);
}

// Checks what the operands and options say together, and takes the operands.
void take_operands(const std::vector<std::string_view>& operands, Options& options)
{
    if (operands.empty())
        throw UsageError("no MAILBOX given");
    // What decides is -t and not the number of operands: with it even a single MAILBOX is one of
    // several, and no operand is ever taken as the target.
    const bool several = options.target_directory;
    // This stands before the general limit on operands, so `-c a.mbox out` gets the reason that
    // fits it. With three or more operands the next check speaks instead.
    if (options.count_only && !several && operands.size() == 2)
        throw UsageError("--count writes nothing, so it takes no TARGET_DIR");
    if (!several && operands.size() > 2)
        throw UsageError("too many arguments, starting at \"" + std::string(operands[2])
                         + "\": to split several mailboxes, use -t DIR MAILBOX...");
    // An empty name would otherwise become the root directory once a "/" is added.
    for (std::size_t k = 0; k < operands.size(); ++k)
        if (operands[k].empty())
            throw UsageError(k == 1 && !several ? "TARGET_DIR is an empty name"
                                                : "MAILBOX is an empty name");
    // From here on --count is held against each option that only makes sense when files are
    // written, each with its own wording. --index is not among them, as an index can be made from
    // a count.
    if (options.count_only && options.target_directory)
        throw UsageError("--count writes nothing, so it takes no --target-directory");
    if (options.count_only && options.sync)
        throw UsageError("--count writes nothing, so there is nothing to --sync");
    if (options.count_only && options.times)
        throw UsageError("--count writes nothing, so there are no --times to set");
    if (options.count_only && options.labels)
        throw UsageError("--count writes nothing, so there are no --labels folders to make");
    if (options.count_only && options.once)
        throw UsageError("--count writes nothing, so there is nothing to write --once");
    if (options.count_only && options.bag)
        throw UsageError("--count writes nothing, so it makes no --bag");
    // An empty --source-organization cannot be told from one not given, so it passes here without
    // --bag.
    if (!options.organization.empty() && !options.bag)
        throw UsageError("--source-organization is written into a bag's bag-info.txt: give --bag");
    // Reached with --count only when none of the checks above has thrown, so this pair needs its
    // own message.
    if (options.verify) {
        if (options.count_only)
            throw UsageError("--count and --verify cannot be given together");
        // What they add besides the files is not checked, but in a bag's
        // manifest.
        for (const auto& [given, name] :
             {std::pair{options.index.has_value() && !options.bag, "--index"},
              std::pair{options.labels && !options.bag, "--labels"},
              std::pair{options.once, "--once"}})
            if (given)
                throw UsageError(std::string("--verify checks the message files only: leave out ")
                                 + name);
    }
    // Both bounds must be given for this test. `before` is itself outside the range, so equal
    // bounds leave no moment between them and are refused too.
    if (options.selection.since && options.selection.before
        && *options.selection.since >= *options.selection.before)
        throw UsageError("--since is after --until: no message can lie between them");
    // Without -t only the first operand is a mailbox; a second one is the target and must not be
    // searched for "-" or listed among the mailboxes below.
    const std::size_t mailboxes = several ? operands.size() : 1;
    if ((options.target_directory || mailboxes > 1)
        && std::find(operands.begin(), operands.begin() + static_cast<std::ptrdiff_t>(mailboxes),
                     standard_input)
            != operands.begin() + static_cast<std::ptrdiff_t>(mailboxes))
        throw UsageError("standard input (\"-\") is split alone, not with -t or other "
                         "mailboxes: give \"- TARGET_DIR\"");
    // The default target lies beside the mailbox, and a stream has no such place. A count needs no
    // target, so `-c -` is accepted, while --verify with "-" still needs one.
    if (!options.count_only && operands.size() == 1 && !options.target_directory
        && operands[0] == standard_input)
        throw UsageError("standard input (\"-\") has no directory beside it: give a TARGET_DIR");
    // Nothing is stored until every check has passed. The first operand exists because an empty
    // list threw at the top, and the assignments copy the views into strings that Options owns.
    options.mailbox = operands[0];
    options.mailboxes.assign(operands.begin(),
                             operands.begin() + static_cast<std::ptrdiff_t>(mailboxes));
    // With a single operand and no -t the target stays absent, which asks for the directory
    // proposed beside the mailbox.
    if (!several && operands.size() == 2)
        options.target = std::string(operands[1]);
}

} // namespace

// getopt_long works on global variables, so two calls must not run at the same time. Calls one
// after another are independent, as each starts the scan over.
Options parse_arguments(std::span<const std::string_view> arguments)
{
    // getopt_long wants writable, null-terminated strings, which the views do not promise, so they
    // are copied. The program name fills element 0, which getopt_long skips; element i is
    // therefore arguments[i - 1] wherever operands are picked up below.
    std::vector<std::string> texts{std::string(program_name)};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers are taken only once `texts` is complete. Adding a string later could move the
    // others and leave these pointers dangling.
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
        // Read before the call, because getopt_long moves optind on. It is 0 on the first round,
        // when the element looked at is number 1. Within a group such as "-qx" optind stays until
        // the last letter, so an error for x still names the whole group.
        const int element = std::max(optind, 1);
        const int option
            = getopt_long(argc, argv.data(), short_options, long_options.data(), nullptr);
        switch (option) {
        case -1:
            // Everything after "--" is an operand.
            for (int i = optind; i < argc; ++i)
                operands.push_back(arguments[static_cast<std::size_t>(i - 1)]);
            // getopt_long also returns -1 when the arguments simply run out; then the loop above
            // adds nothing. This is the one place where the checks across options run.
            take_operands(operands, options);
            return options;
        case 1:
            operands.push_back(arguments[static_cast<std::size_t>(element - 1)]);
            break;
        case 'h':
            // Help and version return at once, without take_operands, so `--help` alone does not
            // complain about a missing MAILBOX. An error in an argument before them has already
            // been thrown, and those after them are not looked at.
            options.action = Options::Action::help;
            return options;
        case 'V':
            options.action = Options::Action::version;
            return options;
        case ':':
            throw UsageError("option " + quoted(texts[static_cast<std::size_t>(element)])
                             + " needs a value");
        case '?':
            throw option_error(texts[static_cast<std::size_t>(element)], optopt);
        default:
            take_option(option, optarg, options);
        }
    }
}

std::string_view usage_text()
{
    // The view points at a string literal, so it stays valid for the whole run. The text is kept
    // by hand: an option added to long_options or take_option appears here only when written in.
    // It must not contain a closing parenthesis followed directly by a double quote, which would
    // end the raw string.
    return R"(Usage: sifterly-split [OPTION]... MAILBOX [TARGET_DIR]
       sifterly-split [OPTION]... -t TARGET_DIR MAILBOX...
       sifterly-split -c [OPTION]... MAILBOX
Split a mailbox into one file per message. Every message begins with the bytes
"From Windows"; message k is written unchanged to TARGET_DIR/k-email.eml.
An ordinary mbox (its first From_ line comes before any marker) is split at
its From_ lines: "From ", a sender and a date such as
"Mon Jan  1 00:00:00 2024", wherever they stand; one whose From lines have no
date, at each "From " line after an empty line. Each file holds its message
without the From_ line and without the empty line before the next one.

  MAILBOX      a file, a pipe or "-" for standard input; a gzip, bzip2, xz or
               zstd mailbox is decompressed on the way (told by its content);
               of a tar or zip archive (a 7z one from a file), each mailbox
               inside is split: the first into TARGET_DIR, each other into a
               folder of it named after its path in the archive
               a folder is walked for every mailbox, compressed mailbox and
               archive in it, each split into the folder of TARGET_DIR that
               mirrors its path (Thunderbird's NAME.sbd is the folder of
               mailbox NAME; an Apple Mail NAME.mbox is read as its mailbox)
  TARGET_DIR   where the messages go, created when missing (one level only);
               default: MAILBOX.extracted/ beside the mailbox (required for "-")
  -t, --target-directory=DIR  split every MAILBOX given, each into a folder
                 of DIR named after it
  -c, --count    only print the number of messages; write nothing
  -q, --quiet    show no progress line on the terminal
  --sync         flush the message files to disk before reporting success
  --index=FILE   write a CSV index, one row per message file: number, file,
                 offset, size, date, from, to, cc, subject, message-id,
                 labels, mailbox, held in, the SHA-256 of the file ("-":
                 standard output); with -c, of the files a split makes
  --times        give each file its message's date as modification time
  --labels       also put each file in TARGET_DIR/labels/LABEL/ for each of
                 its Gmail labels (X-Gmail-Labels; "A/B" is a folder in a
                 folder), as a second name of the same file
  --once         write each message once: one whose Message-ID and bytes
                 after its header are those of a message written before in
                 the run (in any mailbox) is not written again; the index's
                 "Held in" names the file that holds it, and with --labels
                 its labels go to that file
  --verify       write nothing: read the mailbox again and compare each
                 message with the file a split with the same options gives
                 it; each file missing or different, and (unless messages
                 are chosen) each *.eml file that is no message's, is named
                 on standard output
  --bag          make TARGET_DIR a BagIt bag (RFC 8493): the files in its
                 data/, then bagit.txt, bag-info.txt (the date, Payload-Oxum,
                 each mailbox's name, size and SHA-256) and the SHA-256
                 manifests, written once every file is; with --verify, the
                 bag's manifests are checked too
  --source-organization=TEXT  the bag's Source-Organization
  --messages=LIST  write, count or index only these messages: numbers and
                 ranges such as 1-10,25,40- (40 and every one after)
  --since=DATE   only messages whose Date is DATE or later, and with
  --until=DATE   DATE or earlier (a day or minute given counts whole):
                 YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], in UTC; a message
                 without a readable Date is left out
  --from=TEXT    only messages whose From holds TEXT, in any case
  --subject=TEXT only messages whose Subject holds TEXT, in any case;
                 each chosen message keeps its own number and name
  --name=TEMPLATE  name the files after TEMPLATE, whose fields are {n} (the
                 number, required; {n:6} pads it to 6 digits), {date}
                 (YYYY-MM-DD_HHMMSS, UTC), {subject} and {from}, which
                 stand on one side of {n}, apart from it by a non-digit;
                 default: {n}-email.eml
  --compression=C  read the mailbox as compressed with C, not as its first
                 bytes tell: auto (the default), none, gzip, bzip2, xz, zstd
  --memory=SIZE  the most memory a decoder may take (xz, zstd, bzip2), such
                 as 2G; default: a quarter of the memory, at most 1 GiB
  --format=FORMAT  read the mailbox as FORMAT, not as its first bytes tell:
                 marker, mbox, or mboxrd (mbox with ">From " unquoted; what
                 git format-patch --pretty=mboxrd writes)
  -h, --help     show this help and exit
  -V, --version  show the version and exit
  --             end of options, for a MAILBOX that begins with "-"

Exit status: 0 written, counted or verified, 1 no message found or none
chosen, 2 usage error, 3 a file error, 4 a file missing or different
(--verify), 128 + N stopped by signal N (Ctrl-C: 130).
)";
}

} // namespace sifterly::cli
