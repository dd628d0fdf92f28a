// Failures inside a command: the message names the file and the reason, it is
// shown while the window is still busy, and afterwards the busy state is left.
// A failed count leaves "Extract" disabled; a failed extraction keeps the
// files written before it and no partial file.

#include "support.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using support::Window;

// Provokes system errors during a count or an extraction and checks how the command ends. In most
// tests the window collects the messages in its errors list and calls onError at the moment the
// box would be shown, where the busy state is sampled; the last test uses the real box instead.
// Faults during an extraction are injected from a TurnProbe callback, that is, between two
// messages of the running command.
class TestFailures : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void countOfAFileThatCannotBeOpened();
    void extractionStopsAtTheFailingMessage_data();
    void extractionStopsAtTheFailingMessage();
    void errorBoxTakesItsKeys();

private:
    QString path(QString name) const { return name.replace(QLatin1Char('@'), dir->path()); }
    QStringList writtenFiles() const;

    std::unique_ptr<Window> window;
    std::unique_ptr<QTemporaryDir> dir;
};

namespace {

// A socket passes the file test (it is no directory) but cannot be opened
// for reading, whoever runs the test.
bool makeSocket(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // Zeroed first, so the copied path is followed by a null byte. The length test below rejects a
    // path that would fill the whole array and leave no room for it.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (static_cast<std::size_t>(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // bind() creates the socket's entry in the file system. The entry outlives the closed
    // descriptor, so the path stays there for the form to try.
    const bool bound
        = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

} // namespace

void TestFailures::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY2(dir->isValid(), qPrintable(dir->errorString()));
    window = std::make_unique<Window>();
}

// Makes no check of the error list, since errors are what these tests expect.
void TestFailures::cleanup()
{
    window.reset();
    dir.reset();
}

