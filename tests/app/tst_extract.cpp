// "Extract": the target directory test and one-level creation, the file names
// built from the target text as typed, the log lines, counters and bar, and
// the refusal to write ranges into a mailbox that changed since the count.

#include "messages.h"
#include "support.h"

#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

using support::Window;

// Drives the form through a count and then an extraction, and compares the log, the files on disk,
// the counter, the bar and the enabled controls with exact expectations. Every test and data row
// works in its own temporary folder and window. Names are written with "@" for that folder, whose
// path is known only at run time, and are expanded by path() before use. The refusal tests pair
// with the successful ones: they also check what must not have happened, such as a created
// directory or a written file.
class TestExtract : public QObject {
    Q_OBJECT

private slots:
    // QtTest finds these two slots by name and runs them around each test function, and around
    // each row of a data-driven one, so no file, log line or counter carries over to the next.
    void init();
    void cleanup();

    // A slot ending in _data fills the table for the slot of the same name without the suffix.
    // That one then runs once per row and fetches the columns by the names and types declared
    // here.
    void extract_data();
    void extract();
    void directoryNotCreatable_data();
    void directoryNotCreatable();
    void secondExtractionRewritesTheFiles();
    void oneMessageFillsTheBar();
    void mailboxChangedSinceTheCount_data();
    void mailboxChangedSinceTheCount();
    void sameFileUnderAnotherNameIsStillTheCountedOne();
    void mailboxNamedLikeAMessageInItsOwnTarget();
    void ordinaryMbox();
    void archiveOfTwoMailboxes();
    void archiveWithAnEncryptedMember();

private:
    // Takes its argument by value because replace() edits the string in place. "@/out/" becomes
    // the folder's path followed by "/out/", while text without "@", such as the empty target,
    // passes through unchanged.
    QString path(QString name) const { return name.replace(QLatin1Char('@'), dir->path()); }
    // These helpers stand outside the slots section so that QtTest does not run them as tests.
    void count(const QString& source, int messages);
    QStringList writtenFiles() const;

    std::unique_ptr<Window> window;
    std::unique_ptr<QTemporaryDir> dir;
};

void TestExtract::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY2(dir->isValid(), qPrintable(dir->errorString()));
    // Two steps lead to the form: dereferencing the pointer gives the Window, and dereferencing
    // that gives the TForm1. Hence **window and (*window)-> in the tests.
    window = std::make_unique<Window>();
}

void TestExtract::cleanup()
{
    // Fails a test that reported an error without looking for one itself. The refusals tested here
    // are expected in the log, not in this list. The list belongs to the window, so it has to be
    // read before the reset.
    QVERIFY(window->errors.isEmpty());
    window.reset();
    dir.reset();
}

// Writes a mailbox with the given number of messages, enters it as the source and counts it. On a
// new window a successful call leaves exactly three log lines, the first of which is not compared.
// Callers rely on this when they cut the log with mid(3) to see only what the extraction added.
void TestExtract::count(const QString& source, int messages)
{
    QVERIFY(support::writeFile(source, support::mailbox(messages)));
    support::commitSource(**window, source);
    (*window)->Button1Click();
    // The parentheses around the braced list are needed: QCOMPARE is a macro, and the preprocessor
    // would otherwise split its arguments at the commas inside the braces.
    QCOMPARE(support::logLines(**window).mid(1),
             (QStringList{"Counting completed!",
                          QStringLiteral("%1 %2 found in %3.")
                              .arg(messages)
                              .arg(messages == 1 ? "item" : "items")
                              .arg(source)}));
}

