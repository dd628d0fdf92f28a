// What the window shows while a command works: the busy state in every turn,
// the final numbers before the command ends, few repaints for many messages,
// sizes beyond what QProgressBar counts, and the requests to stop (Escape,
// Ctrl+Q, a close) that end a command at its next message boundary, while any
// other input waits for the command.

#include "progress.h"
#include "support.h"

#include <QTemporaryDir>
#include <QtTest>

using support::Window;

// Drives a shown form through whole commands and watches it from inside them. A TurnProbe calls
// its function in the event loop turns that a command makes while it works; there a test records
// the state of the controls or sends input. When the command has returned, the log, the controls
// and the files in out/ are compared with what was seen.
class TestProgress : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void commandsAreBusyInEveryTurn_data();
    void commandsAreBusyInEveryTurn();
    void repaintsArePacedNotPerMessage();
    void closeRequestStopsTheCommand_data();
    void closeRequestStopsTheCommand();
    void escapeStopsTheExtraction();
    void otherInputWaitsForTheCommand();
    void pacerShowsAtTheFirstTurnAndAtTheEnd();
    void sizesBeyondIntAreScaled();

private:
    // Despite its name it does not count: it writes the mailbox and fills in both boxes, and each
    // test presses the buttons itself, with its probe in place.
    void countMailbox(int messages);
    // The files in out/, which must be messages 1..k, each whole; returns k.
    int completeMessages();

    std::unique_ptr<Window> window;
    std::unique_ptr<QTemporaryDir> dir;
};

void TestProgress::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY2(dir->isValid(), qPrintable(dir->errorString()));
    window = std::make_unique<Window>();
    (*window)->show();
    // Waits until the window is really on the screen, since these tests are about visibility and
    // repaints.
    QVERIFY(QTest::qWaitForWindowExposed(window->form.get()));
}

void TestProgress::cleanup()
{
    // A check shared by all the tests here: none of them, stopped commands included, may end with
    // a reported error.
    QVERIFY(window->errors.isEmpty());
    // The window goes before the directory, so nothing still uses the files when they are deleted.
    window.reset();
    dir.reset();
}

void TestProgress::countMailbox(int messages)
{
    const QString source = dir->filePath(QStringLiteral("Inbox.mbx"));
    QVERIFY(support::writeFile(source, support::mailbox(messages)));
    support::commitSource(**window, source);
    (*window)->Edit2->setText(dir->filePath(QStringLiteral("out/")));
}

void TestProgress::commandsAreBusyInEveryTurn_data()
{
    QTest::addColumn<bool>("extract");
    QTest::newRow("count") << false;
    QTest::newRow("extract") << true;
}

void TestProgress::commandsAreBusyInEveryTurn()
{
    QFETCH(bool, extract);
    TForm1& form = **window;
    countMailbox(3);
    // The extraction needs a count first. It runs before the probe exists, so its turns are not
    // among those recorded.
    if (extract)
        form.Button1Click();

    QList<QList<bool>> states;
    QStringList numbers;
    support::TurnProbe probe([&] {
        states << support::busyControls(form);
        QProgressBar* bar = extract ? form.ProgressBar2 : form.ProgressBar1;
        // One string holds the label and the bar together, as "3 4/4", so the two are compared as
        // they stood in the same turn.
        numbers << (extract ? form.Label3 : form.Label2)->text()
                + QStringLiteral(" %1/%2").arg(bar->value()).arg(bar->maximum());
    });
    QTest::mouseClick(extract ? form.Button2 : form.Button1, Qt::LeftButton);

    // Without a single turn the loop below would pass having checked nothing.
    QVERIFY(!states.isEmpty());
    for (const QList<bool>& state : states)
        QCOMPARE(state, support::busy);
    // The last turn, before the command ends, shows the final numbers.
    const int size = int(support::mailbox(3).size());
    // The count's bar measures bytes and ends at the size of the mailbox. The extraction's bar
    // ends one above the number of messages: 4 of 4 for three.
    QCOMPARE(numbers.last(),
             extract ? QStringLiteral("3 4/4") : QStringLiteral("3 %1/%1").arg(size));
    QCOMPARE(support::busyControls(form), (QList<bool>{true, true, true, true, true, false}));
}

void TestProgress::repaintsArePacedNotPerMessage()
{
    const int messages = 5000;
    TForm1& form = **window;
    countMailbox(messages);
    support::TurnProbe probe;
    form.Button1Click();
    QCOMPARE(form.Label2->text(), QString::number(messages));
    // For 5000 messages fewer than 500 turns are allowed. The bound is loose, so that a slow
    // machine passes while one turn for each message does not.
    QVERIFY2(probe.turns < messages / 10, qPrintable(QString::number(probe.turns)));

    // The probe goes on counting over both commands; from zero, the extraction is measured alone.
    probe.turns = 0;
    form.Button2Click();
    QCOMPARE(form.Label3->text(), QString::number(messages));
    QVERIFY2(probe.turns < messages / 10, qPrintable(QString::number(probe.turns)));
}

int TestProgress::completeMessages()
{
    const QStringList files = QDir(dir->filePath(QStringLiteral("out"))).entryList(QDir::Files);
    // As many files as there are must be exactly messages 1 to k. With files 1 and 3 the size is
    // 2, and the missing message 2 gives -1. An empty or absent folder gives 0; the callers after
    // a stop refuse both by asking for at least 1.
    for (int k = 1; k <= files.size(); ++k) {
        const QString file = dir->filePath(QStringLiteral("out/%1-email.eml").arg(k));
        if (support::readFile(file) != support::message(k)) {
            qWarning("message %d is missing or not whole", k);
            return -1;
        }
    }
    return static_cast<int>(files.size());
}

