// The Options dialog and what it changes: the kind of mailbox, compressed
// data split as it is, names from the headers, file dates, the index and
// the flush, remembered between runs; the typed target and "~"; and the log
// lines that say what happened beyond the form's own.

#include "support.h"

#include "options.h"
#include "split.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using support::Window;

// Runs the real form and dialog against files in a temporary directory. Choices reach a window
// through the stored settings: most tests fill a WindowOptions, save it to windowSettings(), and
// only then make the Window, whose log and output files they compare. Qt Test calls init() before
// each test function and cleanup() after it, so no test sees the files or settings of another.
class TestOptions : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rememberedBetweenRuns();
    void dialogShowsTheFirstNameOrWhatIsWrong();
    void atTheirDefaultsTheFormSplitsAsItAlwaysDid();
    void optionsShapeTheSplit();
    void kindToldAndCompressedDataAsItIs();
    void aBagHoldsTheFilesInDataWithItsManifests();
    void nothingFoundSaysWhichChoiceReadsIt_data();
    void nothingFoundSaysWhichChoiceReadsIt();
    void optionsButtonOpensTheDialogAndAskForANewCount();
    void typedTargetAndHomeFolder();
    void logSaysWhatHappened();

private:
    // Every "@" becomes the temporary directory, so "@/out/" gives "<dir>/out/". The name is taken
    // by value because replace() changes the string in place. It needs dir, so it works only
    // between init() and cleanup().
    QString path(QString name) const { return name.replace(QLatin1Char('@'), dir->path()); }
    void countAndExtract(Window& window, const QString& source, const QString& target);

    // Owns the directory on disk: resetting the pointer deletes the directory with all that the
    // test wrote.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestOptions::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY2(dir->isValid(), qPrintable(dir->errorString()));
    // Cleared before a test as well as after it, so that options left by an aborted run cannot
    // change what a test that saves none expects.
    windowSettings().clear();
}

void TestOptions::cleanup()
{
    windowSettings().clear();
    dir.reset();
}

void TestOptions::countAndExtract(Window& window, const QString& source, const QString& target)
{
    // The order is that of a user: the source is committed, counted, and only then extracted,
    // since it is the count that makes Extract available. The handlers are called directly and
    // return when their command has ended, so a caller can read files and log at once.
    support::commitSource(*window, source);
    window->Button1Click();
    window->Edit2->setText(target);
    window->Button2Click();
}

void TestOptions::rememberedBetweenRuns()
{
    // Settings that hold nothing load as the defaults. A field missing from the store therefore
    // reads as its default, and only a field set to something else shows that save() wrote it.
    QCOMPARE(WindowOptions::load(windowSettings()), WindowOptions{});
    WindowOptions chosen;
    chosen.kind = WindowOptions::Kind::mboxrd;
    chosen.decompress = false;
    chosen.names = WindowOptions::Names::custom;
    chosen.customTemplate = QStringLiteral("{n:4} {from}.eml");
    chosen.times = chosen.index = chosen.sync = chosen.labels = true;
    chosen.save(windowSettings());
    // A second QSettings, opened by file name, stands for the next run: the values must come back
    // through the store and not from the object they were saved with.
    QSettings again(windowSettings().fileName(), QSettings::NativeFormat);
    QCOMPARE(WindowOptions::load(again), chosen);
}

