// sifterly-bench-window: how much the window adds to the work. Drives the real
// form (offscreen) through "Count Items" and "Extract" on a mailbox of many
// small messages and holds its times against the same work done by the core
// alone and, when it is built, by the command line `sifterly-split`.
//
// usage: sifterly-bench-window [--mailbox FILE] [--cli PATH] [--runs N] [--memory | --list]
//                              [WORK_DIR]
//   --mailbox  the mailbox to split (default: 200000 messages of about 1 KiB,
//              generated once into WORK_DIR)
//   --cli      sifterly-split to compare with as well
//   --memory   instead of times: how much the window's resident memory grows
//              at its peak during one count and one extraction, against
//              8 MiB + 8 bytes per message
//   --list     instead: how long the Messages… list takes to fill, against a
//              count with an index by the core, and the longest the event
//              loop waited for a turn meanwhile (a click waits that long),
//              and while a search is typed and the list sorted
//   WORK_DIR   where the output goes (default: the current folder)

#include "files/index_file.h"
#include "mailbox_generator.h"
#include "messages.h"
#include "split.h"
#include "unit1.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTableView>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Highest window / other ratio of total time that printRatio calls a PASS. The list and memory
// measurements have limits of their own.
constexpr double target = 1.3;

// Runs work once and returns the wall time in seconds. The clock is steady, so a change of the
// system time cannot bend a figure. An exception from work passes through and no time is returned.
double timed(const std::function<void()>& work)
{
    const Clock::time_point start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds for the two halves of the work. The fields start at 1e9 so that the first keepBest
// always replaces them, and a row that was never measured would stand out.
struct Figures {
    double count = 1e9;
    double extract = 1e9;
    // Each half keeps its own minimum, so the total printed later may join the count of one run
    // with the extraction of another. With 0.5 + 1.2 and then 0.6 + 1.0 the result is 0.5 + 1.0.
    void keepBest(double c, double e)
    {
        count = std::min(count, c);
        extract = std::min(extract, e);
    }
};

// Only removes what an earlier run left and hands the path back; it does not create the directory.
// Callers do this outside timed(), so deleting thousands of old files is never charged to the next
// extraction.
fs::path freshDirectory(const fs::path& path)
{
    fs::remove_all(path);
    return path;
}

// Writes the default mailbox: 200 MiB over 200000 messages, which is about 1049 bytes each.
// Returns the number of markers written.
std::int64_t generateMailbox(const fs::path& path)
{
    sifterly::bench::MailboxPlan plan;
    plan.kind = sifterly::bench::MailboxKind::small;
    plan.size = 200LL << 20;
    plan.messages = 200000;
    // Written under another name first, because main takes any existing file of the final name as
    // complete. A run broken off halfway leaves only the .partial file, which the next run
    // overwrites.
    const fs::path partial = path.string() + ".partial";
    std::ofstream out(partial, std::ios::binary);
    const std::int64_t messages
        = sifterly::bench::generate_mailbox(plan, [&](std::string_view bytes) {
              out.write(bytes.data(), std::streamsize(bytes.size()));
          });
    // Closing flushes the last buffered bytes, so the test after it also sees an error that shows
    // up only then, such as a full disk.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + partial.string());
    fs::rename(partial, path);
    return messages;
}

// Ends the whole benchmark by exception when ok is false; main prints the text and returns 1. A
// time for work with a wrong result is therefore never reported.
void check(bool ok, const std::string& what)
{
    if (!ok)
        throw std::runtime_error(what);
}

// Does one count and one extraction through the form's own handlers. They are called directly, and
// the labels are read as soon as each returns, so a handler has to finish its work before
// returning for time and check to hold.
Figures runWindow(TForm1& form, const fs::path& mailbox, const fs::path& out, std::int64_t messages)
{
    form.Edit1->setText(QString::fromStdString(mailbox.string()));
    form.Edit1Change();
    // The slash at the end makes the text a prefix inside the directory, the same form that
    // runCore passes to the core.
    form.Edit2->setText(QString::fromStdString(freshDirectory(out).string() + "/"));
    Figures figures;
    figures.count = timed([&] { form.Button1Click(); });
    // The label is compared as text, so it must hold the bare digits, 200000 for example, without
    // group separators.
    check(form.Label2->text() == QString::number(messages),
          "the window counted " + form.Label2->text().toStdString());
    figures.extract = timed([&] { form.Button2Click(); });
    check(form.Label3->text() == QString::number(messages),
          "the window extracted " + form.Label3->text().toStdString());
    return figures;
}

// The same two steps as runWindow without any window, on the same mailbox and output directory.
// Opening the mailbox falls into the count and creating the directory into the extraction.
Figures runCore(const fs::path& mailbox, const fs::path& out, std::int64_t messages)
{
    const std::string prefix = freshDirectory(out).string() + "/";
    sifterly::SplitProgress silent;
    Figures figures;
    // Optional so that the job can be constructed inside the first timed lambda and still be alive
    // for the extraction in the second.
    std::optional<sifterly::SplitJob> job;
    std::int32_t found = 0;
    figures.count = timed([&] {
        job.emplace(mailbox.string());
        found = job->count(silent);
    });
    check(found == messages, "the core counted " + std::to_string(found));
    figures.extract = timed([&] {
        sifterly::ensure_directory(prefix);
        job->extract(prefix, silent);
    });
    return figures;
}

// Times whole processes, so starting and ending sifterly-split is part of both figures. Its stdout
// is not shown, while its error output goes straight to the terminal.
Figures runCli(const QString& cli, const fs::path& mailbox, const fs::path& out)
{
    const auto run = [&](const QStringList& arguments) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(cli, arguments);
        // The -1 waits without a time limit. waitForFinished also returns false when the program
        // could not be started, so a wrong --cli path ends here as well.
        check(process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
                  && process.exitCode() == 0,
              "sifterly-split failed: " + cli.toStdString());
    };
    const QString file = QString::fromStdString(mailbox.string());
    freshDirectory(out);
    Figures figures;
    figures.count = timed([&] { run({"--count", "--quiet", file}); });
    // This run covers counting and writing together. If --count took 0.4 s and this takes 1.1 s,
    // the figure kept for extract is 0.7 s.
    figures.extract = timed([&] { run({"--quiet", file, QString::fromStdString(out.string())}); });
    // The command line counts again before it writes; what writing adds is the difference.
    figures.extract -= figures.count;
    return figures;
}