// Searches subfolders too, so a file written in the wrong place below the temporary folder shows
// up as well. Any file matching the pattern is listed, even a mailbox that happens to carry such a
// name.
QStringList TestExtract::writtenFiles() const
{
    QStringList files;
    QDirIterator it(dir->path(), {QStringLiteral("*-email.eml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // QDirIterator promises no order, so the list is sorted to make it comparable.
    files.sort();
    return files;
}

void TestExtract::extract_data()
{
    QTest::addColumn<QString>("source"); // "@" stands for the temporary folder
    QTest::addColumn<QString>("target"); // the target box text
    QTest::addColumn<bool>("existing"); // @/out exists before
    QTest::addColumn<QString>("directory"); // exists afterwards
    QTest::addColumn<QString>("names"); // the files' names up to the number

    QTest::newRow("existing directory") << "@/Inbox.mbx"
                                        << "@/out/" << true << "@/out"
                                        << "@/out/";
    QTest::newRow("missing directory is created") << "@/Inbox.mbx"
                                                  << "@/new/" << false << "@/new"
                                                  << "@/new/";
    // A typed target without a final "/" names the directory its files go
    // in, as Browse's does (written beside it, they were lost to the user).
    QTest::newRow("no final delimiter: files in the directory") << "@/Inbox.mbx"
                                                                << "@/out" << false << "@/out"
                                                                << "@/out/";
    // The directory is found from the trimmed text, but the names keep the blanks: for message 1
    // the file is "@/out/ \t1-email.eml", a name beginning with a blank and a tab inside @/out.
    QTest::newRow("blanks after the final delimiter begin the names")
        << "@/Inbox.mbx"
        << "@/out/ \t" << true << "@/out"
        << "@/out/ \t";
    // Here the blank follows the directory name instead of a delimiter, so it is dropped: "@/out "
    // creates @/out and the first file is "@/out/1-email.eml".
    QTest::newRow("blank after the name, created") << "@/Inbox.mbx"
                                                   << "@/out " << false << "@/out"
                                                   << "@/out/";
    // Both the mailbox and the target lie in a folder with an accented name, so reading, creating
    // the directory and writing all have to encode such names correctly.
    QTest::newRow("non-ASCII names") << "@/Données/boîte.mbx"
                                     << "@/Données/extraits/" << false << "@/Données/extraits"
                                     << "@/Données/extraits/";
}

void TestExtract::extract()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(bool, existing);
    QFETCH(QString, directory);
    QFETCH(QString, names);
    // Made for every row although only the non-ASCII one uses it. That row needs it beforehand,
    // since the mailbox is written there and extraction creates just the last level, "extraits".
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("Données")));
    if (existing)
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("out")));
    count(path(source), 3);
    TForm1& form = **window;
    form.Edit2->setText(path(target));

    // Clicks the real button, which a disabled widget would ignore, so this also shows that the
    // count enabled it. The other tests call Button2Click() directly.
    QTest::mouseClick(form.Button2, Qt::LeftButton);

    // The last line is expected to show the trimmed target even in the row where the file names
    // keep their trailing blanks. The box is read after the run, so the expectation follows the
    // text it holds then.
    QCOMPARE(
        support::logLines(form).mid(3),
        (QStringList{"Extracting, please wait...",
                     "Items were extracted and saved to the target directory.",
                     "3 items written to "
                         + chooser::homeExpanded(chooser::trimmed(form.Edit2->text())) + "."}));
    QVERIFY(QFileInfo(path(directory)).isDir());
    QStringList expected;
    for (int k = 1; k <= 3; ++k) {
        const QString file = path(names) + QString::number(k) + QStringLiteral("-email.eml");
        QCOMPARE(support::readFile(file), support::message(k));
        expected << file;
    }
    // Sorted as writtenFiles() sorts, by text and not by number: with more messages "10-email.eml"
    // would come before "2-email.eml".
    expected.sort();
    QCOMPARE(writtenFiles(), expected);
    QCOMPARE(form.Label3->text(), QStringLiteral("3"));
    QCOMPARE(form.Label3->accessibleName(), QStringLiteral("Items Extracted: 3"));
    // The bar runs to one more than the number of messages, here 3 + 1 = 4, and has to stand at
    // that maximum when the extraction is done.
    QCOMPARE(form.ProgressBar2->maximum(), 4);
    QCOMPARE(form.ProgressBar2->value(), 4);
    QCOMPARE(support::busyControls(form), (QList<bool>{true, true, true, true, true, false}));
}

void TestExtract::directoryNotCreatable_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("reason");

    // Shared by the rows in which a parent is missing or the name is empty; the system reports
    // both in the same words.
    const QString missing = QStringLiteral("The reason: No such file or directory.");
    // @/a does not exist, so making @/a/b would take two levels. Only one is ever created, and the
    // attempt fails.
    QTest::newRow("two levels down") << "@/a/b/"
                                     << "Can't create directory: @/a/b/" << missing;
    // The blanks around the target are gone from the logged line, which shows that the text is
    // trimmed before the directory is tested and named.
    QTest::newRow("two levels down, blanks around") << " \t@/a/b/  "
                                                    << "Can't create directory: @/a/b/" << missing;
    QTest::newRow("empty box") << ""
                               << "Can't create directory: " << missing;
    QTest::newRow("only blanks") << "   "
                                 << "Can't create directory: " << missing;
    // The path exists but is the mailbox file itself, so the reason differs from that of a missing
    // parent.
    QTest::newRow("names the mailbox") << "@/Inbox.mbx"
                                       << "Can't create directory: @/Inbox.mbx"
                                       << "The reason: Not a directory.";
}