void TestOptions::dialogShowsTheFirstNameOrWhatIsWrong()
{
    // Sender and the other headers stay empty; the names below use only the subject, the date and
    // the number.
    sifterly::MessageHeaders first;
    first.subject = "Minutes";
    first.date = 1704103200; // 2024-01-01 10:00:00 UTC
    OptionsDialog dialog(WindowOptions{}, first);
    auto* preview = dialog.findChild<QLabel*>(QStringLiteral("previewLabel"));
    auto* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    QVERIFY(preview && ok);
    // The default name takes nothing from the headers, and the line says just "The first message";
    // the names below that do use them say "of the mailbox".
    QCOMPARE(preview->text(), QStringLiteral("The first message: 1-email.eml"));

    // setChecked() emits the same toggled signal as a click, so the preview follows without any
    // event loop. The dated name is date, time, number and subject, with the time in UTC: 10:00:00
    // becomes "100000".
    dialog.findChild<QRadioButton*>(QStringLiteral("datedButton"))->setChecked(true);
    QCOMPARE(preview->text(),
             QStringLiteral("The first message of the mailbox: 2024-01-01_100000_1_Minutes.eml"));

    dialog.findChild<QRadioButton*>(QStringLiteral("customButton"))->setChecked(true);
    auto* text = dialog.findChild<QLineEdit*>(QStringLiteral("templateEdit"));
    QVERIFY(text->isEnabled());
    // A screen reader names the boxes by their labels, not by their values.
    const auto named = [](QWidget* widget) {
        return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
    };
    QCOMPARE(named(text), QStringLiteral("Template"));
    // A box's name on this system is its value: its label is told as what
    // labels it.
    const auto relations = QAccessible::queryAccessibleInterface(
                               dialog.findChild<QComboBox*>(QStringLiteral("kindBox")))
                               ->relations(QAccessible::Label);
    // Each relation is a pair of the related object's interface and the kind of relation, so
    // "first" is the label itself. One match is enough, whatever else is related to the box.
    QVERIFY(std::any_of(relations.begin(), relations.end(), [](const auto& relation) {
        return relation.first->text(QAccessible::Name) == QStringLiteral("Kind:");
    }));
    // "{n:3}" pads the number to three digits, so message 1 gives "001".
    text->setText(QStringLiteral("{subject}-{n:3}.eml"));
    QCOMPARE(preview->text(), QStringLiteral("The first message of the mailbox: Minutes-001.eml"));
    QVERIFY(ok->isEnabled());
    // A template that cannot name the files says why, and cannot be taken.
    text->setText(QStringLiteral("{subject}{n}"));
    // With nothing between the two fields, different messages can meet in one name: subject "a1"
    // as message 1 and subject "a" as message 11 would both be "a11".
    QVERIFY(preview->text().startsWith(QStringLiteral("This template cannot name the files: ")));
    QVERIFY(preview->text().contains(QStringLiteral("same name")));
    QVERIFY(!ok->isEnabled());
    text->setText(QStringLiteral("{size}"));
    // The reason quotes the field as it was typed, braces included, so that the user can find it
    // in the template.
    QVERIFY(preview->text().contains(QStringLiteral("unknown field {size}")));
    QVERIFY(!ok->isEnabled());

    // The reason is shown whole, on as many lines as it takes, in the
    // dialog as it stands on the screen.
    dialog.show();
    // Widget sizes mean nothing until the layout has run for a window on the screen, so the height
    // checks below wait for that.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    text->setText(QStringLiteral("{subject}{n}"));
    // Makes sure that the reason needs more than one line at this width; if it fitted on one, the
    // check after it would prove nothing about wrapping.
    QVERIFY(preview->heightForWidth(preview->width()) > preview->fontMetrics().height());
    // Retried rather than checked once, because a layout answers a changed text through posted
    // events, after setText() has returned.
    QTRY_VERIFY2(preview->height() >= preview->heightForWidth(preview->width()),
                 qPrintable(QStringLiteral("%1 of %2 pixels shown")
                                .arg(preview->height())
                                .arg(preview->heightForWidth(preview->width()))));

    // Without a mailbox, fields read from headers show as a message without them.
    OptionsDialog none(WindowOptions{}, std::nullopt);
    // A missing date is written as "undated" and a missing subject as nothing, which leaves the
    // "_" before ".eml": "undated" + "_1_" + ".eml".
    none.findChild<QRadioButton*>(QStringLiteral("datedButton"))->setChecked(true);
    QCOMPARE(none.findChild<QLabel*>(QStringLiteral("previewLabel"))->text(),
             QStringLiteral("A message without headers: undated_1_.eml"));
}

