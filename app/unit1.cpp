/*
 * Runs the main window's two commands: a count that finds where the messages of the source begin,
 * and an extraction that writes them as files to the target. A count leaves its result in job_ and
 * ItemOffsets for one mailbox, or in countedCollection_ and collectionFound_ for a collection, and
 * an extraction goes ahead only while the source box still names what was counted. Both commands
 * run under a Busy object, with a display that is handed stopRequested_ to ask; a close or a
 * signal during a command only raises that flag, and the command then ends through the Stopped
 * exception. Errors thrown while counting or writing are caught in the command and become log
 * lines or a reported error.
 */
#include "unit1.h"

#include "busy.h"
#include "log_notes.h"
#include "messages.h"

#include "files/bag.h"
#include "files/index_file.h"
#include "maker.h"
#include "progress.h"
#include "split.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QShortcut>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>

// The window built last, or null. The constructor sets it and the destructor clears it.
TForm1* Form1 = nullptr;

namespace {

// The name as the file system takes it. A NUL would cut the name short
// there, so such a name is refused rather than quietly shortened.
std::string nativeName(const QString& name, const char* operation)
{
    const QByteArray bytes = QFile::encodeName(name);
    if (bytes.contains('\0'))
        throw sifterly::FileError(operation, bytes.toStdString(),
                                  "the name contains a NUL character");
    return bytes.toStdString();
}

// A name with a NUL counts as not there, since stat would look up only the part before it.
bool statName(const QString& name, struct stat& info)
{
    const QByteArray bytes = QFile::encodeName(name);
    return !bytes.contains('\0') && ::stat(bytes.constData(), &info) == 0;
}

// True when the name, after following links, is an existing object that is
// not a directory, or a folder of Apple Mail's that holds its mailbox.
bool isFile(const QString& name)
{
    struct stat info {};
    // Anything that is not a directory passes, so a pipe or a device is a file here too.
    // finishBag, which needs a regular file, asks QFileInfo besides.
    return statName(name, info)
        && (!S_ISDIR(info.st_mode)
            || sifterly::is_mailbox_bundle(QFile::encodeName(name).toStdString()));
}

// True when the name is a folder of mailboxes (a collection): a folder that
// is no Apple Mail bundle and no Maildir.
bool isCollection(const QString& name)
{
    const QByteArray bytes = QFile::encodeName(name);
    return !bytes.contains('\0') && sifterly::is_collection_folder(bytes.toStdString());
}

// 1 gives "1 item"; 0 and 2 give "0 items" and "2 items".
QString items(std::int64_t n)
{
    return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? QStringLiteral("item")
                                                     : QStringLiteral("items"));
}

// One wording for the three places that find the counted mailbox no longer matches: the opening of
// the message list, the check before an extraction, and a change met while extracting.
QString mailboxChangedLine()
{
    return QStringLiteral(
        "ERROR: The mailbox changed since it was counted. Please count it again.");
}

// The reporter used unless setErrorReporter puts in another. The box is modal: the call returns
// only once it is dismissed.
void showErrorBox(QWidget* parent, const QString& message)
{
    QMessageBox::critical(parent, parent->windowTitle(), message);
}

} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), OpenDialog1(this), reportError_(showErrorBox)
{
    Form1 = this;
    // The places of the form were laid out for a narrower font than Qt's
    // default here (DejaVu Sans 9 pt), in which "Items Found" would wrap in its
    // box; at 11 pixels every caption keeps to its line.
    QFont narrower = font();
    narrower.setPixelSize(11);
    setFont(narrower);
    setupUi(this);
    // Fixed size (from the form's description), a close and a minimise
    // button, no maximise button; opened at the top-left corner.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    move(0, 0);

    options_ = WindowOptions::load(windowSettings());

    Label10->setText(QString::fromUtf8(makerCredit));
    Label11->setText(QString::fromUtf8(makerAddress));
    labelVersion->setText(QStringLiteral("Version " SIFTERLY_VERSION));

    // A file dropped onto the boxes or the log is meant for the window, not
    // as text for the box.
    setAcceptDrops(true);
    // Qt offers a drag to the child under the pointer first, so the children have to be filtered.
    // For the log that is its viewport, as a scrolling text widget gets its drag events there and
    // not on itself.
    Edit1->installEventFilter(this);
    Edit2->installEventFilter(this);
    Memo1->viewport()->installEventFilter(this);

    // Quit goes through close() and so through closeEvent, which makes a running command stop
    // first instead of ending the program in the middle of it.
    quit_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quit_->setContext(Qt::ApplicationShortcut);
    connect(quit_, &QShortcut::activated, this, &QWidget::close);

    // The window itself holds the focus, so that no control has it at start.
    setFocus();

    FormCreate();
}

TForm1::~TForm1()
{
    // A window built later may have taken the pointer over; it is then left alone.
    if (Form1 == this)
        Form1 = nullptr;
}