// A figure of /proc/self/status in KiB, such as "VmRSS:" or "VmHWM:".
std::int64_t statusKiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The field has to include its colon. For a line such as "VmRSS:   51200 kB" stoll skips
        // the blanks, reads 51200 and stops before the unit.
        if (line.starts_with(field))
            return std::stoll(line.substr(field.size()));
    }
    throw std::runtime_error("no " + field + " in /proc/self/status");
}

// Starts the peak (VmHWM) over from the resident memory of now.
void resetPeak()
{
    // The temporary stream is destroyed at the end of this statement, which flushes and closes it,
    // so the request is written before the caller starts the work it measures.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Measures one count and one extraction in the form and prints how far the peak rose above the
// idle window. Unlike runWindow it has no count from outside to compare with, so it checks the two
// labels against each other.
int measureMemory(TForm1& form, const fs::path& mailbox, const fs::path& out)
{
    form.Edit1->setText(QString::fromStdString(mailbox.string()));
    form.Edit1Change();
    form.Edit2->setText(QString::fromStdString(freshDirectory(out).string() + "/"));
    QApplication::processEvents();
    // Taken after the pending events have run, so that work still queued from showing and filling
    // in the form belongs to the baseline and not to the count.
    const std::int64_t idle = statusKiB("VmRSS:");

    resetPeak();
    form.Button1Click();
    const std::int64_t count = statusKiB("VmHWM:") - idle;
    const std::int64_t messages = form.Label2->text().toLongLong();
    // The peak starts over but idle stays the same, so memory that the count left resident is
    // included in the growth of the extraction.
    resetPeak();
    form.Button2Click();
    const std::int64_t extract = statusKiB("VmHWM:") - idle;
    check(form.Label3->text() == form.Label2->text(),
          "the window extracted " + form.Label3->text().toStdString());
    fs::remove_all(out);

    // In KiB, like the figures from /proc. For 200000 messages this is 8192 + 1562 = 9754 KiB,
    // printed as 9.5 MiB.
    const std::int64_t limit = 8 * 1024 + 8 * messages / 1024;
    std::printf("Sifterly window memory: %s, %lld messages; the window idles at %.1f MiB\n",
                mailbox.c_str(), static_cast<long long>(messages), double(idle) / 1024);
    for (const auto& [what, grown] : {std::pair{"count", count}, std::pair{"extract", extract}})
        std::printf("  %-8s peak growth %6.1f MiB  %s (limit %.1f MiB: 8 MiB + 8 B x %lld)\n", what,
                    double(grown) / 1024, grown <= limit ? "PASS" : "MISS", double(limit) / 1024,
                    static_cast<long long>(messages));
    return 0;
}

// The longest the event loop waits for a turn while a search is typed into
// the full list a letter at a time (each letter once the search before is
// done, and again with the letters typed at once) and the list is sorted.
struct SearchTurns {
    // Both fields are in seconds; measureList multiplies this one by 1000 to print milliseconds.
    double longest = 0;
    double searched = 0; // the slowest search, from its keystroke to its end
};

SearchTurns measureSearch(MessagesDialog& dialog)
{
    // Found by type alone, so the search field has to be the first QLineEdit that findChild meets
    // in the dialog.
    auto* field = dialog.findChild<QLineEdit*>();
    check(field != nullptr, "the list has no search field");
    SearchTurns turns;
    // Times one stretch during which nothing else gets a turn: either a direct call such as
    // setText, or one call of processEvents. The latter may handle several events, so the figure
    // is never below the longest single one.
    const auto turn = [&](const std::function<void()>& work) {
        const Clock::time_point start = Clock::now();
        work();
        turns.longest
            = std::max(turns.longest, std::chrono::duration<double>(Clock::now() - start).count());
    };
    // Keeps the event loop going until the search has ended, timing each pass as a turn of its
    // own.
    const auto settle = [&] {
        while (dialog.search().searching())
            turn([] { QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50); });
    };
    // Adds up the step itself and all turns until the search is over. The sorts go through here
    // too, so turns.searched covers them as well.
    const auto measured = [&](const std::function<void()>& step) {
        const double took = timed([&] {
            turn(step);
            settle();
        });
        turns.searched = std::max(turns.searched, took);
    };
    for (const QString& text : {QStringLiteral("w"), QStringLiteral("wo"), QStringLiteral("wor"),
                                QStringLiteral("q"), QStringLiteral("")})
        measured([&] { field->setText(text); });
    // Three changes with no event loop between them, so a later text may arrive while the search
    // for an earlier one is still under way. Only the end of the last is waited for.
    measured([&] {
        for (const QString& text : {QStringLiteral("l"), QStringLiteral("lu"), QStringLiteral("u")})
            field->setText(text);
    });
    // The field still holds "u" here, so the sort meets a filtered list; the search for "re" then
    // runs on the list sorted by subject.
    measured([&] { dialog.table()->sortByColumn(MessageListModel::Subject, Qt::AscendingOrder); });
    measured([&] { field->setText(QStringLiteral("re")); });
    measured([&] { dialog.table()->sortByColumn(MessageListModel::Number, Qt::AscendingOrder); });
    return turns;
}