void TestOptions::atTheirDefaultsTheFormSplitsAsItAlwaysDid()
{
    QVERIFY(support::writeFile(path("@/Inbox.mbx"), support::mailbox(2)));
    Window window;
    countAndExtract(window, path("@/Inbox.mbx"), path("@/out/"));
    QVERIFY(window.errors.isEmpty());
    // The whole listing is compared, so an extra file, such as an index nobody asked for, fails
    // the test too.
    QCOMPARE(QDir(path("@/out")).entryList(QDir::Files, QDir::Name),
             (QStringList{"1-email.eml", "2-email.eml"}));
    QCOMPARE(support::readFile(path("@/out/2-email.eml")), support::message(2));
}

void TestOptions::optionsShapeTheSplit()
{
    // Two messages with different days and hours, and a label on the second only, so that a date
    // or label given to the wrong message shows.
    QVERIFY(support::writeFile(path("@/Inbox.mbx"),
                               "From Windows 1\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n"
                               "Subject: Minutes\n\nx\n"
                               "From Windows 2\nDate: Tue, 2 Jan 2024 11:00:00 +0000\n"
                               "X-Gmail-Labels: Work/Plans\nSubject: Plans\n\ny\n"));
    WindowOptions options;
    options.names = WindowOptions::Names::dated;
    options.times = options.index = options.sync = options.labels = true;
    // Saved before the window is made, so the window starts with these options as it would after
    // an earlier run.
    options.save(windowSettings());
    Window window;

    countAndExtract(window, path("@/Inbox.mbx"), path("@/out/"));

    QVERIFY2(window.errors.isEmpty(), qPrintable(window.errors.join('\n')));
    const QStringList files = QDir(path("@/out")).entryList(QDir::Files, QDir::Name);
    QCOMPARE(files,
             (QStringList{"2024-01-01_100000_1_Minutes.eml", "2024-01-02_110000_2_Plans.eml",
                          "index.csv"}));
    struct stat info {};
    QCOMPARE(::stat(qPrintable(path("@/out/2024-01-02_110000_2_Plans.eml")), &info), 0);
    // 2024-01-02 11:00:00 UTC, the Date header of the second message: the file carries the time of
    // the message and not that of the split.
    QCOMPARE(static_cast<long long>(info.st_mtime), 1704193200LL);
    const QByteArray index = support::readFile(path("@/out/index.csv"));
    QVERIFY(index.startsWith("Number,File,Offset,Size,Date,From,To,Cc,Subject,Message-ID,Labels,"
                             "Mailbox,Held in,SHA-256\r\n"));
    // The line break before "2" ties the match to the start of a row, so the number and the file
    // name are known to be its first two columns.
    QVERIFY(index.contains("\r\n2,2024-01-02_110000_2_Plans.eml,"));
    // Read against the header row: the date, then From, To and Cc empty, the subject "Plans",
    // Message-ID empty, and the label. Columns without a value keep their commas, so the later
    // ones do not shift.
    QVERIFY(index.contains(",2024-01-02T11:00:00Z,,,,Plans,,Work/Plans,"));
    // The labelled message is also in its label's folder, as the same file.
    struct stat labelled {};
    QCOMPARE(::stat(qPrintable(path("@/out/labels/Work/Plans/2024-01-02_110000_2_Plans.eml")),
                    &labelled),
             0);
    // Equal inode numbers mean one file reached by two names, not a copy. stat() follows links, so
    // this holds for a hard link and for a symbolic one.
    QCOMPARE(labelled.st_ino, info.st_ino);
    // The "/" in "Work/Plans" nests the folders, so only "Work" stands at the top. Message 1 has
    // no label and gets no folder.
    QCOMPARE(QDir(path("@/out/labels")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"Work"});
    // mid(3) skips the three lines that the count wrote before the extraction. The order of the
    // rest is part of the check. "1 label folder" counts "Work/Plans" alone, not the "Work" that
    // holds it.
    QCOMPARE(support::logLines(*window).mid(3),
             (QStringList{"Extracting, please wait...",
                          "Items were extracted and saved to the target directory.",
                          "2 items written to " + path("@/out/") + ".",
                          "The index of the files is " + path("@/out/index.csv") + ".",
                          "Note: 1 label folder in " + path("@/out/labels") + "."}));
}

