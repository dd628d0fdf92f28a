// Choosing the source and the target from the window: the two Browse buttons
// (dialogs replaced by the chooser's seams) and a file dropped onto the window.

#include "support.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using support::Window;

class TestSource : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sourceBrowseFillsBothBoxesAndRetestsTheSource();
    void severalFilesChosenStandInTheBoxQuoted();
    void sourceTextOfSeveralFilesReadsBack_data();
    void sourceTextOfSeveralFilesReadsBack();
    void targetBrowseFillsTheTargetBox();
    void drop_data();
    void drop();
    void dropOntoABoxIsForTheWindow();

private:
    // Declared before dir, so plain member destruction would remove the folder first; cleanup()
    // resets the two explicitly to get the other order.
    std::unique_ptr<Window> window;
    std::unique_ptr<QTemporaryDir> dir;
    QString mailbox;
};

namespace {

// Drags the URLs over `target` and drops them; true when the drag was accepted.
bool dragAndDrop(QWidget* target, const QList<QUrl>& urls)
{
    // Both events only point at this data, which is enough because sendEvent() returns after the
    // event has been handled.
    QMimeData data;
    data.setUrls(urls);
    const QPoint where = target->rect().center();
    QDragEnterEvent enter(where, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(where, Qt::CopyAction, &data, Qt::LeftButton, {});
    // Sent even when the enter was refused, so that the caller can check that a refused drag
    // changed nothing. The result reports the enter event alone.
    QApplication::sendEvent(target, &drop);
    return enter.isAccepted();
}

} // namespace

void TestSource::init()
{
    dir = std::make_unique<QTemporaryDir>();
    // A failed check in init() makes Qt Test skip the test function, so the tests can take the
    // folder, the mailbox and the window for granted.
    QVERIFY2(dir->isValid(), qPrintable(dir->errorString()));
    mailbox = dir->filePath(QStringLiteral("Inbox.mbx"));
    QVERIFY(support::writeFile(mailbox, support::mailbox(2)));
    window = std::make_unique<Window>();
    (*window)->show();
    QVERIFY(QTest::qWaitForWindowExposed(window->form.get()));
}

void TestSource::cleanup()
{
    // The runners are not tied to a window and would outlast the test, while some of them capture
    // its local variables by reference. Clearing them keeps a later click from calling into a
    // finished test.
    chooser::OpenDialog::setRunner({});
    chooser::setDirectoryRunner({});
    window.reset();
    dir.reset();
}

void TestSource::sourceBrowseFillsBothBoxesAndRetestsTheSource()
{
    TForm1& form = **window;
    chooser::OpenDialog::setRunner([this](QWidget*) { return QStringList{mailbox}; });
    QTest::mouseClick(form.btnBrowseOpen, Qt::LeftButton);
    QCOMPARE(form.Edit1->text(), mailbox);
    QCOMPARE(form.Edit2->text(), chooser::proposedTarget(mailbox));
    QVERIFY(form.Button1->isEnabled());
    // Two lines: a heading, then the path of the one file.
    QCOMPARE(support::logLines(form).size(), 2);
    QCOMPARE(support::logLines(form).last(), mailbox);
}

void TestSource::severalFilesChosenStandInTheBoxQuoted()
{
    TForm1& form = **window;
    const QString other = dir->filePath(QStringLiteral("Sent \"old\".mbx"));
    QVERIFY(support::writeFile(other, support::mailbox(3)));
    chooser::OpenDialog::setRunner([&](QWidget*) { return QStringList{mailbox, other}; });
    QTest::mouseClick(form.btnBrowseOpen, Qt::LeftButton);
    QCOMPARE(form.Edit1->text(), chooser::sourceText({mailbox, other}));
    // The proposal follows the first file alone, here Inbox.mbx.
    QCOMPARE(form.Edit2->text(), chooser::proposedTarget(mailbox));
    QCOMPARE(support::logLines(form), (QStringList{"Mailbox Files Selected:", mailbox, other}));
    QVERIFY(form.Button1->isEnabled());

    // Counted as a collection: each mailbox into a folder named after it.
    form.Memo1->clear();
    form.Button1Click();
    // Two messages in Inbox.mbx and three in the other mailbox make 5.
    QCOMPARE(form.Label2->text(), QStringLiteral("5"));
    QCOMPARE(support::logLines(form).last(), QStringLiteral("5 items found in 2 mailboxes."));
    form.Button2Click();
    const QString target = chooser::proposedTarget(mailbox);
    // The proposed target ends in a slash, so the folder name is appended directly. Numbering
    // starts again in each folder: the last files are 2-email.eml and 3-email.eml, not
    // 5-email.eml.
    QCOMPARE(support::readFile(target + "Inbox/2-email.eml"), support::message(2));
    QCOMPARE(support::readFile(target + "Sent \"old\"/3-email.eml"), support::message(3));
    QCOMPARE(support::logLines(form).last(), QStringLiteral("5 items written to %1.").arg(target));

    // A cancel keeps the choice.
    chooser::OpenDialog::setRunner([](QWidget*) { return QStringList{}; });
    QTest::mouseClick(form.btnBrowseOpen, Qt::LeftButton);
    QCOMPARE(form.Edit1->text(), chooser::sourceText({mailbox, other}));
}

// Qt Test calls this before init(), when the temporary folder does not exist yet, hence the
// placeholder that the test fills in.
void TestSource::sourceTextOfSeveralFilesReadsBack_data()
{
    QTest::addColumn<QStringList>("files"); // "@" stands for the temporary folder
    QTest::addColumn<QString>("text"); // the source box's text for them

    QTest::newRow("one file, as it is") << QStringList{"@/a b"} << "@/a b";
    QTest::newRow("two files") << QStringList{"@/a", "@/b c"} << "\"@/a\" \"@/b c\"";
    // Inside the quotes a quote becomes \" and a backslash becomes two, so back\slash is written
    // back\\slash.
    QTest::newRow("quotes and backslashes")
        << QStringList{"@/\"q\"", "@/back\\slash"} << "\"@/\\\"q\\\"\" \"@/back\\\\slash\"";
}

void TestSource::sourceTextOfSeveralFilesReadsBack()
{
    QFETCH(QStringList, files);
    QFETCH(QString, text);
    for (QString& file : files)
        file.replace(QLatin1Char('@'), dir->path());
    text.replace(QLatin1Char('@'), dir->path());
    QCOMPARE(chooser::sourceText(files), text);
    QCOMPARE(chooser::sourceFiles(text), files);
    // A file that stands under the whole text is that file, whatever it
    // looks like.
    const QString typed = QStringLiteral("\"a\" \"b\"");
    // Splits into two names as long as no file is called by the whole text; the next step creates
    // one.
    QCOMPARE(chooser::sourceFiles(typed), (QStringList{"a", "b"}));
    QVERIFY(support::writeFile(dir->filePath(typed), "x"));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir->path()));
    const QStringList read = chooser::sourceFiles(typed);
    // Restored before the result is compared, since a failing QCOMPARE returns at once and would
    // leave later tests running in a folder that is about to be removed.
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(read, QStringList{typed});
    // Text that is not a list of quoted names is one name.
    QCOMPARE(chooser::sourceFiles(text + QStringLiteral(" tail")),
             QStringList{text + QStringLiteral(" tail")});
}

