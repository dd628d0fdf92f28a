// "Count Items": the source box test on a committed edit, the count with its
// log lines, counters and progress bars, and what it leaves enabled.

#include "split.h"
#include "support.h"

#include <QTemporaryDir>
#include <QtTest>

using support::Window;

// Each test gets its own form and its own temporary folder. ItemOffsets is the exception: it is a
// global that outlives both and holds whatever the last scan left.
class TestCount : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sourceTest_data();
    void sourceTest();
    void sourceIsTestedWhenTheEditIsCommitted();
    void count_data();
    void count();
    void countFindingNothingDisablesExtractAgain();
    void countClearsBothBarsAndBothNumbers();
    void sourceNamingNoFile_data();
    void sourceNamingNoFile();
    void returnOnTheButtonCountsAndKeepsTheFocus();
    void aFolderOfMailboxesIsCountedAndExtractedAsOne();

private:
    QString path(const QString& name) const { return dir->filePath(name); }

    std::unique_ptr<Window> window;
    std::unique_ptr<QTemporaryDir> dir;
};

void TestCount::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY2(dir->isValid(), qPrintable(dir->errorString()));
    window = std::make_unique<Window>();
    (*window)->show();
    // Waits for an active window, not merely an exposed one: QApplication::focusWidget() and the
    // focus changes that commit an edit depend on it.
    QVERIFY(QTest::qWaitForWindowActive(window->form.get()));
}

void TestCount::cleanup()
{
    // Holds for every test here: a refused source or an empty count is expected in the log, never
    // in a message box.
    QVERIFY(window->errors.isEmpty());
    // The form goes before the folder, so the files are not removed underneath a living window.
    window.reset();
    dir.reset();
}

void TestCount::sourceTest_data()
{
    QTest::addColumn<QString>("source"); // "@" stands for the temporary folder
    QTest::addColumn<bool>("enabled");

    QTest::newRow("existing file") << "@/Inbox.mbx" << true;
    QTest::newRow("link to the file") << "@/link" << true;
    QTest::newRow("missing file") << "@/missing.mbx" << false;
    // A folder of mailboxes is counted as one.
    QTest::newRow("directory") << "@" << true;
    // The link itself exists but what it points to does not, so testing for the directory entry
    // alone would wrongly accept it.
    QTest::newRow("dangling link") << "@/dangling" << false;
    // The one refused row that expects no particular log text: sourceTest skips its error checks
    // for an empty name.
    QTest::newRow("empty box") << "" << false;
    // The name is taken as typed. With the blank trimmed off it would find Inbox.mbx and the row
    // would fail.
    QTest::newRow("trailing blank") << "@/Inbox.mbx " << false;
    QTest::newRow("non-ASCII name") << "@/Données/boîte.mbx" << true;
    // A directory whose messages lie in a file named mbox inside it, as sourceTest builds it.
    QTest::newRow("Apple Mail folder") << "@/Export.mbox" << true;
    // Unlike the plain folder above, one made up of cur, new and tmp is refused.
    QTest::newRow("Maildir folder") << "@/Maildir" << false;
}

void TestCount::sourceTest()
{
    QFETCH(QString, source);
    QFETCH(bool, enabled);
    // All files are made for every row, so the rows differ in nothing but the text committed to
    // the source box.
    QVERIFY(support::writeFile(path("Inbox.mbx"), support::mailbox(1)));
    QVERIFY(QFile::link(path("Inbox.mbx"), path("link")));
    // Nothing ever creates "gone", which is what leaves this link dangling.
    QVERIFY(QFile::link(path("gone"), path("dangling")));
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("Données")));
    QVERIFY(support::writeFile(path("Données/boîte.mbx"), support::mailbox(1)));
    QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("Export.mbox")));
    QVERIFY(support::writeFile(path("Export.mbox/mbox"), support::mailbox(1)));
    for (const char* sub : {"Maildir/cur", "Maildir/new", "Maildir/tmp"})
        QVERIFY(QDir(dir->path()).mkpath(QLatin1String(sub)));

    TForm1& form = **window;
    // Starts at the opposite of what the row expects, so the check passes only if the commit
    // really sets the button. A row expecting true begins with false.
    form.Button1->setEnabled(!enabled);
    // Switched on by hand to show that a commit, accepted or refused, leaves Extract alone.
    form.Button2->setEnabled(true);
    // Values that no commit would produce, so that anything left over from before is recognised
    // below.
    form.Label2->setText(QStringLiteral("45"));
    form.Edit2->setText(QStringLiteral("earlier/"));
    source.replace(QLatin1Char('@'), dir->path());
    support::commitSource(form, source);
    QCOMPARE(form.Button1->isEnabled(), enabled);
    QVERIFY(form.Button2->isEnabled());
    if (enabled) {
        // A typed mailbox proposes its own target, as Browse does, so that
        // Extract never puts it into the folder of the mailbox before.
        QVERIFY(form.Memo1->toPlainText().isEmpty());
        // Both sides use proposedTarget: this proves that the form applies the proposal, not that
        // the proposal itself is right.
        QCOMPARE(form.Edit2->text(), chooser::proposedTarget(source));
    } else if (!source.isEmpty()) {
        // A typed name that is no mailbox says why, and the numbers of the
        // mailbox before go.
        QVERIFY2(support::logLines(form).first().startsWith("ERROR: " + source + ": "),
                 qPrintable(form.Memo1->toPlainText()));
        QCOMPARE(form.Label2->text(), QStringLiteral("0"));
        // A refused name proposes no target, so the one typed earlier stays.
        QCOMPARE(form.Edit2->text(), QStringLiteral("earlier/"));
    }
}

