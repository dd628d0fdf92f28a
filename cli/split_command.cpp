#include "split_command.h"

#include "files/bag.h"
#include "files/index_file.h"
#include "files/paths.h"
#include "files/verification.h"
#include "job/notes.h"
#include "note_words.h"
#include "options.h"
#include "progress.h"
#include "signals.h"
#include "split.h"

#include <cerrno>
#include <ctime>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <variant>

namespace sifterly::cli {

namespace {

void print_error(std::FILE* err, std::string_view message)
{
    std::fprintf(err, "%.*s: %s\n", static_cast<int>(program_name.size()), program_name.data(),
                 shown_text(message).c_str());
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

// "N messages written to DIR", or that nothing was written.
std::string written_to(std::int64_t n, const std::string& target)
{
    if (n == 0)
        return "no messages written";
    return messages(n) + " written to " + target;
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

Mailbox open_mailbox(const Options& options)
{
    Mailbox mailbox = options.mailbox == standard_input
        ? Mailbox::standard_input()
        : Mailbox(options.mailbox, Mailbox::Accepts::streams_too);
    mailbox.decode_as(options.decoding);
    return mailbox;
}

// One run of the command: what the split job reports, where the summary
// goes, the target and the index.
class SplitRun {
public:
    SplitRun(const Options& options, const Streams& streams)
        : options_(options),
          streams_(streams),
          progress_(terminal()),
          out_(streams.out),
          verification_([this](const std::string& shown, Verdict verdict) {
              // Told on the thread that names files, as each is found.
              std::fputs((shown_text(shown)
                          + (verdict == Verdict::missing ? ": missing\n" : ": differs\n"))
                             .c_str(),
                         out_);
          })
    {
    }

    // Counts or splits; every way it can end is one exit code and a line.
    int run()
    {
        try {
            if (is_collection())
                return bagged(collection());
            if (const std::optional<int> refused = refuse_mailbox_as_target())
                return *refused;
            SplitJob job(open_mailbox(options_), options_.format);
            one_pass_ = job.one_pass();
            if (!options_.count_only)
                take_target();
            job.set_plan(plan(&job.mailbox()));
            if (options_.verify)
                return verify(job);
            return bagged(options_.count_only ? count(job) : split(job));
        } catch (const Stopped& stopped) {
            return stopped_by_signal(stopped);
        } catch (const std::bad_alloc&) {
            return failed(with_written("cannot split \"" + shown_mailbox() + "\": out of memory"));
        } catch (const std::system_error& error) {
            // A thread that could not be started, under a limit on memory.
            return failed(with_written("cannot split \"" + shown_mailbox()
                                       + "\": " + error.code().message()));
        } catch (const NotDecompressedHere& error) {
            return failed(with_written(std::string(error.what()) + ": use \""
                                       + decompress_command(error.compression(), true)
                                       + " FILE | sifterly-split - DIR\", or --compression=none "
                                         "to split it as it is"));
        } catch (const FileError& error) {
            return failed(with_written(error.what()));
        } catch (const HeaderReaderMissing& error) {
            print_error(streams_.err, error.what());
            return exit_file_error;
        }
    }

private:
    // Several mailboxes, or a folder of them.
    bool is_collection() const
    {
        // A Maildir is refused as the mailbox, as it says why.
        return options_.target_directory || options_.mailboxes.size() > 1
            || (options_.mailbox != standard_input && is_collection_folder(options_.mailbox));
    }

    // A second mailbox where the target belongs: the way to split both.
    std::optional<int> refuse_mailbox_as_target() const
    {
        struct stat info {};
        if (!options_.target || ::stat(options_.target->c_str(), &info) != 0)
            return std::nullopt;
        if (!is_mailbox_bundle(*options_.target)) {
            std::string unread;
            if (!S_ISREG(info.st_mode)
                || !mailbox_in_file(*options_.target, options_.decoding, options_.format, unread))
                return std::nullopt;
        }
        print_error(streams_.err,
                    "TARGET_DIR \"" + *options_.target
                        + "\" is a mailbox: to split several, use -t DIR "
                          "MAILBOX...; see \""
                        + std::string(program_name) + " --help\"");
        return exit_usage;
    }

    // Counts or splits each mailbox of the collection into its folder of
    // the target: the mailboxes given with -t each into one named after
    // it, those of a folder given alone into the target as they stand in it.
    int collection()
    {
        if (!options_.count_only)
            take_target();
        Collection collection(
            {.paths = options_.mailboxes,
             .mirrored = !options_.target_directory && options_.mailboxes.size() == 1,
             .target = target_,
             .told = options_.format,
             .decoding = options_.decoding,
             .names = options_.names});
        const bool target_stood = !target_.empty() && directory_exists(target_);
        CollectionRun run{.target = options_.count_only ? std::nullopt
                                                        : std::optional<std::string>(target_),
                          .format = options_.format,
                          .plan = plan(nullptr)};
        if (index_)
            run.before = [&](const Mailbox& mailbox) { index_->check_apart_from(mailbox); };
        // Told as each mailbox ends: a long run shows how far it got.
        run.done = [&](const CollectedSplit& split) {
            progress_.clear_line();
            for (const std::string& line : collected_lines(split))
                print_note(line);
        };
        if (options_.verify)
            check_target();
        else if (!options_.count_only)
            ensure_directory(target_);
        CollectionTotals totals;
        try {
            totals = split_collection(collection, run, progress_);
        } catch (...) {
            if (!target_stood && !target_.empty() && !options_.verify)
                remove_if_empty(target_);
            throw;
        }
        if (options_.verify && totals.chosen > 0) {
            progress_.clear_line();
            return verified(totals.chosen);
        }
        if (options_.sync && totals.chosen > 0)
            sync_directory(target_);
        progress_.clear_line();
        if (!finish_index())
            return exit_file_error;
        if (!options_.count_only && totals.chosen == 0 && !target_stood)
            remove_if_empty(target_);
        const std::string where = shown_text(options_.mailbox);
        if (options_.count_only)
            print_result(out_, std::to_string(totals.chosen) + "\n");
        else if (totals.chosen > 0)
            print_result(
                out_,
                (options_.selection.selects() ? std::to_string(totals.chosen) + " of " : "")
                    + messages(options_.selection.selects() ? totals.found : totals.chosen) + " in "
                    + std::to_string(totals.mailboxes)
                    + (totals.mailboxes == 1 ? " mailbox" : " mailboxes") + " written to "
                    + shown_text(target_) + "\n");
        print_notes(notes_of_collection(collection.facts()), "");
        print_once_note();
        if (totals.mailboxes == 0) {
            print_error(streams_.err,
                        "nothing found in \"" + where + "\": no file in it is a mailbox");
            return exit_nothing_found;
        }
        if (totals.found == 0) {
            print_error(streams_.err,
                        "nothing found in \"" + where + "\": no mailbox holds a message");
            return exit_nothing_found;
        }
        if (totals.chosen == 0) {
            print_error(streams_.err,
                        "none of the " + messages(totals.found) + " in \"" + where + "\" is chosen"
                            + (options_.count_only ? "" : "; nothing written"));
            return exit_nothing_found;
        }
        return exit_success;
    }

    // What one mailbox of a collection gave: where its files went, then
    // its own notes.
    std::vector<std::string> collected_lines(const CollectedSplit& split) const
    {
        const std::string done = options_.count_only ? "counted"
            : options_.verify                        ? "checked"
                                                     : "written";
        // Files were written there: the folder stands.
        const std::optional<std::string> folder = options_.count_only || split.chosen == 0
            ? std::nullopt
            : std::optional<std::string>(with_trailing_delimiter(target_) + split.folder);
        if (split.facts.messages == 0) {
            const bool told = options_.format.has_value();
            return {quoted(shown_text(split.mailbox)) + ": nothing found: "
                    + (split.facts.archive && split.facts.archive->mailboxes.empty()
                           ? std::string("no file in the archive is a mailbox")
                           : nothing_found_reason(split.facts.kind, told))};
        }
        std::vector<std::string> lines{
            phrased_notes({note::MailboxInArchive{split.mailbox, split.chosen,
                                                  folder ? std::optional<std::string>(split.folder)
                                                         : std::nullopt}},
                          {shown_text(split.mailbox), split.mailbox, target_, done})};
        const NoteWords words{shown_text(split.mailbox), split.mailbox, folder.value_or(""), done};
        for (std::string& line : phrased_notes(
                 notes_of(split.facts,
                          {.target = folder, .names = &options_.names, .labels = options_.labels}),
                 words))
            lines.push_back("  " + line);
        return lines;
    }

    TerminalProgress* terminal()
    {
        if (streams_.progress_wanted && !options_.quiet)
            terminal_.emplace(streams_.err);
        return terminal_ ? &*terminal_ : nullptr;
    }

    // The names, times and index asked for; the index is begun now, so that
    // a name it cannot take is refused before anything is written.
    MessagePlan plan(const Mailbox* mailbox)
    {
        MessagePlan plan{.names = options_.names,
                         .times = options_.times,
                         .selection = options_.selection,
                         .labels = options_.labels,
                         .once = options_.once ? &once_ : nullptr,
                         .verify = options_.verify ? &verification_ : nullptr};
        // Checked, in a bag, by its manifest only.
        if (options_.verify)
            plan.labels = false;
        if (!options_.index || options_.verify)
            return plan;
        const std::string prefix = options_.count_only ? "" : with_trailing_delimiter(target_);
        // An index that goes into the target needs the directory now.
        const std::size_t slash = options_.index->rfind('/');
        if (!options_.count_only && slash != std::string::npos
            && options_.index->substr(0, slash + 1) == prefix)
            ensure_directory(target_);
        std::fflush(streams_.out);
        const auto stop = [] { return stop_signal() != 0; };
        if (mailbox)
            index_.emplace(*options_.index, *mailbox, prefix, options_.names, fileno(streams_.out),
                           stop);
        else
            index_.emplace(*options_.index, prefix, options_.names, fileno(streams_.out), stop);
        plan.recorder = &*index_;
        // An index on standard output leaves it to the rows: the summary goes
        // to standard error instead.
        if (index_->on_standard_output())
            out_ = streams_.err;
        return plan;
    }

    int count(SplitJob& job)
    {
        const std::int64_t count = job.count_only(progress_);
        progress_.clear_line();
        if (!finish_index())
            return exit_file_error;
        print_result(out_, std::to_string(count) + "\n");
        if (job.facts().messages == 0)
            return nothing_found(job);
        if (count == 0)
            return nothing_chosen(job, false);
        print_notes(notes_of(job.facts(), {}), "counted");
        return exit_success;
    }

    int split(SplitJob& job)
    {
        // A choice that takes no message leaves no directory made for it.
        const bool target_stood = directory_exists(target_);
        std::int64_t written = 0;
        if (one_pass_) {
            // The directory is made at the first message, so nothing found leaves none.
            written = job.split_in_one_pass(with_trailing_delimiter(target_), progress_);
        } else if (job.count(progress_) > 0) {
            ensure_directory(target_);
            written = job.extract(with_trailing_delimiter(target_), progress_);
        }
        const std::int64_t found = job.facts().messages;
        if (options_.sync && written > 0)
            sync_directory(target_);
        progress_.clear_line();
        if (!finish_index())
            return exit_file_error;
        if (found == 0)
            return nothing_found(job);
        if (written == 0) {
            if (!target_stood)
                remove_if_empty(target_);
            return nothing_chosen(job, true);
        }
        const std::optional<ArchiveFacts>& archive = job.facts().archive;
        const std::size_t mailboxes = archive ? archive->mailboxes.size() : 1;
        print_result(out_,
                     (options_.selection.selects() ? std::to_string(written) + " of " : "")
                         + messages(options_.selection.selects() ? found : written)
                         + (mailboxes > 1 ? " in " + std::to_string(mailboxes) + " mailboxes" : "")
                         + " written to " + shown_text(target_) + "\n");
        print_notes(
            notes_of(job.facts(),
                     {.target = target_, .names = &options_.names, .labels = options_.labels}),
            "written");
        print_once_note();
        return exit_success;
    }

    // The target given or proposed; of a bag, its data/ folder, where no
    // tag file claims a bag until the files are complete.
    void take_target()
    {
        target_ = options_.target.value_or(default_target(options_.mailbox));
        if (!options_.bag)
            return;
        bag_ = target_;
        target_ = with_trailing_delimiter(bag_) + "data";
        if (options_.verify)
            return;
        ensure_directory(bag_);
        remove_bag_tags(bag_);
    }

    // Once every file of a bag is written: its tag files.
    int bagged(int code)
    {
        if (!options_.bag || code != exit_success)
            return code;
        BagInfo info{.software = std::string(program_name) + " " SIFTERLY_VERSION,
                     .organization = options_.organization,
                     .date = static_cast<std::int64_t>(std::time(nullptr))};
        for (const std::string& mailbox : options_.mailboxes) {
            struct stat file {};
            if (mailbox == standard_input)
                info.sources.push_back({.name = "standard input"});
            else if (::stat(mailbox.c_str(), &file) == 0 && S_ISREG(file.st_mode))
                info.sources.push_back(source_of_file(mailbox, mailbox));
            else
                info.sources.push_back({.name = mailbox});
        }
        const BagPayload payload = write_bag_tags(bag_, info, [] { return stop_signal() != 0; });
        print_note(shown_text(with_trailing_delimiter(bag_)) + " is a BagIt bag of "
                   + std::to_string(payload.files) + (payload.files == 1 ? " file" : " files")
                   + " (" + std::to_string(payload.bytes) + " bytes) in data/");
        return code;
    }

    // Compares each chosen message with its file; writes nothing, makes no
    // folder.
    int verify(SplitJob& job)
    {
        check_target();
        const std::string prefix = with_trailing_delimiter(target_);
        std::int64_t checked = 0;
        if (one_pass_)
            checked = job.split_in_one_pass(prefix, progress_);
        else if (job.count(progress_) > 0)
            checked = job.extract(prefix, progress_);
        progress_.clear_line();
        if (job.facts().messages == 0)
            return nothing_found(job);
        if (checked == 0)
            return nothing_chosen(job, false);
        return verified(checked);
    }

    void check_target() const
    {
        struct stat info {};
        if (::stat(target_.c_str(), &info) != 0)
            throw FileError("cannot verify in", with_trailing_delimiter(target_), errno);
        if (!S_ISDIR(info.st_mode))
            throw FileError("cannot verify in", with_trailing_delimiter(target_), ENOTDIR);
    }

    // Names the files of the folders checked that are no message's (unless
    // only some messages were chosen, whose folders hold the others' too),
    // and says how the `checked` messages' files were found.
    int verified(std::int64_t checked)
    {
        const std::string name = options_.names.name(1, nullptr);
        const std::size_t dot = name.rfind('.');
        const std::vector<std::string> others = options_.selection.selects()
            ? std::vector<std::string>()
            : verification_.others(dot == std::string::npos ? name : name.substr(dot));
        for (const std::string& other : others)
            print_result(out_, shown_text(other) + ": no message's file\n");
        print_result(out_, "");
        // A bag's manifests, checked against its files.
        std::vector<std::string> bagged;
        if (options_.bag)
            bagged = check_bag(bag_);
        for (const std::string& problem : bagged)
            print_result(out_, shown_text(problem) + "\n");
        const std::int64_t whole = verification_.whole();
        if (whole == checked && others.empty() && bagged.empty()) {
            print_result(out_, messages(whole) + " verified in " + shown_text(target_) + "\n");
            return exit_success;
        }
        std::string problems;
        const auto add = [&](std::int64_t n, const std::string& what) {
            if (n > 0)
                problems += (problems.empty() ? "" : ", ") + std::to_string(n) + " " + what;
        };
        add(verification_.missing(), "missing");
        add(verification_.differing(), "different");
        add(static_cast<std::int64_t>(others.size()),
            others.size() == 1 ? "file no message's" : "files no message's");
        add(static_cast<std::int64_t>(bagged.size()),
            bagged.size() == 1 ? "problem of the bag" : "problems of the bag");
        print_error(streams_.err,
                    "verification failed in \"" + shown_text(target_) + "\": " + problems + "; "
                        + std::to_string(whole) + " of " + messages(checked) + " verified");
        return exit_differs;
    }

    // The index is put in place however the run ends: then it lists exactly
    // the files that stay. A failure to write it is told after the run's own.
    bool finish_index()
    {
        if (!index_)
            return true;
        try {
            index_->finish(options_.sync);
            index_.reset();
            return true;
        } catch (const FileError& error) {
            index_.reset();
            print_error(streams_.err, error.what());
            return false;
        }
    }

    int nothing_found(const SplitJob& job)
    {
        const MailboxFacts& facts = job.facts();
        if (facts.archive && facts.archive->mailboxes.empty()) {
            std::string line = "nothing found in \"" + options_.mailbox
                + "\": no file in the archive is a mailbox";
            std::vector<Note> notes = notes_of_archive(*facts.archive);
            // The other members are named in the line itself.
            if (!notes.empty())
                if (const auto* others = std::get_if<note::OtherMembers>(&notes.front())) {
                    line += members_named(*others);
                    notes.erase(notes.begin());
                }
            print_error(streams_.err, line);
            print_notes(notes, "counted");
            return exit_nothing_found;
        }
        const bool told = options_.format.has_value();
        std::string line = "nothing found in \"" + options_.mailbox
            + "\": " + nothing_found_reason(facts.kind, told);
        switch (other_reading(facts.kind, told, facts.head_compression != Compression::none)) {
        case OtherReading::mbox:
            line += told ? ": it reads as an mbox: --format=mbox splits it"
                         : ": --format=mbox splits it at them";
            break;
        case OtherReading::marker:
            line += ": its messages begin with the marker: --format=marker splits it";
            break;
        case OtherReading::decompressed:
            line += ": it is " + std::string(compression_name(facts.head_compression))
                + " data, which is decompressed without --compression=none";
            break;
        case OtherReading::none:
            break;
        }
        print_error(streams_.err, line);
        return exit_nothing_found;
    }

    // Messages found, none of them chosen: nothing is wrong with the mailbox.
    // A count has printed its 0 already; a split says that it wrote nothing.
    int nothing_chosen(const SplitJob& job, bool written)
    {
        const std::int64_t found = job.facts().messages;
        print_error(streams_.err,
                    (found == 1 ? "the only message" : "none of the " + messages(found)) + " in \""
                        + options_.mailbox + "\" is " + (found == 1 ? "not " : "") + "chosen"
                        + (written ? "; nothing written" : ""));
        return exit_nothing_found;
    }

    // Each note in the command line's words; `done` says what became of
    // the messages ("written", "counted").
    // How many messages --once did not write again.
    void print_once_note()
    {
        if (options_.once && once_.not_written() > 0)
            print_notes({note::NotWrittenAgain{once_.not_written(), once_.labels_given()}},
                        "written");
    }

    void print_notes(const std::vector<Note>& notes, const std::string& done)
    {
        const NoteWords words{shown_mailbox(), options_.mailbox, target_, done};
        for (const std::string& line : phrased_notes(notes, words))
            print_note(line);
    }

    int stopped_by_signal(const Stopped& stopped)
    {
        progress_.clear_line();
        finish_index();
        const int signal = stop_signal();
        const std::string by = "stopped by " + signal_name(signal);
        if (stopped.total() == 0)
            print_error(streams_.err, by + " while counting; nothing written");
        else if (stopped.total() < 0)
            print_error(streams_.err, by + ": " + written_to(stopped.written(), target_));
        else
            print_error(streams_.err,
                        by + ": " + std::to_string(stopped.written()) + " of "
                            + messages(stopped.total()) + " written to " + target_);
        return exit_signal_base + signal;
    }

    int failed(const std::string& line)
    {
        progress_.clear_line();
        print_error(streams_.err, line);
        finish_index();
        return exit_file_error;
    }

    // A split that failed has written what it could; the line says so.
    std::string with_written(std::string line) const
    {
        if (options_.count_only || target_.empty())
            return line;
        // Nothing was written, and what was compared is not all there is.
        if (options_.verify)
            return line + "; verification not finished";
        return line + "; " + written_to(progress_.written(), target_);
    }

    std::string shown_mailbox() const
    {
        return options_.mailbox == standard_input ? "standard input" : options_.mailbox;
    }

    void print_note(std::string_view note)
    {
        print_error(streams_.err, "note: " + std::string(note));
    }

    const Options& options_;
    const Streams& streams_;
    std::optional<TerminalProgress> terminal_;
    CommandProgress progress_;
    std::FILE* out_;
    bool one_pass_ = false;
    std::string target_;
    std::string bag_; // with --bag: the bag; target_ is its data/
    std::optional<IndexFile> index_;
    WrittenOnce once_;
    Verification verification_;
};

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
    return SplitRun(options, streams).run();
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

} // namespace sifterly::cli