void TestProgress::closeRequestStopsTheCommand_data()
{
    QTest::addColumn<bool>("extract");
    QTest::newRow("count") << false;
    QTest::newRow("extract") << true;
}

void TestProgress::closeRequestStopsTheCommand()
{
    QFETCH(bool, extract);
    // So many that the command is still at work when its first turn comes.
    const int messages = 200000;
    TForm1& form = **window;
    countMailbox(messages);
    if (extract)
        form.Button1Click();

    // Starts as true, so that a probe that never ran fails the test instead of passing it.
    bool acceptedDuringCommand = true;
    support::TurnProbe probe([&] {
        if (probe.turns == 1)
            acceptedDuringCommand = form.close();
    });
    extract ? form.Button2Click() : form.Button1Click();

    // close() is refused while the command works but remembered: the form is hidden by the time
    // the command has returned.
    QVERIFY(!acceptedDuringCommand);
    QVERIFY(!form.isVisible());
    const QString last = support::logLines(form).last();
    if (!extract) {
        QVERIFY2(last.startsWith(QStringLiteral("Stopped: the count was stopped after ")),
                 qPrintable(last));
        QVERIFY(!form.Button2->isEnabled());
        return;
    }
    const int written = completeMessages();
    QVERIFY(written >= 1 && written < messages);
    // The number in the log must be that of the whole files on the disk: the stop comes between
    // two messages, never within one.
    QCOMPARE(last, QStringLiteral("Stopped: %1 of %2 items extracted.").arg(written).arg(messages));
}

void TestProgress::escapeStopsTheExtraction()
{
    const int messages = 200000;
    TForm1& form = **window;
    countMailbox(messages);
    form.Button1Click();

    support::TurnProbe probe([&] {
        if (probe.turns == 1)
            QTest::keyClick(&form, Qt::Key_Escape);
    });
    form.Button2Click();

    const int written = completeMessages();
    QVERIFY(written >= 1 && written < messages);
    QCOMPARE(support::logLines(form).last(),
             QStringLiteral("Stopped: %1 of %2 items extracted.").arg(written).arg(messages));
    // Escape ends the command only; unlike a close request it leaves the window open.
    QVERIFY(form.isVisible());
    QCOMPARE(support::busyControls(form), (QList<bool>{true, true, true, true, true, false}));

    // The same extraction can be run again, to its end.
    probe.during = {};
    form.Button2Click();
    QCOMPARE(completeMessages(), messages);
    QVERIFY(support::logLines(form).contains(
        QStringLiteral("Items were extracted and saved to the target directory.")));
}

void TestProgress::otherInputWaitsForTheCommand()
{
    TForm1& form = **window;
    countMailbox(3);
    support::TurnProbe probe([&] {
        if (probe.turns == 1)
            QTest::mouseClick(form.cbAbout, Qt::LeftButton);
    });
    form.Button1Click();

    // The click came during the command and had no effect yet. QTRY_VERIFY below lets events run,
    // and only then does the panel open: the click was kept, not lost.
    QVERIFY(!form.panelAbout->isVisible());
    QCOMPARE(support::logLines(form).value(1), QStringLiteral("Counting completed!"));
    QTRY_VERIFY(form.panelAbout->isVisible());
}

void TestProgress::pacerShowsAtTheFirstTurnAndAtTheEnd()
{
    int shown = 0;
    // With an interval of an hour no turn after the first can be due, so the second showing can
    // come only from finish().
    RepaintPacer pacer([&] { ++shown; }, std::chrono::hours(1));
    pacer.turn();
    QCOMPARE(shown, 1);
    pacer.turn();
    pacer.turn();
    QCOMPARE(shown, 1);
    pacer.finish();
    QCOMPARE(shown, 2);
}

void TestProgress::sizesBeyondIntAreScaled()
{
    TForm1& form = **window;
    const std::int64_t gib = std::int64_t(1) << 30;

    ScanDisplay scan(form.ProgressBar1, form.Label2);
    // 5 GiB is more than an int can hold. The displays are called directly, so no file of that
    // size is needed.
    scan.scan_started(5 * gib);
    scan.reading(4 * gib);
    scan.found(7);
    scan.finish();
    // Scaled, but still finely: divided by 4, for example, 5 GiB gives 1342177280, which fits an
    // int and is well above 2^28. 4 of 5 GiB must then be 0.8.
    QVERIFY(form.ProgressBar1->maximum() > 1 << 28);
    QCOMPARE(double(form.ProgressBar1->value()) / form.ProgressBar1->maximum(), 0.8);
    QCOMPARE(form.Label2->text(), QStringLiteral("7"));

    ExtractDisplay extraction(form.ProgressBar2, form.Label3, 4 * gib);
    extraction.written(2 * gib - 1, 4 * gib - 1);
    extraction.finish();
    // The bar stands one above the messages written: 2 * gib - 1 written gives 2 * gib of 4 * gib,
    // exactly a half. The label shows the number itself, unscaled.
    QCOMPARE(double(form.ProgressBar2->value()) / form.ProgressBar2->maximum(), 0.5);
    QCOMPARE(form.Label3->text(), QString::number(2 * gib - 1));
}

QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