// The title grows in steps and is copied on the way, so the order matters: Label8 gets "Ostrelle
// Sifterly", while Label1 and the title bar end with "Ostrelle Sifterly for MAC". showErrorBox
// takes its caption from the title too.
void TForm1::FormCreate()
{
    setWindowTitle(QStringLiteral("Ostrelle"));
    imgBottomSerene->setVisible(true);
    imgTopSerene->setVisible(true);
    setWindowTitle(windowTitle() + QStringLiteral(" Sifterly"));
    Label8->setText(windowTitle());
    setWindowTitle(windowTitle() + QStringLiteral(" for MAC"));
    Label1->setText(windowTitle());
}

void TForm1::appendLog(const QString& line)
{
    Memo1->appendPlainText(line);
}

void TForm1::setErrorReporter(ErrorReporter reporter)
{
    // An empty reporter brings the message box back, so reportError never calls an empty function.
    reportError_ = reporter ? std::move(reporter) : ErrorReporter(showErrorBox);
}

void TForm1::reportError(const QString& message)
{
    // The reporter comes first: with the message box, the line reaches the log only after the box
    // is dismissed.
    reportError_(this, message);
    // The log stays a true record of the run.
    appendLog(QStringLiteral("ERROR: ") + message);
}

void TForm1::requestStop()
{
    // With no command running there is nothing to stop, and the flag stays as it is.
    if (running_ > 0)
        stopRequested_ = true;
}

void TForm1::stopForSignal(int signal)
{
    // The first signal decides the exit code: SIGTERM (15) gives 143, and a SIGINT after it
    // changes nothing. main returns this code in place of the event loop's when it is not 0.
    if (exitCode_ == 0)
        exitCode_ = 128 + signal;
    requestStop();
    // During a command closeEvent refuses this close and only notes it in closeRequested_;
    // otherwise the window closes at once.
    close();
}

// Takes the whole text as one name. sourceNames reads the same text as a list that may hold
// several.
QString TForm1::sourceName() const
{
    // Used as typed: blanks around it are part of the name.
    return chooser::homeExpanded(Edit1->text());
}

QStringList TForm1::sourceNames() const
{
    // The text is split first and each name is expanded by itself, so that a later name in the
    // list is treated like the first.
    QStringList names = chooser::sourceFiles(Edit1->text());
    for (QString& name : names)
        name = chooser::homeExpanded(name);
    return names;
}

bool TForm1::sourceIsCollection() const
{
    // One name is a collection only when it is a folder of mailboxes. Of several, each must be a
    // file or such a folder: two plain mailbox files make a collection, one alone does not.
    const QStringList names = sourceNames();
    if (names.size() == 1)
        return isCollection(names.front());
    return std::all_of(names.begin(), names.end(),
                       [](const QString& name) { return isFile(name) || isCollection(name); });
}

// The folder itself, for creating, reading and showing it: blanks around the typed text are
// dropped here, while targetPrefix keeps those that belong to the file names.
QString TForm1::targetDirectory() const
{
    return chooser::homeExpanded(chooser::trimmed(Edit2->text()));
}

QString TForm1::targetPrefix() const
{
    // The text names a directory, and its files go in it. Typed with a final
    // "/" (as Browse gives it), it begins every name as typed: blanks after
    // the "/" belong to the names.
    const QString typed = Edit2->text();
    const QString trimmed = chooser::trimmed(typed);
    if (!trimmed.endsWith(QLatin1Char('/')))
        return chooser::withTrailingDelimiter(targetDirectory());
    // Only the trimmed part is expanded, and what stood around it is put back. "/out/" typed with
    // two blanks after it is trimmed to "/out/", found at 0, and the blanks return behind it, so
    // each file name in /out begins with two blanks.
    const qsizetype at = typed.indexOf(trimmed);
    return typed.left(at) + chooser::homeExpanded(trimmed) + typed.mid(at + trimmed.size());
}

void TForm1::Edit1Change()
{
    const QString source = sourceName();
    const bool file = isFile(source) || sourceIsCollection();
    Button1->setEnabled(file);
    // The button above is set again even for an unchanged name, because the file may have come or
    // gone since. The rest runs once for each new name, so a target the user typed afterwards is
    // not overwritten by the proposal.
    if (source == committedSource_)
        return;
    // The last count is not dropped here. It stays in job_ or countedCollection_, and the
    // extraction compares it with the box before using it, so going back to the counted name makes
    // it usable again.
    committedSource_ = source;
    if (file) {
        // A typed mailbox proposes its own target, as Browse does: the
        // target of the mailbox before would get this one's messages under
        // the names of that one's.
        Edit2->setText(chooser::proposedTarget(chooser::trimmed(sourceNames().front())));
        return;
    }
    // An emptied box is no mistake to report, and the numbers of the last count stay on show.
    if (source.isEmpty())
        return;
    // The numbers of the last count are not this mailbox's.
    showNumber(Label2, 0);
    showNumber(Label3, 0);
    ProgressBar1->setValue(0);
    ProgressBar2->setValue(0);
    logNotAMailbox();
}