// Each run fills a new dialog and then has the core count with an index into a CSV file. List and
// index keep their best time over the runs, while the wait keeps its worst.
int measureList(const fs::path& mailbox, const fs::path& work, int runs)
{
    SearchTurns searchTurns;
    double list = 1e9;
    double index = 1e9;
    double longestWait = 0;
    int rows = 0;
    for (int r = 0; r < runs; ++r) {
        double wait = 0;
        const double filled = timed([&] {
            MessagesDialog dialog({.path = mailbox.string()});
            dialog.show();
            // Started after show(), so constructing and showing the dialog count in the time to
            // fill but not in the longest wait.
            Clock::time_point turn = Clock::now();
            while (!dialog.filled()) {
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
                const Clock::time_point now = Clock::now();
                // The gap from one return of processEvents to the next, which is how long an event
                // arriving just after a pass might have waited.
                wait = std::max(wait, std::chrono::duration<double>(now - turn).count());
                turn = now;
            }
            rows = dialog.model().rowCount();
            if (r == 0)
                searchTurns = measureSearch(dialog);
        });
        const fs::path csv = work / "list-bench.csv";
        const double indexed = timed([&] {
            sifterly::SplitJob job(mailbox.string());
            // The job gets a pointer to this file in its plan, so the file has to outlive
            // count_only. Declared after the job, it is also destroyed before the job whose
            // mailbox it was given.
            sifterly::IndexFile file(csv.string(), job.mailbox(), "", {});
            job.set_plan({sifterly::NameTemplate(), false, &file, {}});
            sifterly::SplitProgress silent;
            job.count_only(silent);
            // Inside the timed part, so that completing the index counts as part of the work the
            // list is held against.
            file.finish(false);
        });
        fs::remove(csv);
        list = std::min(list, filled);
        index = std::min(index, indexed);
        longestWait = std::max(longestWait, wait);
        std::printf("  run %d: list %.3f s, count with index %.3f s, longest wait %.0f ms\n", r + 1,
                    filled, indexed, wait * 1000);
        std::fflush(stdout);
    }
    std::printf("Messages list of %s: %d rows; best of %d runs\n", mailbox.c_str(), rows, runs);
    std::printf("  list / count with index %6.2fx  %s (target <= 1.5x)\n", list / index,
                list / index <= 1.5 ? "PASS" : "MISS");
    std::printf("  longest wait for a turn while it filled: %.0f ms  %s (target <= 100 ms)\n",
                longestWait * 1000, longestWait <= 0.1 ? "PASS" : "MISS");
    std::printf("  longest wait for a turn while searched and sorted: %.0f ms  %s (target <= 100 "
                "ms; the slowest search took %.3f s; %d processors)\n",
                searchTurns.longest * 1000, searchTurns.longest <= 0.1 ? "PASS" : "MISS",
                searchTurns.searched, QThread::idealThreadCount());
    // A MISS is only printed; the exit code stays 0, as in the other modes.
    return 0;
}