QStringList TestFailures::writtenFiles() const
{
    QStringList files;
    QDirIterator it(dir->path(), {QStringLiteral("*-email.eml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    // Cuts off the temporary folder's path, so the data rows can name files as "/out/1-email.eml"
    // without knowing it.
    while (it.hasNext())
        files << it.next().mid(dir->path().size());
    files.sort();
    return files;
}

void TestFailures::countOfAFileThatCannotBeOpened()
{
    TForm1& form = **window;
    QVERIFY(support::writeFile(path("@/Inbox.mbx"), support::mailbox(3)));
    support::commitSource(form, path("@/Inbox.mbx"));
    // A successful count comes first so that "Extract" is enabled; otherwise its being disabled
    // after the failure would prove nothing.
    form.Button1Click();
    QVERIFY(form.Button2->isEnabled());

    QVERIFY(makeSocket(path("@/socket")));
    support::commitSource(form, path("@/socket"));
    QVERIFY(form.Button1->isEnabled());
    QList<bool> whileShown;
    // Runs while the command is still inside its error report, so the list captures the controls
    // at that moment and not after the command has ended.
    window->onError = [&] { whileShown = support::busyControls(form); };

    form.Button1Click();

    QCOMPARE(window->errors,
             QStringList{path("cannot open \"@/socket\": No such device or address")});
    QCOMPARE(whileShown, support::busy);
    QCOMPARE(support::busyControls(form), (QList<bool>{true, false, true, true, true, false}));
    // The log records the failure after the box.
    QCOMPARE(support::logLines(form).mid(support::logLines(form).size() - 2),
             (QStringList{QStringLiteral("Counting Items, Please wait..."),
                          QStringLiteral("ERROR: ") + window->errors.front()}));
}

void TestFailures::extractionStopsAtTheFailingMessage_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QString>("written"); // Label3 afterwards

    // The kept file lies directly in the temporary folder because the fault moves it out of the
    // directory before removing that.
    QTest::newRow("target directory removed after the first message")
        << "remove"
        << "@/out/"
        << "cannot create \"@/out/2-email.eml\": No such file or directory"
        << QStringList{"/1-email.eml"} << "1";
    QTest::newRow("mailbox cut short inside the second message")
        << "cut"
        << "@/out/"
        << "cannot read \"@/Inbox.mbx\": the file ended before the message did (it changed "
           "after it was counted)"
        << QStringList{"/out/1-email.eml"} << "1";
    QTest::newRow("second name taken by a directory")
        << "occupy"
        << "@/out/"
        << "cannot create \"@/out/2-email.eml\": Is a directory" << QStringList{"/out/1-email.eml"}
        << "1";
    // The target directory itself is found, but the names keep the leading blanks. They then start
    // with a blank and not with "/", so they are looked up below the working directory, where no
    // such folder exists. Nothing is written, and the counter shows 0.
    QTest::newRow("blanks before the target make the names relative")
        << ""
        << "  @/out/"
        << "cannot create \"  @/out/1-email.eml\": No such file or directory" << QStringList{}
        << "0";
}

void TestFailures::extractionStopsAtTheFailingMessage()
{
    QFETCH(QString, fault);
    QFETCH(QString, target);
    QFETCH(QString, error);
    QFETCH(QStringList, kept);
    QFETCH(QString, written);
    TForm1& form = **window;
    QVERIFY(support::writeFile(path("@/Inbox.mbx"), support::mailbox(3)));
    support::commitSource(form, path("@/Inbox.mbx"));
    form.Button1Click();
    QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("out")));
    // This fault has to exist before the run: a directory takes the second file's name, so the
    // first message is written and the second cannot be.
    if (fault == QLatin1String("occupy"))
        QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("out/2-email.eml")));
    form.Edit2->setText(path(target));

    // The first turn of the extraction comes right after its first message.
    bool faulted = false;
    // The callback runs at every turn, but exchange() returns true from the second call on, so the
    // fault is applied once, after message 1 and before message 2.
    support::TurnProbe probe([&] {
        if (std::exchange(faulted, true))
            return;
        if (fault == QLatin1String("remove")) {
            // rmdir() removes only an empty directory, so the written file is moved out first.
            // That also saves it for the content check at the end.
            QVERIFY(QDir(dir->path())
                        .rename(QStringLiteral("out/1-email.eml"), QStringLiteral("1-email.eml")));
            QVERIFY(QDir(dir->path()).rmdir(QStringLiteral("out")));
        }
        // Leaves the first message and 5 bytes of the second, so reading message 2 runs into the
        // end of the file.
        if (fault == QLatin1String("cut"))
            QVERIFY(QFile::resize(path("@/Inbox.mbx"), support::message(1).size() + 5));
    });
    QList<bool> whileShown;
    window->onError = [&] { whileShown = support::busyControls(form); };

    form.Button2Click();

    QCOMPARE(window->errors, QStringList{path(error)});
    QCOMPARE(whileShown, support::busy);
    QCOMPARE(support::busyControls(form), (QList<bool>{true, true, true, true, true, false}));
    QCOMPARE(support::logLines(form).mid(support::logLines(form).size() - 2),
             (QStringList{QStringLiteral("Extracting, please wait..."),
                          QStringLiteral("ERROR: ") + path(error)}));
    QCOMPARE(writtenFiles(), kept);
    // No row gets past the first message, so a kept file can only hold message 1.
    for (const QString& file : kept)
        QCOMPARE(support::readFile(dir->path() + file), support::message(1));
    QCOMPARE(form.Label3->text(), written);
}

// The error box of a failed command is a real modal box here: it takes its
// keys while the command still holds the window's input, so Escape closes it.
void TestFailures::errorBoxTakesItsKeys()
{
    TForm1& form = **window;
    // Without a reporter the form shows its own message box instead of handing the text to the
    // window's list.
    form.setErrorReporter(nullptr);
    QVERIFY(makeSocket(path("@/socket")));
    support::commitSource(form, path("@/socket"));
    bool closed = false;
    // Set up before the click, which does not return until the box is closed; the timer fires in
    // the box's event loop.
    QTimer::singleShot(100, [&] {
        QWidget* box = QApplication::activeModalWidget();
        QVERIFY(box != nullptr);
        QTest::keyClick(box, Qt::Key_Escape);
        closed = QApplication::activeModalWidget() == nullptr;
        // If Escape did not work, the box is closed directly, so Button1Click() can return and the
        // test fails at the check below instead of hanging.
        if (!closed)
            box->close();
    });

    form.Button1Click();

    QVERIFY(closed);
    QVERIFY(support::logLines(form).last().startsWith(QStringLiteral("ERROR: cannot open")));
}

QTEST_MAIN(TestFailures)
#include "tst_failures.moc"