void TForm1::logNotAMailbox()
{
    // Stops at the first name with a problem, so a long list gives one line and not one for each
    // name.
    for (const QString& name : sourceNames()) {
        struct stat info {};
        if (!statName(name, info)) {
            // Both values go in with a single arg call, so a "%2" inside the file name is not
            // taken for a place to fill.
            appendLog(QStringLiteral("ERROR: %1: %2.")
                          .arg(name, QString::fromLocal8Bit(std::strerror(errno))));
            return;
        }
        // A folder that is neither a bundle nor a collection is what remains as a Maildir; see
        // isCollection.
        if (S_ISDIR(info.st_mode) && !isFile(name) && !isCollection(name)) {
            appendLog(QStringLiteral("ERROR: %1: it is a Maildir folder, whose messages are one "
                                     "file each already.")
                          .arg(name));
            return;
        }
    }
}

void TForm1::Button1Click()
{
    // Looked at again instead of relying on the enabled button: the file may have been removed or
    // replaced since the box last changed.
    const bool collection = sourceIsCollection();
    if (!collection && !isFile(sourceName())) {
        appendLog(QStringLiteral("ERROR: Selected mailbox file can not be opened."));
        return;
    }
    Busy busy(*this);
    // Both old results go before the new count starts, and a new one is stored only at the end.
    // Whichever way the count ends early, no result is left that an extraction could take for this
    // source's.
    job_.reset();
    countedCollection_.reset();
    ProgressBar1->setValue(0);
    ProgressBar2->setValue(0);
    // Each count starts its counters from zero.
    showNumber(Label2, 0);
    showNumber(Label3, 0);
    appendLog(QStringLiteral("Counting Items, Please wait..."));

    ScanDisplay display(ProgressBar1, Label2);
    display.setStop([this] { return stopRequested_; });
    if (collection) {
        countCollection(busy, display);
        return;
    }
    // Kept local until the count has succeeded; job_ stays empty until then.
    std::unique_ptr<sifterly::SplitJob> job;
    std::int32_t found = 0;
    try {
        sifterly::Mailbox mailbox(nativeName(sourceName(), "cannot open"));
        // Has to come before the mailbox is moved into the job, as this variable is of no use
        // after that.
        mailbox.decode_as(options_.decoding());
        job = std::make_unique<sifterly::SplitJob>(std::move(mailbox), options_.format());
        // Count Items leaves the table of the message starts in ItemOffsets.
        job->keep_offsets_in(ItemOffsets);
        // ItemOffsets is handed over before this call because the call fills it. extractMessages
        // later works out the number of messages from its size.
        found = job->count(display);
    } catch (const sifterly::NotDecompressedHere& error) {
        // Handlers are tried in order, so the two special cases stand before the general
        // std::exception handler, which would give them its plain error text.
        display.finish();
        appendLog(QStringLiteral("ERROR: The mailbox is compressed with %1, which is not "
                                 "decompressed here: decompress it first (%2 \"%3\"), or choose to "
                                 "split compressed data as it is in Options.")
                      .arg(QString::fromUtf8(sifterly::compression_name(error.compression())))
                      .arg(QString::fromStdString(
                          sifterly::decompress_command(error.compression(), false)))
                      .arg(sourceName()));
        return;
    } catch (const sifterly::Stopped&) {
        display.finish();
        appendLog(
            QStringLiteral("Stopped: the count was stopped after %1 items.").arg(display.found()));
        return;
    } catch (const std::exception& error) {
        display.finish();
        // The table is incomplete: "Extract" stays disabled.
        reportError(QString::fromUtf8(error.what()));
        return;
    }
    display.finish();

    if (found == 0) {
        // An earlier count's number would contradict the line below, and a
        // full bar what it says.
        showNumber(Label2, 0);
        ProgressBar1->setValue(0);
        appendLog(QStringLiteral("ERROR: Nothing found."));
        appendLog(nothingFoundLine(job->facts(), options_.format().has_value()));
        logNotes(sifterly::notes_of(job->facts(), {.of_the_mailbox = false}));
        // Returning here leaves job_ empty, so a count that found nothing cannot be extracted.
        return;
    }
    showNumber(Label2, found);
    appendLog(QStringLiteral("Counting completed!"));
    // The name goes in last: each arg call fills the lowest marker still in the text, so a name
    // with "%2" in it, put in earlier, would be filled by the next call.
    appendLog(QStringLiteral("%1 %2 in %3.")
                  .arg(found)
                  .arg(found == 1 ? QStringLiteral("item found") : QStringLiteral("items found"))
                  .arg(sourceName()));
    logNotes(sifterly::notes_of(job->facts(), {}));
    // Moved only after the last use of the local job, which is empty from here on. With this the
    // count stands and "Extract" may use it.
    job_ = std::move(job);
    busy.leaveExtractEnabled();
}

void TForm1::logNotes(const std::vector<sifterly::Note>& notes)
{
    for (const QString& line : phrasedNotes(notes, targetDirectory()))
        appendLog(line);
}

bool TForm1::sourceIsTheCountedMailbox() const
{
    const QByteArray name = QFile::encodeName(sourceName());
    // job_ is tested first because the rest reads through it. The box may name the mailbox by
    // another path, as the mailbox itself judges the name; a file that changed since the count
    // fails on unchanged().
    return job_ && !name.contains('\0') && job_->mailbox().is_named_by(name.toStdString())
        && job_->unchanged();
}