void printRow(const char* who, const Figures& f)
{
    std::printf("  %-26s count %7.3f s   extract %7.3f s   total %7.3f s\n", who, f.count,
                f.extract, f.count + f.extract);
}

// The verdict rests on the total alone. With window 0.6 + 0.9 s and core 0.4 + 0.8 s, count shows
// 1.50x, but the total is 1.5 / 1.2 = 1.25x and passes.
void printRatio(const char* against, const Figures& window, const Figures& other)
{
    const double ratio = (window.count + window.extract) / (other.count + other.extract);
    std::printf(
        "  window / %-17s count %6.2fx   extract %6.2fx   total %6.2fx  %s (target <= %.1fx)\n",
        against, window.count / other.count, window.extract / other.extract, ratio,
        ratio <= target ? "PASS" : "MISS", target);
}

} // namespace

int main(int argc, char* argv[])
{
    // Has to be set before QApplication is constructed, since that is when Qt picks its platform
    // plugin. No display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    fs::path work = fs::current_path();
    std::optional<fs::path> mailbox;
    QString cli;
    int runs = 3;
    bool memory = false;
    bool list = false;
    const QStringList arguments = QApplication::arguments();
    // An option that lacks its value matches none of the named cases and ends in the usage message
    // with exit code 2. A --runs value that is no number becomes 0 and is raised to 1. Of several
    // work directories the last one counts.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == "--mailbox" && i + 1 < arguments.size())
            mailbox = arguments[++i].toStdString();
        else if (argument == "--cli" && i + 1 < arguments.size())
            cli = arguments[++i];
        else if (argument == "--runs" && i + 1 < arguments.size())
            runs = std::max(1, arguments[++i].toInt());
        else if (argument == "--memory")
            memory = true;
        else if (argument == "--list")
            list = true;
        else if (!argument.startsWith("--"))
            work = argument.toStdString();
        else {
            std::fprintf(stderr,
                         "usage: sifterly-bench-window [--mailbox FILE] [--cli PATH] "
                         "[--runs N] [--memory | --list] [WORK_DIR]\n");
            return 2;
        }
    }

    try {
        fs::create_directories(work);
        if (!mailbox) {
            mailbox = work / "window-bench.mbox";
            // An existing file is used as it is, so later runs in the same WORK_DIR skip the
            // generation and measure the same bytes.
            if (!fs::exists(*mailbox)) {
                std::printf("making %s ...\n", mailbox->c_str());
                generateMailbox(*mailbox);
            }
        }
        // Tested before memory, so --list wins when both are given.
        if (list)
            return measureList(*mailbox, work, runs);
        if (memory) {
            TForm1 form;
            form.setErrorReporter([](QWidget*, const QString& message) {
                throw std::runtime_error("the window reported: " + message.toStdString());
            });
            form.show();
            return measureMemory(form, *mailbox, work / "window-bench.out");
        }
        // Counted as the window counts it: in the format the mailbox's first
        // line tells.
        sifterly::SplitProgress silent;
        // This count is what runWindow and runCore must both arrive at. It also reads the mailbox
        // once before any timed run, so the first of those is less likely to pay for bringing the
        // file into the cache.
        const std::int64_t messages = sifterly::SplitJob(mailbox->string()).count_only(silent);
        std::printf("Sifterly window bench: %s, %lld messages, %.1f MiB; best of %d runs\n",
                    mailbox->c_str(), static_cast<long long>(messages),
                    double(fs::file_size(*mailbox)) / (1 << 20), runs);

        TForm1 form;
        // Throwing instead of returning keeps a run in which the window reported an error from
        // being timed as if it had worked.
        form.setErrorReporter([](QWidget*, const QString& message) {
            throw std::runtime_error("the window reported: " + message.toStdString());
        });
        form.show();

        const fs::path out = work / "window-bench.out";
        Figures window, core, command;
        for (int r = 0; r < runs; ++r) {
            // Window, core and command line take turns within each run, so a slow spell of the
            // machine is less likely to hit just one of them. All three write to the same
            // directory, and each clears it first.
            const Figures w = runWindow(form, *mailbox, out, messages);
            window.keepBest(w.count, w.extract);
            const Figures c = runCore(*mailbox, out, messages);
            core.keepBest(c.count, c.extract);
            std::printf("  run %d: window %.3f + %.3f s, core %.3f + %.3f s", r + 1, w.count,
                        w.extract, c.count, c.extract);
            if (!cli.isEmpty()) {
                const Figures s = runCli(cli, *mailbox, out);
                command.keepBest(s.count, s.extract);
                std::printf(", sifterly-split %.3f + %.3f s", s.count, s.extract);
            }
            std::printf("\n");
            // Shows each run as it ends even when stdout is a pipe or a file and therefore
            // buffered.
            std::fflush(stdout);
        }
        fs::remove_all(out);

        printRow("window (TForm1, offscreen)", window);
        printRow("core alone", core);
        if (!cli.isEmpty())
            printRow("sifterly-split", command);
        printRatio("core", window, core);
        if (!cli.isEmpty())
            printRatio("sifterly-split", window, command);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sifterly-bench-window: %s\n", error.what());
        return 1;
    }
    return 0;
}