void TestExtract::directoryNotCreatable()
{
    QFETCH(QString, target);
    QFETCH(QString, line);
    QFETCH(QString, reason);
    count(path("@/Inbox.mbx"), 2);
    TForm1& form = **window;
    form.Edit2->setText(path(target));
    // A value that no run over two messages would leave. Finding "9" afterwards proves that the
    // refusal came before the counter was touched.
    form.Label3->setText(QStringLiteral("9"));

    // Made after count(), so it watches the extraction alone. Zero turns means that the command
    // ended before it let the event loop run even once.
    support::TurnProbe probe;
    form.Button2Click();

    QCOMPARE(probe.turns, 0);
    // The Part's line, then why.
    const QStringList lines = support::logLines(form).mid(3);
    // value() returns an empty string for a missing index, so a log that is too short fails the
    // comparison instead of reading past the end.
    QCOMPARE(lines.value(0), path(line));
    QCOMPARE(lines.value(1), reason);
    QCOMPARE(lines.size(), 2);
    // The first level must not be left behind when the second cannot be made.
    QVERIFY(!QFileInfo::exists(path("@/a")));
    QVERIFY(writtenFiles().isEmpty());
    QCOMPARE(form.Label3->text(), QStringLiteral("9"));
    QCOMPARE(support::busyControls(form), (QList<bool>{true, true, true, true, true, false}));
}

void TestExtract::secondExtractionRewritesTheFiles()
{
    count(path("@/Inbox.mbx"), 3);
    TForm1& form = **window;
    form.Edit2->setText(path("@/out/"));
    form.Button2Click();
    // Spoils one of the three files between the runs. The exact comparison below would also reveal
    // bytes of this content left behind the rewritten message.
    QVERIFY(support::writeFile(path("@/out/2-email.eml"), QByteArray(5000, 'x')));

    QStringList shownAtFirstTurn;
    // Records only the first turn, since the list is no longer empty afterwards. The first run
    // left 3 in the label and 4 on the bar, so seeing 1 and 2 proves that both were set anew
    // before that turn.
    support::TurnProbe probe([&] {
        if (shownAtFirstTurn.isEmpty())
            shownAtFirstTurn << form.Label3->text() << QString::number(form.ProgressBar2->value());
    });
    form.Button2Click();

    for (int k = 1; k <= 3; ++k)
        QCOMPARE(support::readFile(path("@/out/%1-email.eml").arg(k)), support::message(k));
    // The two files whole are kept as they stood; the one changed is rewritten.
    QCOMPARE(support::logLines(form).size(), 10);
    // The ten lines are three from the count, three from the first extraction and four from the
    // second, which adds this note to the usual three.
    QVERIFY(support::logLines(form).contains(
        QStringLiteral("Note: 2 of the files stood there already with their items, and were kept "
                       "as they were.")));
    // The first turn follows the first message; the rest still shows the last run.
    QCOMPARE(shownAtFirstTurn, (QStringList{"1", "2"}));
}

void TestExtract::oneMessageFillsTheBar()
{
    count(path("@/Inbox.mbx"), 1);
    TForm1& form = **window;
    form.Edit2->setText(path("@/out/"));
    form.Button2Click();
    QCOMPARE(form.Label3->text(), QStringLiteral("1"));
    // The smallest case of the same sum: 1 + 1 = 2, reached after the single message.
    QCOMPARE(form.ProgressBar2->maximum(), 2);
    QCOMPARE(form.ProgressBar2->value(), 2);
    QCOMPARE(support::readFile(path("@/out/1-email.eml")), support::message(1));
}

void TestExtract::mailboxChangedSinceTheCount_data()
{
    // The word selects the branch that alters the mailbox or the source box between count and
    // extraction; "blank" is handled by the final else.
    QTest::addColumn<QString>("change");
    QTest::newRow("replaced by a copy") << "replace";
    QTest::newRow("grew") << "grow";
    QTest::newRow("shrank") << "shrink";
    QTest::newRow("deleted") << "delete";
    QTest::newRow("box names another file of the same size") << "other";
    QTest::newRow("box text gained a blank") << "blank";
}