void TestOptions::aBagHoldsTheFilesInDataWithItsManifests()
{
    QVERIFY(support::writeFile(path("@/Inbox.mbx"), support::mailbox(3)));
    // A bag that stood is no bag while the run writes.
    QVERIFY(QDir(path("@")).mkpath(QStringLiteral("bag")));
    QVERIFY(support::writeFile(path("@/bag/bagit.txt"), "BagIt-Version: 1.0\n"));
    WindowOptions options;
    // The index is asked for too, because inside a bag it is payload: it lies in data/ beside the
    // messages, and the manifest and the totals must include it.
    options.bag = options.index = true;
    options.save(windowSettings());
    Window window;

    countAndExtract(window, path("@/Inbox.mbx"), path("@/bag/"));

    QVERIFY2(window.errors.isEmpty(), qPrintable(window.errors.join('\n')));
    // At the top of the bag there are only its tag files and data/; no message or index may lie
    // beside them.
    QCOMPARE(QDir(path("@/bag")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{"bag-info.txt", "bagit.txt", "data", "manifest-sha256.txt",
                          "tagmanifest-sha256.txt"}));
    QCOMPARE(support::readFile(path("@/bag/data/2-email.eml")), support::message(2));
    const QByteArray manifest = support::readFile(path("@/bag/manifest-sha256.txt"));
    const QByteArray digest
        = QCryptographicHash::hash(support::message(2), QCryptographicHash::Sha256).toHex();
    // A manifest line is the digest in lower-case hex, two spaces, and the path from the bag's
    // root. The digest is computed here from the expected message, independently of the code that
    // wrote the file.
    QVERIFY2(manifest.contains(digest + "  data/2-email.eml\n"), manifest.constData());
    QVERIFY(manifest.contains("  data/index.csv\n"));
    // One line for each payload file: three messages and index.csv.
    QCOMPARE(manifest.count('\n'), 4);
    const QByteArray info = support::readFile(path("@/bag/bag-info.txt"));
    // A message at the marker keeps its marker line in its file, so the three files together are
    // as long as the mailbox. The index's size is added, and the ".4" after the sum below is the
    // number of files.
    const qint64 octets
        = support::mailbox(3).size() + QFileInfo(path("@/bag/data/index.csv")).size();
    QVERIFY2(info.contains("Payload-Oxum: " + QByteArray::number(octets) + ".4\n"),
             info.constData());
    QVERIFY(info.contains("Source-Mailbox: " + QFile::encodeName(path("@/Inbox.mbx")) + "\n"));
    QCOMPARE(support::logLines(*window).mid(3).last(),
             QStringLiteral("The target directory is a BagIt bag of 4 files in data/."));
}

void TestOptions::kindToldAndCompressedDataAsItIs()
{
    // An mbox whose first line is a preamble: told as one, it splits.
    QVERIFY(support::writeFile(path("@/Inbox"),
                               "Exported.\n\nFrom a@example.org Mon Jan  1 "
                               "00:00:00 2024\nSubject: one\n\nx\n"));
    WindowOptions options;
    // As mbox, both the preamble and the From_ line stay out of the file: what is written begins
    // at the "Subject:" header.
    options.kind = WindowOptions::Kind::mbox;
    options.save(windowSettings());
    {
        // The window lives in its own block so that it is gone before other options are stored for
        // the next one.
        Window window;
        countAndExtract(window, path("@/Inbox"), path("@/mbox/"));
        QCOMPARE(support::readFile(path("@/mbox/1-email.eml")), QByteArray("Subject: one\n\nx\n"));
    }
    // Compressed data split as it is: the gzip bytes hold no message.
    QVERIFY(support::writeFile(path("@/box.gz"), QByteArray("\x1f\x8b\x08", 3) + "From Windows"));
    // Starts again from the defaults, so that the kind "mbox" chosen above does not carry over
    // into the compressed case.
    options = {};
    options.decompress = false;
    options.save(windowSettings());
    Window window;
    countAndExtract(window, path("@/box.gz"), path("@/gz/"));
    // The file begins at the marker; the three bytes before it belong to no message and are left
    // out.
    QCOMPARE(support::readFile(path("@/gz/1-email.eml")), QByteArray("From Windows"));
}

