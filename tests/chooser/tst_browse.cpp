/*
 * Runs the source and target Browse commands against scripted answers and checks the box texts,
 * the log lines and the re-tests of the source box that follow. Each test loads answers into the
 * open dialog's runner or the directory chooser's runner, calls a command from chooser.h, and
 * compares what the recording lists and boxes then hold. The BrowseView ties it together: its
 * callbacks write to lists of the test object. Qt Test calls init() before and cleanup() after
 * each test and each data row, so boxes, lists and runners start fresh.
 */
#include "chooser.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <deque>
#include <memory>
#include <optional>

using Choice = std::optional<QString>;
// Lets QVariant carry a Choice, which the addColumn<Choice> and QFETCH calls below depend on. The
// macro specialises a Qt template, so it has to stand outside any namespace.
Q_DECLARE_METATYPE(Choice)

namespace {

// The heading is a log entry of its own, and the path follows as a second entry. The tests compare
// both exactly.
const QString kFileSelected = QStringLiteral("Mailbox File Selected:");
const QString kDirectorySelected = QStringLiteral("Target Directory Selected:");

// Gives the cancel the type Choice. A bare std::nullopt streamed into a data row would have its
// own type, which does not match the column. Choice("") is something else: a confirmed answer with
// an empty path.
Choice cancelled()
{
    return std::nullopt;
}

// The next scripted answer; a cancel once the script has run out.
Choice nextAnswer(std::deque<Choice>& answers)
{
    // front() and pop_front() are undefined on an empty deque, so this test has to come first.
    if (answers.empty())
        return std::nullopt;
    // Copying an optional QString out trips a false -Wmaybe-uninitialized in GCC 12.
    const bool confirmed = answers.front().has_value();
    // A cancel also yields an empty string here, so only the flag read above tells it from a
    // confirmed empty path. Both are taken before pop_front() destroys the element.
    const QString path = answers.front().value_or(QString());
    answers.pop_front();
    return confirmed ? Choice(path) : std::nullopt;
}

} // namespace

// The two Browse commands driven through their real handlers, with the modal
// dialogs replaced by scripted answers.
class TestBrowse : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Qt Test pairs the slots by name: the one ending in _data fills the table, then its partner
    // runs once for each row.
    void browseSource_data();
    void browseSource();
    void browseSourceCancelledAfterConfirmedRestoresIt();
    void dropSourceActsLikeConfirmedBrowse();

    void browseTarget_data();
    void browseTarget();
    void browseTargetStartsNearTheTargetOrTheMailbox_data();
    void browseTargetStartsNearTheTargetOrTheMailbox();

    void selectDirectoryPassesTitleAndStart();
    void selectDirectoryCancelLeavesArgument_data();
    void selectDirectoryCancelLeavesArgument();

private:
    // Answers the next dialog runs from a script and notes what they were given.
    void scriptOpenDialog(std::deque<Choice> answers);
    void scriptDirectoryChooser(std::deque<Choice> answers);

    // Owns both boxes as their Qt parent; source_ and target_ are plain pointers that die with it.
    std::unique_ptr<QWidget> window_;
    QLineEdit* source_ = nullptr;
    QLineEdit* target_ = nullptr;
    QStringList log_;
    QStringList sourceChanged_; // the source box text at each re-test
    // Gets one entry for each run of the open dialog, so its length also tells how often the
    // dialog was shown.
    QList<QWidget*> openParents_;
    QList<QStringList> chooserCalls_; // {title, start directory} per run
    chooser::BrowseView view_;
};

void TestBrowse::init()
{
    window_ = std::make_unique<QWidget>();
    source_ = new QLineEdit(window_.get());
    target_ = new QLineEdit(window_.get());
    // One test object serves all tests, so lines left by an earlier row would otherwise end up in
    // this row's comparisons.
    log_.clear();
    sourceChanged_.clear();
    openParents_.clear();
    chooserCalls_.clear();
    view_.source = source_;
    view_.target = target_;
    view_.appendLog = [this](const QString& line) { log_ << line; };
    // Notes the text at the moment of the call. A re-test made before the box got its new text
    // would record the old one and fail the comparison.
    view_.sourceChanged = [this] { sourceChanged_ << source_->text(); };
}

// The runners are set outside the test object and hold a pointer to it together with the rest of a
// script. Replacing them with empty ones keeps leftover answers from reaching the next test.
// Resetting the window deletes both boxes, so source_ and target_ may not be used again until
// init() has set them.
void TestBrowse::cleanup()
{
    chooser::OpenDialog::setRunner({});
    chooser::setDirectoryRunner({});
    window_.reset();
}