void TestExtract::mailboxChangedSinceTheCount()
{
    QFETCH(QString, change);
    const QString source = path("@/Inbox.mbx");
    count(source, 3);
    TForm1& form = **window;
    // This directory does not exist yet, so its absence at the end shows that the mailbox is
    // checked before the target is created.
    form.Edit2->setText(path("@/new/"));

    QFile file(source);
    // The copy has the same content and size, and rename() puts it under the counted name in one
    // step. Neither name nor size can reveal the change, only that it is a different file on disk.
    if (change == QLatin1String("replace")) {
        QVERIFY(support::writeFile(path("@/copy"), support::mailbox(3)));
        QVERIFY(::rename(qPrintable(path("@/copy")), qPrintable(source)) == 0);
    } else if (change == QLatin1String("grow")) {
        // The file is closed at once because QFile buffers writes; the extraction has to see the
        // grown file.
        QVERIFY(file.open(QIODevice::Append) && file.write(support::message(4)) > 0);
        file.close();
    } else if (change == QLatin1String("shrink")) {
        QVERIFY(file.resize(file.size() - 1));
    } else if (change == QLatin1String("delete")) {
        QVERIFY(file.remove());
    } else if (change == QLatin1String("other")) {
        // Sets the box text alone, without commitSource(), so the earlier count still stands while
        // the box names a file that was not counted.
        QVERIFY(support::writeFile(path("@/other.mbx"), support::mailbox(3)));
        form.Edit1->setText(path("@/other.mbx"));
    } else {
        form.Edit1->setText(source + QLatin1Char(' '));
    }

    support::TurnProbe probe;
    form.Button2Click();

    QCOMPARE(probe.turns, 0);
    // A single line is expected: the command stops before it even logs "Extracting, please
    // wait...".
    QCOMPARE(
        support::logLines(form).mid(3),
        QStringList{"ERROR: The mailbox changed since it was counted. Please count it again."});
    QVERIFY(!QFileInfo::exists(path("@/new")));
    QVERIFY(writtenFiles().isEmpty());
    QCOMPARE(support::busyControls(form), (QList<bool>{true, true, true, true, true, false}));
}

void TestExtract::sameFileUnderAnotherNameIsStillTheCountedOne()
{
    QVERIFY(support::writeFile(path("@/Inbox.mbx"), support::mailbox(2)));
    // A hard link is a second name for the same file, the reverse of the "replace" case above. It
    // is made before the count because link() itself alters the file's link count and change time;
    // after the count nothing touches the file.
    QVERIFY(::link(qPrintable(path("@/Inbox.mbx")), qPrintable(path("@/hard.mbx"))) == 0);
    count(path("@/Inbox.mbx"), 2);
    TForm1& form = **window;
    form.Edit1->setText(path("@/hard.mbx"));
    form.Edit2->setText(path("@/out/"));
    form.Button2Click();
    QVERIFY(support::logLines(form).contains(
        QStringLiteral("Items were extracted and saved to the target directory.")));
    QCOMPARE(support::readFile(path("@/out/2-email.eml")), support::message(2));
}

// Splitting a message file again into its own folder would replace the
// mailbox by its own first message: refused before anything is written.
void TestExtract::mailboxNamedLikeAMessageInItsOwnTarget()
{
    // With three messages, the second output file would be @/2-email.eml, which is the mailbox
    // being read.
    count(path("@/2-email.eml"), 3);
    TForm1& form = **window;
    form.Edit2->setText(path("@/"));

    form.Button2Click();

    // Unlike a changed mailbox, this is refused only after the "Extracting" line has been logged.
    QCOMPARE(support::logLines(form).mid(3),
             (QStringList{"Extracting, please wait...",
                          "ERROR: The target directory holds the mailbox under a message file "
                          "name. Please choose another target directory."}));
    QCOMPARE(support::readFile(path("@/2-email.eml")), support::mailbox(3));
    // The one match is the mailbox itself. 1-email.eml would not have collided, yet it is absent
    // too, so the names are checked before the first write.
    QCOMPARE(writtenFiles(), QStringList{path("@/2-email.eml")});
    QCOMPARE(support::busyControls(form), (QList<bool>{true, true, true, true, true, false}));
}