void TForm1::Button2Click()
{
    // At most one of countedCollection_ and job_ is set, since a count clears both and stores one,
    // so this test is enough to choose the way.
    if (countedCollection_) {
        extractCollection();
        return;
    }
    extractMessages(nullptr);
}

// Made anew from the boxes and the options each time the count, the extraction or the message list
// needs it, so it follows what they say at that moment.
sifterly::Collection::Given TForm1::collectionGiven() const
{
    std::vector<std::string> paths;
    for (const QString& name : sourceNames())
        paths.push_back(nativeName(name, "cannot open"));
    // One folder's mailboxes go straight into the target; several mailboxes
    // each into a folder of it named after the mailbox.
    const bool mirrored = paths.size() == 1;
    // mirrored is worked out above, not in this list: the members are initialised in order, and by
    // then paths has been moved from and its size is no longer the number of names.
    return {.paths = std::move(paths),
            .mirrored = mirrored,
            .target = nativeName(payloadDirectory(), "cannot use target directory"),
            .told = options_.format(),
            .decoding = options_.decoding(),
            .names = sifterly::NameTemplate(options_.nameTemplate().toStdString())};
}

void TForm1::countCollection(Busy& busy, ScanDisplay& display)
{
    // Sums the mailboxes finished so far for the "Stopped" line. totals cannot serve there, as it
    // is assigned only when the whole run returns.
    std::int64_t before = 0;
    // The extraction calls the same split_collection; what makes this run a count is that it is
    // given no target and no plan.
    sifterly::CollectionRun run{.format = options_.format()};
    run.done = [&](const sifterly::CollectedSplit& split) {
        before += split.chosen;
        appendLog(QStringLiteral("  %1: %2.")
                      .arg(QFile::decodeName(QByteArray::fromStdString(split.mailbox)),
                           split.facts.messages == 0 ? QStringLiteral("nothing found")
                                                     : items(split.chosen)));
    };
    sifterly::CollectionTotals totals;
    try {
        sifterly::Collection collection(collectionGiven());
        totals = sifterly::split_collection(collection, run, display);
        display.finish();
        logNotes(sifterly::notes_of_collection(collection.facts()));
    } catch (const sifterly::Stopped&) {
        display.finish();
        appendLog(QStringLiteral("Stopped: the count was stopped after %1.").arg(items(before)));
        return;
    } catch (const std::exception& error) {
        display.finish();
        reportError(QString::fromUtf8(error.what()));
        return;
    }
    showNumber(Label2, totals.found);
    if (totals.found == 0) {
        ProgressBar1->setValue(0);
        appendLog(QStringLiteral("ERROR: Nothing found."));
        const bool folder = sourceNames().size() == 1;
        appendLog(totals.mailboxes == 0 ? QStringLiteral("No file in the folder is a mailbox.")
                      : folder ? QStringLiteral("No mailbox in the folder holds a message.")
                               : QStringLiteral("No mailbox chosen holds a message."));
        return;
    }
    appendLog(QStringLiteral("Counting completed!"));
    QString found
        = QStringLiteral("%1 found in %2 %3")
              .arg(items(totals.found))
              .arg(totals.mailboxes)
              .arg(totals.mailboxes == 1 ? QStringLiteral("mailbox") : QStringLiteral("mailboxes"));
    if (sourceNames().size() == 1)
        found += QStringLiteral(" of ") + sourceName();
    appendLog(found + QLatin1Char('.'));
    // Set only after a whole count that found something. The expanded text of the box is what
    // extractCollection compares with later.
    countedCollection_ = sourceName();
    collectionFound_ = totals.found;
    busy.leaveExtractEnabled();
}