void TestBrowse::scriptOpenDialog(std::deque<Choice> answers)
{
    // The lambda owns the script and is mutable because nextAnswer() removes an answer at each
    // run. That is how two runs in one test get different answers.
    chooser::OpenDialog::setRunner([this, answers = std::move(answers)](QWidget* parent) mutable {
        openParents_ << parent;
        const Choice answer = nextAnswer(answers);
        // A confirmed answer becomes a list of one path, a cancel an empty list. A confirmed name
        // of blanks is still a list of one.
        return answer ? QStringList{*answer} : QStringList{};
    });
}

void TestBrowse::scriptDirectoryChooser(std::deque<Choice> answers)
{
    // Hands the Choice on as it is, so a confirmed empty path and a cancel reach the chooser as
    // different answers.
    chooser::setDirectoryRunner(
        [this, answers = std::move(answers)](const QString& title,
                                             const QString& directory) mutable -> Choice {
            chooserCalls_ << QStringList{title, directory};
            return nextAnswer(answers);
        });
}

void TestBrowse::browseSource_data()
{
    QTest::addColumn<Choice>("answer");
    QTest::addColumn<QString>("typedSource");
    QTest::addColumn<QString>("expectedSource");
    QTest::addColumn<QString>("expectedTarget");
    QTest::addColumn<QStringList>("expectedLog");

    // The target box starts as "/keep/" in every row.
    QTest::newRow("confirmed") << Choice("/Volumes/Data/Mail/Inbox.mbx") << ""
                               << "/Volumes/Data/Mail/Inbox.mbx"
                               << "/Volumes/Data/Mail/Inbox.mbx.extracted/"
                               << QStringList{kFileSelected, "/Volumes/Data/Mail/Inbox.mbx"};
    QTest::newRow("confirmed file under the root")
        << Choice("/Inbox") << ""
        << "/Inbox"
        << "/Inbox.extracted/" << QStringList{kFileSelected, "/Inbox"};
    QTest::newRow("confirmed replaces a typed source")
        << Choice("/Inbox") << "/typed/by/hand"
        << "/Inbox"
        << "/Inbox.extracted/" << QStringList{kFileSelected, "/Inbox"};
    // Trimming comes before everything else: the 12 characters of "/Mail/Inbox " become 11, and
    // the box, the proposed target and the log all show the short form.
    QTest::newRow("confirmed name ending in a blank is trimmed")
        << Choice("/Mail/Inbox ") << ""
        << "/Mail/Inbox"
        << "/Mail/Inbox.extracted/" << QStringList{kFileSelected, "/Mail/Inbox"};
    QTest::newRow("confirmed non-ASCII directory")
        << Choice("/Users/anna/Données/Inbox.mbx") << ""
        << "/Users/anna/Données/Inbox.mbx"
        << "/Users/anna/Données/Inbox.mbx.extracted/"
        << QStringList{kFileSelected, "/Users/anna/Données/Inbox.mbx"};
    // Three blanks trim to nothing, so this ends as a cancel on first use does: no proposal, no
    // log lines, and the typed text is gone.
    QTest::newRow("confirmed name of blanks only empties the box") << Choice("   ") << "/typed"
                                                                   << ""
                                                                   << "/keep/" << QStringList{};
    QTest::newRow("cancelled on first use empties the box, logs nothing")
        << cancelled() << ""
        << ""
        << "/keep/" << QStringList{};
    // The source box takes what the dialog remembers, which is nothing yet, so typed text is lost.
    // A cancelled target browse, in contrast, leaves its box alone.
    QTest::newRow("cancelled on first use also discards a typed source")
        << cancelled() << "/typed/by/hand"
        << ""
        << "/keep/" << QStringList{};
}

void TestBrowse::browseSource()
{
    QFETCH(Choice, answer);
    QFETCH(QString, typedSource);
    QFETCH(QString, expectedSource);
    QFETCH(QString, expectedTarget);
    QFETCH(QStringList, expectedLog);

    source_->setText(typedSource);
    target_->setText("/keep/");
    scriptOpenDialog({answer});
    // A new dialog for each row remembers no file, which is what makes the cancelled rows a first
    // use.
    chooser::OpenDialog dialog(window_.get());

    chooser::browseSource(dialog, view_);

    QCOMPARE(openParents_, QList<QWidget*>{window_.get()});
    QCOMPARE(source_->text(), expectedSource);
    QCOMPARE(target_->text(), expectedTarget);
    QCOMPARE(log_, expectedLog);
    // Re-tested once, on every path, after the box got its new text.
    QCOMPARE(sourceChanged_, QStringList{expectedSource});
}