void TestSource::targetBrowseFillsTheTargetBox()
{
    TForm1& form = **window;
    const QString chosen = dir->path();
    chooser::setDirectoryRunner(
        [&](const QString&, const QString&) { return std::optional<QString>(chosen); });
    QTest::mouseClick(form.Button3, Qt::LeftButton);
    // The chosen path has no slash at its end; the box must show it with one.
    QCOMPARE(form.Edit2->text(), chosen + QLatin1Char('/'));
    QVERIFY(!support::logLines(form).isEmpty());
}

void TestSource::drop_data()
{
    QTest::addColumn<QStringList>("names"); // relative to the temporary folder
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("taken");

    QTest::newRow("one file") << QStringList{"Inbox.mbx"} << false << true;
    QTest::newRow("one file while busy") << QStringList{"Inbox.mbx"} << true << false;
    QTest::newRow("two files") << QStringList{"Inbox.mbx", "Sent.mbx"} << false << true;
    QTest::newRow("a file and a folder of mailboxes")
        << QStringList{"Inbox.mbx", "Mail"} << false << true;
    // One unfit entry refuses the whole drop, as in the rows below where a good file comes with a
    // Maildir folder.
    QTest::newRow("the same file twice") << QStringList{"Inbox.mbx", "Inbox.mbx"} << false << false;
    QTest::newRow("a Maildir folder") << QStringList{"Maildir"} << false << false;
    QTest::newRow("a file and a Maildir folder")
        << QStringList{"Inbox.mbx", "Maildir"} << false << false;
    QTest::newRow("a web address")
        << QStringList{"https://example.org/Inbox.mbx"} << false << false;
}

void TestSource::drop()
{
    QFETCH(QStringList, names);
    QFETCH(bool, busy);
    QFETCH(bool, taken);
    TForm1& form = **window;
    // These three subfolders mark a Maildir. The folder Mail holds a plain mailbox file instead,
    // which is why its row is taken and the Maildir rows are not.
    for (const char* sub : {"Maildir/cur", "Maildir/new", "Maildir/tmp"})
        QVERIFY(QDir(dir->path()).mkpath(QLatin1String(sub)));
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("Mail")));
    QVERIFY(support::writeFile(dir->filePath(QStringLiteral("Mail/Inbox")), support::mailbox(1)));
    QVERIFY(support::writeFile(dir->filePath(QStringLiteral("Sent.mbx")), support::mailbox(1)));

    QList<QUrl> urls;
    QStringList files;
    for (const QString& name : names) {
        // For the web address this is a meaningless path, but it is read only in rows that are
        // taken.
        files << dir->filePath(name);
        urls << (name.startsWith(QLatin1String("https:")) ? QUrl(name)
                                                          : QUrl::fromLocalFile(files.last()));
    }
    if (busy)
        DisableButtons();
    QCOMPARE(dragAndDrop(&form, urls), taken);
    if (taken) {
        QCOMPARE(form.Edit1->text(), chooser::sourceText(files));
        // Holds for all rows that are taken because each of them names Inbox.mbx first.
        QCOMPARE(form.Edit2->text(), chooser::proposedTarget(mailbox));
        QCOMPARE(support::logLines(form).last(), files.last());
        QVERIFY(form.Button1->isEnabled());
    } else {
        QVERIFY(form.Edit1->text().isEmpty());
        QVERIFY(form.Edit2->text().isEmpty());
        QVERIFY(form.Memo1->toPlainText().isEmpty());
    }
}

void TestSource::dropOntoABoxIsForTheWindow()
{
    TForm1& form = **window;
    // A text box could take the drop itself and insert the path; this text must be replaced by the
    // proposed target instead.
    form.Edit2->setText(QStringLiteral("typed"));
    QVERIFY(dragAndDrop(form.Edit2, {QUrl::fromLocalFile(mailbox)}));
    QCOMPARE(form.Edit1->text(), mailbox);
    QCOMPARE(form.Edit2->text(), chooser::proposedTarget(mailbox));
}

QTEST_MAIN(TestSource)
#include "tst_source.moc"