void TestCount::sourceIsTestedWhenTheEditIsCommitted()
{
    QVERIFY(support::writeFile(path("Inbox.mbx"), support::mailbox(1)));
    TForm1& form = **window;
    form.Edit1->setFocus();
    QTest::keyClicks(form.Edit1, path("Inbox.mbx"));
    // The name is complete and the file exists, yet typing alone tests nothing; the button waits
    // for Return.
    QVERIFY(!form.Button1->isEnabled());
    QTest::keyClick(form.Edit1, Qt::Key_Return);
    QVERIFY(form.Button1->isEnabled());

    // Leaving the box commits the edit too.
    QTest::keyClicks(form.Edit1, QStringLiteral(".old"));
    // The box now names Inbox.mbx.old, which does not exist, but the button still shows the result
    // of the last commit until the focus leaves.
    QVERIFY(form.Button1->isEnabled());
    form.Edit2->setFocus();
    QVERIFY(!form.Button1->isEnabled());
}

void TestCount::count_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("found");
    // The lines after the Part's own, which say what the count found.
    QTest::addColumn<QStringList>("after");

    // The "@" is still in the text here; count() puts the folder's path in its place before
    // comparing.
    const QString three = QStringLiteral("3 items found in @/Inbox.mbx.");
    // What it is, where it is no mailbox.
    QTest::newRow("empty file") << QByteArray() << 0 << QStringList{"It is empty."};
    // The body's lower-case "from windows" must not count, here and in the next row: the marker is
    // matched with its case.
    QTest::newRow("one message") << QByteArray("Subject: nothing\r\n\r\nfrom windows\r\n") << 0
                                 << QStringList{
                                        "It is one message, with no From_ line or marker "
                                        "before it, not a mailbox: a message file as it is."};
    QTest::newRow("no marker") << QByteArray("nothing\r\nfrom windows\r\n") << 0
                               << QStringList{"Neither \"From Windows\" nor a From_ line begins a "
                                              "message."};
    QTest::newRow("lines that begin with From")
        << QByteArray("Notes\n\nFrom here on\nx\n") << 0
        << QStringList{"No message begins with \"From Windows\", but lines begin with \"From \": "
                       "choose the kind \"mbox\" in Options, then count again."};
    QTest::newRow("a message") << support::mailbox(1) << 1
                               << QStringList{"1 item found in @/Inbox.mbx."};
    QTest::newRow("three messages") << support::mailbox(3) << 3 << QStringList{three};
    // "preamble" and its line end are 8 + 2 = 10 bytes, the number in the note. They do not change
    // the count of three.
    QTest::newRow("text before the first message")
        << "preamble\r\n" + support::mailbox(3) << 3
        << QStringList{three, "Note: 10 bytes before the first message belong to no message."};
    // The file ends right behind the marker, with no line end and no text, and still holds one
    // message.
    QTest::newRow("exactly the marker")
        << QByteArray("From Windows") << 1 << QStringList{"1 item found in @/Inbox.mbx."};
}

void TestCount::count()
{
    QFETCH(QByteArray, content);
    QFETCH(int, found);
    QFETCH(QStringList, after);
    QVERIFY(support::writeFile(path("Inbox.mbx"), content));
    TForm1& form = **window;
    support::commitSource(form, path("Inbox.mbx"));

    QTest::mouseClick(form.Button1, Qt::LeftButton);

    const QString closing = found > 0 ? QStringLiteral("Counting completed!")
                                      : QStringLiteral("ERROR: Nothing found.");
    after.replaceInStrings(QStringLiteral("@"), dir->path());
    // Two lines are common to every row, the start and the closing one; the row's own lines must
    // follow with nothing in between or after.
    QCOMPARE(support::logLines(form),
             QStringList({"Counting Items, Please wait...", closing}) + after);
    QCOMPARE(form.Label2->text(), QString::number(found));
    // Extract is enabled only if something was found, the other controls are enabled again in any
    // case, and the last value says that the indicator has stopped.
    QCOMPARE(support::busyControls(form), (QList<bool>{true, found > 0, true, true, true, false}));
    // The table has a leading 0 and the file size at its end besides the messages: three messages
    // make 5 entries, and a count that found nothing still makes 2.
    QCOMPARE(ItemOffsets.size(), std::size_t(found + 2));
    // A bar that a count which found nothing left full would say otherwise.
    if (!content.isEmpty())
        QCOMPARE(form.ProgressBar1->value(), found > 0 ? form.ProgressBar1->maximum() : 0);
}