// Nothing found in the way the options read the mailbox: the log says which
// choice reads it.
void TestOptions::nothingFoundSaysWhichChoiceReadsIt_data()
{
    // The kind is passed as an int and cast back to the enum in the test function.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("decompress");
    QTest::addColumn<QString>("line");

    const QByteArray mbox = "From a@example.org Mon Jan  1 00:00:00 2024\nSubject: one\n\nx\n";
    QTest::newRow("mbox read at the marker")
        << mbox << int(WindowOptions::Kind::marker) << true
        << QStringLiteral("No message begins with \"From Windows\": choose the kind \"mbox\" in "
                          "Options, then count again.");
    // The reverse of the row above: the marker lines begin with "From " and still do not pass for
    // From_ lines.
    QTest::newRow("marker mailbox read as an mbox")
        << support::mailbox(2) << int(WindowOptions::Kind::mboxrd) << true
        << QStringLiteral("No From_ line begins a message: choose the kind \"Marker\" in "
                          "Options, then count again.");
    // The length 4 is given because the literal ends in a zero byte, at which QByteArray would
    // otherwise stop. "data" is a literal of its own, since its "d" would be read as one more
    // digit of the hex escape.
    QTest::newRow("gzip split as it is")
        << QByteArray("\x1f\x8b\x08\x00", 4) + "data" << int(WindowOptions::Kind::automatic)
        << false
        << QStringLiteral("Neither \"From Windows\" nor a From_ line begins a message: it is gzip "
                          "data; clear \"Split compressed data as it is\" in Options, then count "
                          "again.");
    // When no other choice would find a message either, the line ends at the plain statement and
    // gives no advice.
    QTest::newRow("text told as marker, nothing reads it")
        << QByteArray("just text\n") << int(WindowOptions::Kind::marker) << true
        << QStringLiteral("No message begins with \"From Windows\".");
}

void TestOptions::nothingFoundSaysWhichChoiceReadsIt()
{
    QFETCH(QByteArray, content);
    QFETCH(int, kind);
    QFETCH(bool, decompress);
    QFETCH(QString, line);
    QVERIFY(support::writeFile(path("@/Inbox"), content));
    WindowOptions options;
    options.kind = static_cast<WindowOptions::Kind>(kind);
    options.decompress = decompress;
    options.save(windowSettings());
    Window window;
    support::commitSource(*window, path("@/Inbox"));
    window->Button1Click();
    // A count that found nothing leaves Extract disabled, so there is no way on without counting
    // again.
    QVERIFY(!window->Button2->isEnabled());
    QCOMPARE(support::logLines(*window).last(), line);
}

void TestOptions::optionsButtonOpensTheDialogAndAskForANewCount()
{
    QVERIFY(support::writeFile(path("@/Inbox.mbx"), support::mailbox(2)));
    Window window;
    support::commitSource(*window, path("@/Inbox.mbx"));
    window->Button1Click();
    QVERIFY(window->Button2->isEnabled());

    // The user picks mbox in the dialog and confirms it.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<OptionsDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        // The entry is picked by position: index 2 must be mbox, as the check of the stored kind
        // below confirms. Entries put in before it would change what this line chooses.
        dialog->findChild<QComboBox*>(QStringLiteral("kindBox"))->setCurrentIndex(2);
        dialog->accept();
    });
    // The click returns only when the modal dialog has closed. The timer is therefore started
    // first: it fires in the dialog's own event loop, fills it in and accepts it.
    QTest::mouseClick(window->cbOptions, Qt::LeftButton);

    QCOMPARE(WindowOptions::load(windowSettings()).kind, WindowOptions::Kind::mbox);
    // The count was of another kind: Extract waits for a new one.
    QVERIFY(!window->Button2->isEnabled());
    QCOMPARE(support::logLines(*window).last(),
             QStringLiteral("The options changed how the mailbox is read: count it again."));
}