// An ordinary mbox, told by its first line, is counted at its From_ lines
// (not at the marker in a body) and each file holds its message without the
// From_ line and the empty line before the next one.
void TestExtract::ordinaryMbox()
{
    // The text starts with a blank and two line feeds, the 3 bytes the note reports. "Moving From
    // Windows" holds the marker in the middle of a line and must not start a third message.
    QVERIFY(
        support::writeFile(path("@/Inbox"),
                           " \n\nFrom a@example.org Mon Jan  1 00:00:00 2024\nSubject: one\n\n"
                           "Moving From Windows to Linux\n\n"
                           "From b@example.org Tue Jan  2 00:00:00 2024\nSubject: two\n\nbye\n"));
    TForm1& form = **window;
    support::commitSource(form, path("@/Inbox"));
    form.Button1Click();
    QCOMPARE(support::logLines(form).mid(support::logLines(form).size() - 3),
             QStringList({QStringLiteral("Counting completed!"),
                          QStringLiteral("2 items found in %1.").arg(path("@/Inbox")),
                          QStringLiteral("Note: 3 bytes before the first message belong to no "
                                         "message.")}));
    QCOMPARE(form.Label2->text(), QStringLiteral("2"));
    form.Edit2->setText(path("@/out/"));

    form.Button2Click();

    QVERIFY(support::logLines(form).contains(
        QStringLiteral("Items were extracted and saved to the target directory.")));
    // In the mailbox "Linux" is followed by two line feeds; the second is the separator before the
    // next From_ line and is left out of the file.
    QCOMPARE(support::readFile(path("@/out/1-email.eml")),
             QByteArray("Subject: one\n\nMoving From Windows to Linux\n"));
    QCOMPARE(support::readFile(path("@/out/2-email.eml")), QByteArray("Subject: two\n\nbye\n"));
    QCOMPARE(writtenFiles().size(), 2);
    QCOMPARE(form.Label3->text(), QStringLiteral("2"));
}