void TestCount::countFindingNothingDisablesExtractAgain()
{
    QVERIFY(support::writeFile(path("three.mbx"), support::mailbox(3)));
    QVERIFY(support::writeFile(path("none.mbx"), "no messages here"));
    TForm1& form = **window;
    support::commitSource(form, path("three.mbx"));
    form.Button1Click();
    QVERIFY(form.Button2->isEnabled());
    QCOMPARE(form.Label2->text(), QStringLiteral("3"));
    // A screen reader hears what the number counts.
    QCOMPARE(form.Label2->accessibleName(), QStringLiteral("Items Found: 3"));

    // Committing another source does not touch Extract, as sourceTest shows, so it is the second
    // count that has to disable it.
    support::commitSource(form, path("none.mbx"));
    form.Button1Click();
    QVERIFY(!form.Button2->isEnabled());
    // Count Items stays usable, so the same or another file can be tried at once.
    QVERIFY(form.Button1->isEnabled());
    QCOMPARE(form.Label2->text(), QStringLiteral("0"));
    QCOMPARE(form.Label2->accessibleName(), QStringLiteral("Items Found: 0"));
    QVERIFY(support::logLines(form).contains(QStringLiteral("ERROR: Nothing found.")));
}

// Each count starts its bars and its counters from zero: the number of the
// last extraction would otherwise stand beside a count that it does not
// belong to.
void TestCount::countClearsBothBarsAndBothNumbers()
{
    QVERIFY(support::writeFile(path("Inbox.mbx"), support::mailbox(2)));
    TForm1& form = **window;
    support::commitSource(form, path("Inbox.mbx"));
    // Leftovers as an earlier count and extraction would have left them.
    form.ProgressBar2->setValue(80);
    form.Label3->setText(QStringLiteral("7"));
    form.ProgressBar1->setValue(50);
    // Filled in the first turn only, since later turns may already see the bar moving with the
    // count.
    QList<int> barsAtFirstTurn;
    // The probe fires inside Button1Click, whenever the command lets the event loop turn. It thus
    // proves that the bars are cleared before the work, not after it. Without any turn the list
    // stays empty and the comparison fails.
    support::TurnProbe probe([&] {
        if (barsAtFirstTurn.isEmpty())
            barsAtFirstTurn = {form.ProgressBar1->value(), form.ProgressBar2->value()};
    });
    form.Button1Click();
    QCOMPARE(barsAtFirstTurn, (QList<int>{0, 0}));
    // Still zero after the count, which moves the first bar alone.
    QCOMPARE(form.ProgressBar2->value(), 0);
    QCOMPARE(form.Label3->text(), QStringLiteral("0"));
}

void TestCount::sourceNamingNoFile_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("deleted after the edit") << "@/Inbox.mbx";
    QTest::newRow("Maildir folder") << "@/Maildir";
    QTest::newRow("leading blank") << " @/Inbox.mbx";
}

void TestCount::sourceNamingNoFile()
{
    QFETCH(QString, source);
    QVERIFY(support::writeFile(path("Inbox.mbx"), support::mailbox(2)));
    for (const char* sub : {"Maildir/cur", "Maildir/new", "Maildir/tmp"})
        QVERIFY(QDir(dir->path()).mkpath(QLatin1String(sub)));
    TForm1& form = **window;
    // Committed while the file is still there, which enables Count Items.
    support::commitSource(form, path("Inbox.mbx"));
    form.ProgressBar1->setValue(40);
    // Set without a commit, so the click meets a name that has not been tested. The count must
    // therefore check the source itself and not rely on the button having been enabled.
    form.Edit1->setText(source.replace(QLatin1Char('@'), dir->path()));
    QVERIFY(QFile::remove(path("Inbox.mbx")));

    form.Button1Click();

    // The error is the only line: the refusal comes before the count announces itself.
    QCOMPARE(support::logLines(form),
             QStringList{"ERROR: Selected mailbox file can not be opened."});
    QCOMPARE(support::busyControls(form), (QList<bool>{true, false, true, true, true, false}));
    // The bar keeps its 40 because a refused source never gets as far as clearing it.
    QCOMPARE(form.ProgressBar1->value(), 40);
}