void TestOptions::typedTargetAndHomeFolder()
{
    // The environment belongs to the whole process, so the old value is kept and put back at the
    // end for the tests that follow.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", dir->path().toUtf8());
    QVERIFY(support::writeFile(path("@/Inbox.mbx"), support::mailbox(2)));
    {
        Window window;
        // "~/" is the home folder, in both boxes, and a target without a
        // final "/" names the directory its files go in.
        countAndExtract(window, QStringLiteral("~/Inbox.mbx"), QStringLiteral("~/typed"));
        QCOMPARE(support::readFile(path("@/typed/2-email.eml")), support::message(2));
        // Were the target taken as a plain prefix, "~/typed" and "1-email.eml" would join to
        // "typed1-email.eml" beside the folder.
        QVERIFY(!QFileInfo::exists(path("@/typed1-email.eml")));
        QVERIFY(window.errors.isEmpty());
    }
    qputenv("HOME", home);
}

void TestOptions::logSaysWhatHappened()
{
    // A mailbox named at start that is not there.
    {
        Window window;
        window->openSource({path("@/missing.mbox")});
        // The reason in the line is the system's own text for a file that does not exist, after
        // the path as it was given.
        QCOMPARE(
            support::logLines(*window).last(),
            QStringLiteral("ERROR: %1: No such file or directory.").arg(path("@/missing.mbox")));
    }
    // A compressor that is not read here, with the real name.
    QVERIFY(support::writeFile(path("@/box.lz4"), QByteArray("\x04\x22\x4d\x18", 4) + "xxxx"));
    {
        Window window;
        support::commitSource(*window, path("@/box.lz4"));
        window->Button1Click();
        QCOMPARE(support::logLines(*window).last(),
                 QStringLiteral("ERROR: The mailbox is compressed with lz4, which is not "
                                "decompressed here: decompress it first (lz4 -d \"%1\"), or choose "
                                "to split compressed data as it is in Options.")
                     .arg(path("@/box.lz4")));
        // The refusal is told in the log alone; no error was reported to the user in any other
        // way.
        QVERIFY(window.errors.isEmpty());
    }
    // Files of an earlier, longer split left, and a date the file system
    // cannot hold.
    QVERIFY(support::writeFile(path("@/Inbox.mbx"), support::mailbox(3)));
    QVERIFY(support::writeFile(path("@/far.mbx"),
                               "From Windows 1\nDate: Fri, 31 Dec 9999 23:00:00 +0000\n\nx\n"));
    WindowOptions options;
    options.times = true;
    options.save(windowSettings());
    Window window;
    // Both splits go to one target: the first writes messages 1 to 3, the second only message 1.
    // It replaces 1-email.eml and leaves 2 and 3, which are the two files the note counts.
    countAndExtract(window, path("@/Inbox.mbx"), path("@/out/"));
    countAndExtract(window, path("@/far.mbx"), path("@/out/"));
    const QStringList lines = support::logLines(*window);
    QVERIFY(lines.contains(QStringLiteral("Note: 2 message files numbered above 1 from an earlier "
                                          "split are left in %1.")
                               .arg(path("@/out/"))));
    struct stat info {};
    QCOMPARE(::stat(qPrintable(path("@/out/1-email.eml")), &info), 0);
    // 253402297200 is 9999-12-31 23:00:00 UTC. Some file systems can store it and others cannot,
    // so the note is expected only where the time read back is a different one.
    if (info.st_mtime != 253402297200)
        QCOMPARE(lines.last(),
                 QStringLiteral("Note: the file system cannot hold the date of 1 message (such as "
                                "%1: 9999-12-31T23:00:00Z); it gave the nearest time it can.")
                     .arg(path("@/out/1-email.eml")));
}

// The .moc file is included below because a class with Q_OBJECT is defined in this source file,
// and the generated code needs its full definition.
QTEST_MAIN(TestOptions)
#include "tst_options.moc"