// A tgz as tar writes it: counted and extracted as the command line does,
// the first mailbox into the target, the second into a folder named after
// it; the log names both and the file that is no mailbox.
void TestExtract::archiveOfTwoMailboxes()
{
    QVERIFY(QDir().mkpath(path("@/src")));
    QVERIFY(
        support::writeFile(path("@/src/Inbox.mbox"),
                           "From a@example.org Mon Jan  1 00:00:00 2024\nSubject: one\n\nhi\n\n"
                           "From b@example.org Tue Jan  2 00:00:00 2024\nSubject: two\n\nbye\n"));
    QVERIFY(support::writeFile(path("@/src/notes.txt"), "not mail\n"));
    QVERIFY(
        support::writeFile(path("@/src/Sent.mbox"),
                           "From c@example.org Wed Jan  3 00:00:00 2024\nSubject: three\n\nso\n"));
    // The -C option makes tar store bare member names, which the log lines below repeat. The
    // members are archived in the order given, and execute() returns tar's exit code, 0 on
    // success.
    QCOMPARE(QProcess::execute(QStringLiteral("tar"),
                               {QStringLiteral("czf"), path("@/mail.tgz"), QStringLiteral("-C"),
                                path("@/src"), QStringLiteral("Inbox.mbox"),
                                QStringLiteral("notes.txt"), QStringLiteral("Sent.mbox")}),
             0);
    TForm1& form = **window;
    support::commitSource(form, path("@/mail.tgz"));
    form.Button1Click();
    const QStringList notes{
        QStringLiteral("Note: the mailbox is an archive of 2 mailboxes:"),
        QStringLiteral("  Inbox.mbox: 2 items."), QStringLiteral("  Sent.mbox: 1 item."),
        QStringLiteral("Note: 1 other file in the archive is no mailbox, left as it is: "
                       "notes.txt.")};
    // Six lines are the two of any count plus the four notes.
    QCOMPARE(support::logLines(form).mid(support::logLines(form).size() - 6),
             QStringList({QStringLiteral("Counting completed!"),
                          QStringLiteral("3 items found in %1.").arg(path("@/mail.tgz"))})
                 + notes);
    // Each mailbox numbers its own messages: listed mailbox by mailbox.
    QStringList listed;
    // Queued before the click because cbMessagesClick() does not return while the modal dialog is
    // open; the timer fires inside the dialog's own event loop.
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<MessagesDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        // The rows arrive after the dialog opens, so this keeps processing events until they are
        // there or the wait times out.
        QTRY_VERIFY(dialog->filled());
        QVERIFY(!dialog->table()->isColumnHidden(MessageListModel::Mailbox));
        const QAbstractItemModel* rows = dialog->table()->model();
        for (int r = 0; r < rows->rowCount(); ++r)
            listed << rows->index(r, MessageListModel::Mailbox).data().toString() + QLatin1Char(' ')
                    + rows->index(r, MessageListModel::Subject).data().toString();
        // Closing the dialog lets cbMessagesClick() return, and only then is the list compared.
        dialog->reject();
    });
    form.cbMessagesClick();
    const QString archive = path("@/mail.tgz");
    QCOMPARE(listed,
             (QStringList{archive + ": Inbox.mbox one", archive + ": Inbox.mbox two",
                          archive + ": Sent.mbox three"}));
    form.Edit2->setText(path("@/out/"));

    form.Button2Click();

    const QStringList log = support::logLines(form);
    QVERIFY2(log.contains(QStringLiteral("3 items written to %1.").arg(path("@/out/"))),
             qPrintable(log.join('\n')));
    QVERIFY(
        log.contains(QStringLiteral("  Inbox.mbox: 2 items written to %1.").arg(path("@/out/"))));
    // Both mailboxes have a first message, so both produce a 1-email.eml. The separate folder
    // keeps the second from overwriting the first.
    QVERIFY(log.contains(
        QStringLiteral("  Sent.mbox: 1 item written to %1.").arg(path("@/out/Sent.mbox/"))));
    QCOMPARE(support::readFile(path("@/out/1-email.eml")), QByteArray("Subject: one\n\nhi\n"));
    QCOMPARE(support::readFile(path("@/out/2-email.eml")), QByteArray("Subject: two\n\nbye\n"));
    QCOMPARE(support::readFile(path("@/out/Sent.mbox/1-email.eml")),
             QByteArray("Subject: three\n\nso\n"));
    QCOMPARE(writtenFiles().size(), 3);
    // The counter adds up over the mailboxes, 2 + 1 = 3, although the file numbers start again.
    QCOMPARE(form.Label3->text(), QStringLiteral("3"));
}

// A zip whose other member is encrypted: the mailbox is counted, and the log
// names the member that could not be read.
void TestExtract::archiveWithAnEncryptedMember()
{
    // The zip tool may not be installed, so the test is skipped rather than failed.
    if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty())
        QSKIP("no zip here");
    QVERIFY(QDir().mkpath(path("@/src")));
    QVERIFY(
        support::writeFile(path("@/src/Inbox.mbox"),
                           "From a@example.org Mon Jan  1 00:00:00 2024\nSubject: one\n\nhi\n"));
    QVERIFY(support::writeFile(path("@/src/secret.pdf"), "not mail\n"));
    QProcess zip;
    zip.setWorkingDirectory(path("@/src"));
    // The password applies to a whole run of zip, so the members are added in two runs: this one
    // encrypts, the next appends the mailbox in the clear. The encrypted member thus stands first,
    // and the mailbox must still be found behind it.
    zip.start(QStringLiteral("zip"),
              {QStringLiteral("-q"), QStringLiteral("-P"), QStringLiteral("pw"), path("@/mail.zip"),
               QStringLiteral("secret.pdf")});
    QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);
    zip.start(QStringLiteral("zip"),
              {QStringLiteral("-q"), path("@/mail.zip"), QStringLiteral("Inbox.mbox")});
    QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);
    TForm1& form = **window;
    support::commitSource(form, path("@/mail.zip"));
    form.Button1Click();
    QCOMPARE(support::logLines(form).mid(support::logLines(form).size() - 2),
             QStringList({QStringLiteral("Note: the mailbox is an archive; the mailbox in it is "
                                         "Inbox.mbox."),
                          QStringLiteral("Note: secret.pdf in the archive is not read: it is "
                                         "encrypted.")}));
    QCOMPARE(form.Label2->text(), QStringLiteral("1"));
}

// The moc file included after this line holds the meta-object code for the class, needed because
// Q_OBJECT is used in a source file and not in a header.
QTEST_MAIN(TestExtract)
#include "tst_extract.moc"