// A cancel after a confirmed run acts like confirming the remembered file again. The source box
// goes from "/typed/meanwhile" back to the inbox, and the target goes from the chosen
// "/Volumes/Backup/Out/" back to the proposal made from the inbox.
void TestBrowse::browseSourceCancelledAfterConfirmedRestoresIt()
{
    const QString inbox = "/Volumes/Data/Mail/Inbox.mbx";
    scriptOpenDialog({inbox, cancelled()});
    scriptDirectoryChooser({"/Volumes/Backup/Out"});
    chooser::OpenDialog dialog(window_.get());

    chooser::browseSource(dialog, view_);
    chooser::browseTarget(view_, window_.get());
    QCOMPARE(target_->text(), "/Volumes/Backup/Out/");
    source_->setText("/typed/meanwhile");
    // Emptied so that the comparisons below cover the second browse alone.
    log_.clear();
    sourceChanged_.clear();

    chooser::browseSource(dialog, view_);

    QCOMPARE(dialog.fileNames(), QStringList{inbox});
    QCOMPARE(source_->text(), inbox);
    QCOMPARE(target_->text(), "/Volumes/Data/Mail/Inbox.mbx.extracted/");
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    QCOMPARE(log_, (QStringList{kFileSelected, inbox}));
    QCOMPARE(sourceChanged_, QStringList{inbox});
}

void TestBrowse::dropSourceActsLikeConfirmedBrowse()
{
    // This cancel is meant for the browse at the end. A dialog run by the drop itself would show
    // up in openParents_.
    scriptOpenDialog({cancelled()});
    chooser::OpenDialog dialog(window_.get());

    chooser::dropSource(dialog, {"/Volumes/Data/Mail/Dropped.mbx "}, view_);

    QVERIFY(openParents_.isEmpty()); // a drop shows no dialog
    QCOMPARE(source_->text(), "/Volumes/Data/Mail/Dropped.mbx");
    QCOMPARE(target_->text(), "/Volumes/Data/Mail/Dropped.mbx.extracted/");
    QCOMPARE(log_, (QStringList{kFileSelected, "/Volumes/Data/Mail/Dropped.mbx"}));
    QCOMPARE(sourceChanged_, QStringList{"/Volumes/Data/Mail/Dropped.mbx"});

    // The dialog now remembers the dropped file, so a cancel brings it back.
    source_->clear();
    chooser::browseSource(dialog, view_);
    QCOMPARE(source_->text(), "/Volumes/Data/Mail/Dropped.mbx");
}

// The heading is logged only if the box holds more than blanks, but the box text is logged
// untrimmed. So "  " gives the single line "  ", while " /Out " gives the heading and then " /Out
// " with its blanks.
void TestBrowse::browseTarget_data()
{
    QTest::addColumn<Choice>("answer");
    QTest::addColumn<QString>("initialTarget");
    QTest::addColumn<QString>("expectedTarget");
    QTest::addColumn<QStringList>("expectedLog");

    QTest::newRow("confirmed gets a trailing delimiter")
        << Choice("/Volumes/Backup/Out") << ""
        << "/Volumes/Backup/Out/" << QStringList{kDirectorySelected, "/Volumes/Backup/Out/"};
    QTest::newRow("confirmed replaces the proposal")
        << Choice("/Volumes/Backup/Out") << "/Volumes/Data/Mail/Inbox.mbx.extracted/"
        << "/Volumes/Backup/Out/" << QStringList{kDirectorySelected, "/Volumes/Backup/Out/"};
    QTest::newRow("confirmed root stays one delimiter")
        << Choice("/") << ""
        << "/" << QStringList{kDirectorySelected, "/"};
    QTest::newRow("confirmed non-ASCII directory unchanged")
        << Choice("/Volumes/Données") << ""
        << "/Volumes/Données/" << QStringList{kDirectorySelected, "/Volumes/Données/"};
    QTest::newRow("cancelled with an empty box logs one empty line") << cancelled() << ""
                                                                     << "" << QStringList{""};
    QTest::newRow("cancelled logs the box unchanged")
        << cancelled() << "/Volumes/Data/Mail/Inbox.mbx.extracted/"
        << "/Volumes/Data/Mail/Inbox.mbx.extracted/"
        << QStringList{kDirectorySelected, "/Volumes/Data/Mail/Inbox.mbx.extracted/"};
    QTest::newRow("cancelled with blanks only logs them untrimmed") << cancelled() << "  "
                                                                    << "  " << QStringList{"  "};
    QTest::newRow("cancelled keeps a typed target's blanks")
        << cancelled() << " /Out "
        << " /Out " << QStringList{kDirectorySelected, " /Out "};
    // Taken as a confirmed path, the empty string would get a delimiter and turn the target into
    // "/", the root.
    QTest::newRow("empty selection counts as a cancel")
        << Choice("") << "/keep/"
        << "/keep/" << QStringList{kDirectorySelected, "/keep/"};
}