// chosen gives the wanted message numbers under each mailbox's name; null takes every message. The
// collection is built again here, because the count keeps only its name and its total.
void TForm1::extractCollection(const ChosenInMailboxes* chosen)
{
    if (countedCollection_ != sourceName()) {
        appendLog(QStringLiteral("ERROR: The mailboxes are not the ones counted. Please count "
                                 "them again."));
        return;
    }
    const QString target = payloadDirectory();
    // Asked before makeTarget creates the folder, since afterwards an old folder and a new one
    // look alike. The end of the run needs the answer to decide on removing it.
    const bool targetStood = QFileInfo(target).isDir();
    if (!makeTarget())
        return;
    Busy busy(*this);
    busy.leaveExtractEnabled();
    appendLog(QStringLiteral("Extracting, please wait..."));
    std::int64_t total = collectionFound_;
    if (chosen) {
        // With a choice the bar runs over the chosen messages: two from one mailbox and one from
        // another make 3, however many were counted.
        total = 0;
        for (const auto& [mailbox, numbers] : *chosen)
            total += static_cast<std::int64_t>(numbers.size());
    }
    ExtractDisplay display(ProgressBar2, Label3, total + 1);
    display.setStop([this] { return stopRequested_; });
    std::int64_t written = 0;
    // Declared outside the try block, so that the handlers can still finish the index and the
    // closing lines can still read once.
    std::optional<sifterly::IndexFile> index;
    sifterly::WrittenOnce once;
    const sifterly::NameTemplate names(options_.nameTemplate().toStdString());
    const QString shownTarget = chooser::withTrailingDelimiter(target);
    const auto finishIndex = [&] {
        if (!index)
            return;
        // Caught here because this also runs inside the handlers below, where an exception would
        // leave the function altogether.
        try {
            index->finish(options_.sync);
            appendLog(QStringLiteral("The index of the files is %1%2.")
                          .arg(shownTarget, QLatin1String(IndexName)));
        } catch (const std::exception& error) {
            reportError(QString::fromUtf8(error.what()));
        }
        // Emptying it makes a second call harmless. If a step after the normal call throws, the
        // handler calls this again, and it returns at once.
        index.reset();
    };
    try {
        sifterly::Collection collection(collectionGiven());
        const std::string prefix = nativeName(shownTarget, "cannot create");
        sifterly::CollectionRun run{.target = nativeName(target, "cannot create"),
                                    .format = options_.format(),
                                    .plan = {.names = names,
                                             .times = options_.times,
                                             .labels = options_.labels,
                                             .once = options_.once ? &once : nullptr}};
        if (chosen)
            run.choose
                = [chosen](const sifterly::Mailbox& mailbox, sifterly::Selection& selection) {
                      // Looked up by the name the mailbox gives itself, which has to be the key
                      // the message list used. A mailbox that is not in the choice is answered
                      // with false.
                      const auto numbers = chosen->find(mailbox.name());
                      if (numbers == chosen->end())
                          return false;
                      // Each number becomes a range of its own: 3 and 7 give {3, 3} and {7, 7}.
                      std::vector<sifterly::NumberRange> ranges;
                      for (const std::int64_t k : numbers->second)
                          ranges.push_back({k, k});
                      selection.set_numbers(std::move(ranges));
                      return true;
                  };
        if (options_.index) {
            index.emplace(nativeName(shownTarget + QLatin1String(IndexName), "cannot create"),
                          prefix, names);
            // Points into the optional, so the index must not be reset before split_collection has
            // returned.
            run.plan.recorder = &*index;
            run.before
                = [&](const sifterly::Mailbox& mailbox) { index->check_apart_from(mailbox); };
        }
        run.done = [&](const sifterly::CollectedSplit& split) {
            // Grows only when a mailbox is done, so during a mailbox it lags behind the files
            // already written.
            written += split.chosen;
            QString line = QStringLiteral("  %1: %2")
                               .arg(QFile::decodeName(QByteArray::fromStdString(split.mailbox)),
                                    items(split.chosen));
            if (split.chosen > 0)
                line += QStringLiteral(" written to %1%2/")
                            .arg(shownTarget,
                                 QFile::decodeName(QByteArray::fromStdString(split.folder)));
            appendLog(line + QLatin1Char('.'));
            if (split.chosen > 0)
                for (const QString& note : phrasedNotes(
                         sifterly::notes_of(split.facts,
                                            {.of_the_mailbox = false,
                                            .target = prefix + split.folder,
                                            .names = &names,
                                            .labels = options_.labels}),
                         shownTarget + QFile::decodeName(QByteArray::fromStdString(split.folder))))
                    appendLog(QStringLiteral("  ") + note);
        };
        sifterly::split_collection(collection, run, display);
        // The folder is flushed besides its files, because on POSIX systems flushing a file does
        // not by itself make its name in the folder durable.
        if (options_.sync && written > 0)
            sifterly::sync_directory(nativeName(target, "cannot flush to disk"));
        display.finish();
        finishIndex();
        // Only a folder that this run made may go, and only when nothing was written. The index is
        // finished before this, so a folder that holds one is not empty and stays.
        if (written == 0 && !targetStood)
            sifterly::remove_if_empty(nativeName(target, "cannot remove"));
        logNotes(sifterly::notes_of_collection(collection.facts()));
    } catch (const sifterly::Stopped& stopped) {
        display.finish();
        finishIndex();
        // The number comes from the exception, as written leaves out the mailbox that was being
        // split when the stop came.
        appendLog(QStringLiteral("Stopped: %1 extracted.").arg(items(stopped.written())));
        return;
    } catch (const std::exception& error) {
        display.finish();
        finishIndex();
        reportError(QString::fromUtf8(error.what()));
        return;
    }
    appendLog(QStringLiteral("Items were extracted and saved to the target directory."));
    if (chosen)
        appendLog(QStringLiteral("%1 chosen of %2 written to %3.")
                      .arg(written)
                      .arg(items(collectionFound_), target));
    else
        appendLog(QStringLiteral("%1 written to %2.").arg(items(written), target));
    // Stopped and failed runs have returned above, so no bag is made of a partial extraction.
    if (written > 0)
        finishBag(sourceNames());
    logNotWrittenAgain(once);
}