// From the keyboard: Return presses the focused button, and the focus is
// where it was once the count is done, not on the next button along.
void TestCount::returnOnTheButtonCountsAndKeepsTheFocus()
{
    TForm1& form = **window;
    QVERIFY(support::writeFile(path("Inbox.mbx"), support::mailbox(3)));
    support::commitSource(form, path("Inbox.mbx"));
    form.Button1->setFocus();
    QCOMPARE(QApplication::focusWidget(), form.Button1);

    QTest::keyClick(form.Button1, Qt::Key_Return);

    QCOMPARE(form.Label2->text(), QStringLiteral("3"));
    // value(1) gives an empty string if the log has fewer than two lines, so a short log fails the
    // comparison instead of going out of bounds.
    QCOMPARE(support::logLines(form).value(1), QStringLiteral("Counting completed!"));
    // The buttons are disabled during a count, and Qt takes the focus from a widget that is
    // disabled, so it has to be given back afterwards.
    QCOMPARE(QApplication::focusWidget(), form.Button1);
}

// A folder as a mail program keeps it: each mailbox counted and its number
// logged, then each written into the folder of the target that mirrors its
// path (Thunderbird's Inbox.sbd/Work into Inbox/Work/), the index file and
// the other files named once.
void TestCount::aFolderOfMailboxesIsCountedAndExtractedAsOne()
{
    QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("Mail/Inbox.sbd")));
    // The mailbox Inbox and the folder Inbox.sbd lie side by side; the target joins them, with
    // Work placed inside Inbox.
    QVERIFY(support::writeFile(path("Mail/Inbox"), support::mailbox(2)));
    QVERIFY(support::writeFile(path("Mail/Inbox.sbd/Work"), support::mailbox(3)));
    QVERIFY(support::writeFile(path("Mail/Inbox.msf"), "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n"));
    TForm1& form = **window;
    support::commitSource(form, path("Mail"));
    QVERIFY(form.Button1->isEnabled());
    QCOMPARE(form.Edit2->text(), chooser::proposedTarget(path("Mail")));
    // Drops what the commit may have logged, so the comparison below sees the count's lines alone.
    form.Memo1->clear();

    form.Button1Click();
    QCOMPARE(form.Label2->text(), QStringLiteral("5"));
    // The whole log in order: one line for each mailbox, the note on the index file, then the
    // closing line and the sum, 2 + 3 = 5.
    QCOMPARE(
        support::logLines(form),
        (QStringList{"Counting Items, Please wait...",
                     QStringLiteral("  %1: 2 items.").arg(path("Mail/Inbox")),
                     QStringLiteral("  %1: 3 items.").arg(path("Mail/Inbox.sbd/Work")),
                     QStringLiteral("Note: 1 other file is no mailbox, left as it is: %1.")
                         .arg(path("Mail/Inbox.msf")),
                     "Counting completed!",
                     QStringLiteral("5 items found in 2 mailboxes of %1.").arg(path("Mail"))}));
    QVERIFY(form.Button2->isEnabled());
    form.Memo1->clear();

    form.Button2Click();
    // Spelled out instead of read from Edit2, so the test also pins the name proposed for a
    // folder.
    const QString target = path("Mail.extracted");
    // The last message of each mailbox, compared byte for byte. Its end comes from the file size
    // and not from a following marker, and since each message has its own text, a wrong number
    // would show.
    QCOMPARE(support::readFile(target + "/Inbox/2-email.eml"), support::message(2));
    QCOMPARE(support::readFile(target + "/Inbox/Work/3-email.eml"), support::message(3));
    // QDir::Files leaves out directories, so the Work folder inside Inbox does not add to the two
    // messages.
    QCOMPARE(QDir(target + "/Inbox").entryList(QDir::Files).size(), 2);
    QCOMPARE(QDir(target + "/Inbox/Work").entryList(QDir::Files).size(), 3);
    const QStringList log = support::logLines(form);
    QVERIFY2(log.contains(QStringLiteral("  %1: 3 items written to %2/Inbox/Work/.")
                              .arg(path("Mail/Inbox.sbd/Work"), target)),
             qPrintable(log.join(QLatin1Char('\n'))));
    QCOMPARE(log.last(), QStringLiteral("5 items written to %1/.").arg(target));
    // The counter runs over both mailboxes, 2 + 3, and does not start again with the second.
    QCOMPARE(form.Label3->text(), QStringLiteral("5"));
}

QTEST_MAIN(TestCount)
#include "tst_count.moc"