void TestBrowse::browseTarget()
{
    QFETCH(Choice, answer);
    QFETCH(QString, initialTarget);
    QFETCH(QString, expectedTarget);
    QFETCH(QStringList, expectedLog);

    target_->setText(initialTarget);
    // A marker text: browsing for a target may neither change the source box nor cause a re-test
    // of it.
    source_->setText("/untouched");
    scriptDirectoryChooser({answer});

    chooser::browseTarget(view_, window_.get());

    QCOMPARE(target_->text(), expectedTarget);
    QCOMPARE(log_, expectedLog);
    QCOMPARE(source_->text(), "/untouched");
    QVERIFY(sourceChanged_.isEmpty());
}

// The chooser opens where the user is likely to look: at the target the box
// names, or the nearest folder of it that exists, else beside the mailbox,
// else at the home folder.
void TestBrowse::browseTargetStartsNearTheTargetOrTheMailbox_data()
{
    QTest::addColumn<QString>("target"); // "@" stands for a temporary folder
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("start");

    QTest::newRow("the target") << "@/out/"
                                << ""
                                << "@/out";
    // The blanks are trimmed, then the search climbs from "deeper" past "new", neither of which
    // exists, to "out", which does.
    QTest::newRow("a target not made yet") << " @/out/new/deeper "
                                           << ""
                                           << "@/out";
    QTest::newRow("beside the mailbox") << ""
                                        << "@/Inbox.mbx"
                                        << "@";
    // The mailbox itself has to exist. Its folder does, yet a missing file sends the chooser to
    // the home folder.
    QTest::newRow("the home folder") << ""
                                     << "@/missing.mbx" << QDir::homePath();
    QTest::newRow("the target typed with ~") << "~"
                                             << "" << QDir::homePath();
}

void TestBrowse::browseTargetStartsNearTheTargetOrTheMailbox()
{
    QFETCH(QString, target);
    QFETCH(QString, source);
    QFETCH(QString, start);
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    // Creates just what the rows expect to find: the folder "out" and, below, an empty Inbox.mbx.
    // The other names in the table stay missing on purpose.
    QVERIFY(QDir(dir.path()).mkdir("out"));
    QFile mailbox(dir.filePath("Inbox.mbx"));
    QVERIFY(mailbox.open(QIODevice::WriteOnly));
    mailbox.close();
    target_->setText(target.replace('@', dir.path()));
    source_->setText(source.replace('@', dir.path()));
    // A cancel is enough, since only the start directory handed to the chooser is compared.
    scriptDirectoryChooser({cancelled()});

    chooser::browseTarget(view_, window_.get());

    QCOMPARE(chooserCalls_,
             QList<QStringList>{
                 (QStringList{"Select Target Directory", start.replace('@', dir.path())})});
}

// The second argument works both ways: it goes in as the start directory and comes back as the
// chosen one. No delimiter is added here; the browseTarget rows show it added to the box text.
void TestBrowse::selectDirectoryPassesTitleAndStart()
{
    scriptDirectoryChooser({"/Volumes/Données/Out"});
    QString directory = "/Volumes";

    QVERIFY(chooser::SelectDirectory("Pick One", directory));

    QCOMPARE(directory, "/Volumes/Données/Out");
    QCOMPARE(chooserCalls_, QList<QStringList>{(QStringList{"Pick One", "/Volumes"})});
}

void TestBrowse::selectDirectoryCancelLeavesArgument_data()
{
    QTest::addColumn<Choice>("answer");
    QTest::addColumn<QString>("directory");

    QTest::newRow("cancelled") << cancelled() << "/Volumes/Start";
    QTest::newRow("cancelled, empty start") << cancelled() << "";
    QTest::newRow("empty selection") << Choice("") << "/Volumes/Start";
}

void TestBrowse::selectDirectoryCancelLeavesArgument()
{
    QFETCH(Choice, answer);
    QFETCH(QString, directory);
    scriptDirectoryChooser({answer});
    // SelectDirectory may write to its argument, so it gets a copy and the fetched value stays for
    // the comparison.
    QString argument = directory;

    QVERIFY(!chooser::SelectDirectory("Select Target Directory", argument));

    QCOMPARE(argument, directory);
}

// Widgets need a QApplication, which this main creates. The .moc file included after it supplies
// the meta-object code of a Q_OBJECT class defined in a .cpp file.
QTEST_MAIN(TestBrowse)
#include "tst_browse.moc"