void TForm1::cbMessagesClick()
{
    // An archive's mailboxes each number their own messages: it is listed
    // as a collection is, mailbox by mailbox.
    const bool archive = sourceIsTheCountedMailbox() && job_->facts().archive;
    if ((countedCollection_ && countedCollection_ == sourceName()) || archive) {
        // The collection is made again on the list's own thread, from what
        // the boxes say now.
        MessagesDialog dialog(
            {.collection = [given = collectionGiven()] { return sifterly::Collection(given); },
             .decoding = options_.decoding(),
             .format = options_.format()},
            this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        const ChosenInMailboxes chosen = dialog.chosenInMailboxes();
        extractCollection(&chosen);
        return;
    }
    // Tested before the list opens, so that the user does not choose among messages that were
    // never counted. extractMessages tests again, because the file can change while the dialog is
    // open.
    if (!sourceIsTheCountedMailbox()) {
        appendLog(mailboxChangedLine());
        return;
    }
    MessagesDialog dialog({.path = QFile::encodeName(sourceName()).toStdString(),
                           .decoding = options_.decoding(),
                           .format = options_.format()},
                          this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const std::vector<std::int64_t> chosen = dialog.chosen();
    extractMessages(&chosen);
}

void TForm1::logNotWrittenAgain(const sifterly::WrittenOnce& once)
{
    if (options_.once && once.not_written() > 0)
        logNotes({sifterly::note::NotWrittenAgain{once.not_written(), once.labels_given()}});
}

// With the bag option "/out" gives "/out/data", where BagIt keeps the payload; without it, "/out"
// itself.
QString TForm1::payloadDirectory() const
{
    return options_.bag ? chooser::withTrailingDelimiter(targetDirectory()) + QStringLiteral("data")
                        : targetDirectory();
}

QString TForm1::payloadPrefix() const
{
    // Message names begin with this. In a bag it is simply the data folder with a "/"; otherwise
    // it is the typed prefix, with any blanks that follow its last "/".
    return options_.bag ? chooser::withTrailingDelimiter(payloadDirectory()) : targetPrefix();
}

// Has to run after the index is finished: the index lies in the payload folder, and a BagIt
// manifest lists the payload files. Both extractions call it after finishIndex.
void TForm1::finishBag(const QStringList& sources)
{
    if (!options_.bag)
        return;
    try {
        sifterly::BagInfo info{.software = "Sifterly " SIFTERLY_VERSION,
                               .date = static_cast<std::int64_t>(std::time(nullptr))};
        for (const QString& source : sources) {
            const std::string name = nativeName(source, "cannot read");
            // Only a regular file is passed to source_of_file. A folder, an Apple Mail bundle or a
            // pipe is recorded by its name alone.
            info.sources.push_back(isFile(source) && QFileInfo(source).isFile()
                                       ? sifterly::source_of_file(name, name)
                                       : sifterly::BagSource{.name = name});
        }
        // The calling extraction's Busy object is still alive here, so the stop flag works for
        // this step as well.
        const sifterly::BagPayload payload = sifterly::write_bag_tags(
            nativeName(targetDirectory(), "cannot write"), info, [this] { return stopRequested_; });
        appendLog(QStringLiteral("The target directory is a BagIt bag of %1 %2 in data/.")
                      .arg(payload.files)
                      .arg(payload.files == 1 ? QStringLiteral("file") : QStringLiteral("files")));
    } catch (const sifterly::Stopped&) {
        appendLog(QStringLiteral("Stopped: the target directory is no bag."));
    } catch (const std::exception& error) {
        reportError(QString::fromUtf8(error.what()));
    }
}

// Returns false once the reason is in the log, so the callers simply return. Both call it before
// they create their Busy object or write a file.
bool TForm1::makeTarget()
{
    try {
        sifterly::ensure_directory(nativeName(targetDirectory(), "cannot create directory"));
        // Nothing claims a bag until the files are complete.
        if (options_.bag) {
            // The tags of an earlier bag describe files that this run may replace, so they go
            // before the first message is written.
            sifterly::remove_bag_tags(nativeName(targetDirectory(), "cannot remove"));
            sifterly::ensure_directory(nativeName(payloadDirectory(), "cannot create directory"));
        }
        return true;
    } catch (const std::exception& error) {
        appendLog(QStringLiteral("Can't create directory: ") + chooser::trimmed(Edit2->text()));
        // A FileError keeps the bare reason apart from the operation and the name, which the line
        // above has already told. Other exceptions have only their full text.
        const auto* failure = dynamic_cast<const sifterly::FileError*>(&error);
        appendLog(QStringLiteral("The reason: %1.")
                      .arg(QString::fromStdString(failure ? failure->reason() : error.what())));
        return false;
    }
}

void TForm1::extractMessages(const std::vector<std::int64_t>* chosen)
{
    // The offsets belong to the file that was counted; in another file they
    // would cut messages apart.
    if (!sourceIsTheCountedMailbox()) {
        appendLog(mailboxChangedLine());
        return;
    }
    if (!makeTarget())
        return;

    Busy busy(*this);
    busy.leaveExtractEnabled();
    appendLog(QStringLiteral("Extracting, please wait..."));

    // The table has two entries more than there are messages: 5 entries mean 3 items.
    const auto total = static_cast<std::int64_t>(ItemOffsets.size()) - 2;
    std::int64_t written = 0;
    ExtractDisplay display(ProgressBar2, Label3, total + 1);
    display.setStop([this] { return stopRequested_; });
    // The index is put in place however the extraction ends, so that it
    // lists exactly the files that stay; its line follows the Part's.
    std::optional<sifterly::IndexFile> index;
    sifterly::WrittenOnce once;
    // Lines held back until the closing lines of the extraction are in the log; finishIndex runs
    // before those are written.
    QStringList after;
    const auto finishIndex = [&] {
        if (!index)
            return;
        try {
            index->finish(options_.sync);
            after << QStringLiteral("The index of the files is %1%2.")
                         .arg(chooser::withTrailingDelimiter(payloadDirectory()))
                         .arg(QLatin1String(IndexName));
        } catch (const std::exception& error) {
            reportError(QString::fromUtf8(error.what()));
        }
        index.reset();
    };
    try {
        const QString prefix = payloadPrefix();
        sifterly::MessagePlan plan{.names
                                   = sifterly::NameTemplate(options_.nameTemplate().toStdString()),
                                   .times = options_.times,
                                   .labels = options_.labels,
                                   .once = options_.once ? &once : nullptr};
        if (chosen) {
            std::vector<sifterly::NumberRange> numbers;
            for (const std::int64_t k : *chosen)
                numbers.push_back({k, k});
            plan.selection.set_numbers(std::move(numbers));
        }
        if (options_.index) {
            // The index lies directly in the folder, while the message names begin with prefix,
            // which may carry blanks typed after the "/". The two paths are therefore built
            // separately.
            index.emplace(nativeName(chooser::withTrailingDelimiter(payloadDirectory()) + IndexName,
                                     "cannot create"),
                          job_->mailbox(), nativeName(prefix, "cannot create"), plan.names);
            plan.recorder = &*index;
        }
        // The plan points at once and index, which end with this call, while job_ lives on. Every
        // extraction must therefore set a fresh plan before it calls extract.
        job_->set_plan(std::move(plan));
        written = job_->extract(nativeName(prefix, "cannot create"), display);
        if (options_.sync)
            sifterly::sync_directory(nativeName(payloadDirectory(), "cannot flush to disk"));
    } catch (const sifterly::MailboxChanged&) {
        // The check at the top had passed, so the mailbox changed while the extraction was reading
        // it.
        display.finish();
        finishIndex();
        appendLog(mailboxChangedLine());
        return;
    } catch (const sifterly::Stopped& stopped) {
        display.finish();
        finishIndex();
        appendLog(QStringLiteral("Stopped: %1 of %2 items extracted.")
                      .arg(stopped.written())
                      .arg(chosen ? static_cast<std::int64_t>(chosen->size()) : total));
        for (const QString& line : after)
            appendLog(line);
        return;
    } catch (const sifterly::MailboxInTarget&) {
        display.finish();
        // Unlike the other ways out, this one drops the index without calling finish.
        index.reset();
        appendLog(QStringLiteral("ERROR: The target directory holds the mailbox under a message "
                                 "file name. Please choose another target directory."));
        return;
    } catch (const std::exception& error) {
        display.finish();
        finishIndex();
        reportError(QString::fromUtf8(error.what()));
        return;
    }
    display.finish();
    // Comes before the closing lines so that after is filled when they are logged, and before
    // finishBag so that the index is already in its place.
    finishIndex();
    appendLog(QStringLiteral("Items were extracted and saved to the target directory."));
    // How many, and where, as the command line says it.
    if (chosen) {
        // The bar followed the messages up to the last one chosen.
        showNumber(Label3, written);
        appendLog(QStringLiteral("%1 chosen of %2 %3 written to %4.")
                      .arg(written)
                      .arg(total)
                      .arg(total == 1 ? QStringLiteral("item") : QStringLiteral("items"))
                      .arg(targetDirectory()));
    } else {
        // Fewer than counted where copies were not written again.
        appendLog(QStringLiteral("%1 written to %2.").arg(items(written), targetDirectory()));
    }
    for (const QString& line : after)
        appendLog(line);
    finishBag({sourceName()});
    // The files of an earlier, longer split are not this one's to remove,
    // but a folder that mixes two splits is not left without a word.
    const sifterly::NameTemplate names(options_.nameTemplate().toStdString());
    logNotes(sifterly::notes_of(job_->facts(),
                                {.of_the_mailbox = false,
                                 .target = nativeName(payloadDirectory(), "cannot read directory"),
                                 .names = &names,
                                 .labels = options_.labels}));
    logNotWrittenAgain(once);
}

// The dialog gets a copy of the first message's headers to show names with. A folder of mailboxes
// has no preview, as it is not a file here.
void TForm1::cbOptionsClick()
{
    // The name preview shows what the first message of the chosen mailbox
    // would be called; a mailbox that cannot be read has no preview.
    std::optional<sifterly::MessageHeaders> first;
    if (isFile(sourceName())) {
        try {
            sifterly::Mailbox mailbox(nativeName(sourceName(), "cannot open"));
            mailbox.decode_as(options_.decoding());
            // A job of its own, used for this one question, so the counted job_ and ItemOffsets
            // are left untouched.
            first
                = sifterly::SplitJob(std::move(mailbox), options_.format()).first_message_headers();
        } catch (const std::exception&) {
            first.reset();
        }
    }
    OptionsDialog dialog(options_, first, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const WindowOptions chosen = dialog.options();
    if (chosen == options_)
        return;
    // Another kind, or compressed data read another way, cut the mailbox
    // elsewhere: the last count no longer holds.
    const bool recount
        = job_ && (chosen.kind != options_.kind || chosen.decompress != options_.decompress);
    // recount is worked out before this line, since the old options are gone after it. Changes to
    // names, labels, times or the index concern only the writing and leave the count valid.
    options_ = chosen;
    options_.save(windowSettings());
    if (recount) {
        job_.reset();
        Button2->setEnabled(false);
        cbMessages->setEnabled(false);
        appendLog(QStringLiteral("The options changed how the mailbox is read: count it again."));
    }
}

// The callbacks hold this window's pointer, so a view must not outlive it; one is made for each
// call and not kept.
chooser::BrowseView TForm1::browseView()
{
    return {Edit1, Edit2, [this](const QString& line) { appendLog(line); },
            [this] { Edit1Change(); }};
}

void TForm1::openSource(const QStringList& files)
{
    // A mailbox named at start that is not there is said at once.
    QStringList absolute;
    // absoluteFilePath works on the text alone, so a name that does not exist gets through and can
    // be reported.
    for (const QString& file : files)
        absolute.append(QFileInfo(file).absoluteFilePath());
    chooser::dropSource(OpenDialog1, absolute, browseView());
}

void TForm1::btnBrowseOpenClick()
{
    chooser::browseSource(OpenDialog1, browseView());
}

void TForm1::Button3Click()
{
    chooser::browseTarget(browseView(), this);
}

void TForm1::cbAboutClick()
{
    panelAbout->setVisible(true);
    // The keyboard goes on in the panel: Return or Space on OK, or Escape, closes it.
    Button4->setFocus(Qt::OtherFocusReason);
}

void TForm1::Button4Click()
{
    // Asked before the panel is hidden, because hiding it moves the focus away from its controls.
    // A focus that was elsewhere is left where it is.
    const bool focusInPanel = panelAbout->isAncestorOf(focusWidget());
    panelAbout->setVisible(false);
    if (focusInPanel)
        cbAbout->setFocus(Qt::OtherFocusReason);
}

void TForm1::keyPressEvent(QKeyEvent* event)
{
    // Escape closes the About panel as OK does (during a command it stops
    // the command instead, before it gets here).
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier
        && panelAbout->isVisible()) {
        Button4Click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm1::Label11Click()
{
    // Whether a browser could be started is not reported.
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(makerUrl)));
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // A command stops at its next message boundary; the window closes then.
    if (running_ > 0) {
        closeRequested_ = true;
        stopRequested_ = true;
        // Without this Qt would close the window while the command is still using its bars and its
        // log.
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

// No value means the drop is refused as a whole: one web address, one Maildir or one file named
// twice among several good files is enough. The drag handlers ask this on every move, so it does
// no more than look at the names and folders.
std::optional<QStringList> TForm1::droppedFiles(const QDropEvent& event) const
{
    // During a command a new source would change the boxes that the command still reads.
    if (running_ > 0 || AniIndicator1->isAnimating())
        return std::nullopt;
    const QMimeData* data = event.mimeData();
    if (data == nullptr || !data->hasUrls() || data->urls().isEmpty())
        return std::nullopt;
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return std::nullopt;
        const QString path = url.toLocalFile();
        // A folder is a bundle, or a folder of mailboxes; the same file
        // twice would be split twice into one folder.
        if ((QFileInfo(path).isDir() && !isFile(path) && !isCollection(path))
            || paths.contains(path))
            return std::nullopt;
        paths.append(path);
    }
    return paths;
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt sends the later moves and the drop only to a widget that accepted the enter event, so the
    // same test has to answer it.
    dragMoveEvent(event);
}

void TForm1::dragMoveEvent(QDragMoveEvent* event)
{
    if (droppedFiles(*event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TForm1::dropEvent(QDropEvent* event)
{
    // Tested afresh and not remembered from the last move, as the files or the state of the window
    // may have changed since.
    const std::optional<QStringList> files = droppedFiles(*event);
    if (!files) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    chooser::dropSource(OpenDialog1, *files, browseView());
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        // Only drags that carry URLs are taken over. Dragged text falls through to the base class,
        // and the box handles it as usual.
        if (drop->mimeData() != nullptr && drop->mimeData()->hasUrls()) {
            if (type == QEvent::Drop)
                dropEvent(drop);
            else
                dragMoveEvent(static_cast<QDragMoveEvent*>(event));
            // True for a refused drop too; otherwise the box would take the event and insert the
            // file's address as text.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
