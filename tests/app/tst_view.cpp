// One message shown as a person reads it: headers decoded with the date in
// local time, the text part decoded, HTML shown without loading what it
// names, attachments listed and saved as their exact bytes (compared with
// Python's email package reading the same message), under names that stay
// inside the folder chosen.

#include "message_view.h"
#include "support.h"

#include <QDirIterator>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QtTest>

#include <ctime>

// Writes a mailbox file with one handmade message, opens it in a MessageView and compares the
// fields, the body and the attachment list with the expected text. Saved attachments are checked
// against what a python3 process decodes from the same file, so the expected bytes do not come
// from the code under test. init() gives each test its own temporary folder, and the file checks
// list everything below it. viewOf() must have returned a view before anything is read from it, as
// the message is loaded while the event loop runs.
class TestView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void decodedTextAndAttachmentsSavedExactly();
    void hostileAttachmentNamesStayInTheFolder();
    void htmlShownWithoutLoadingAnything();

private:
    // Shows the message that `path` holds whole, once it is read.
    std::unique_ptr<MessageView> viewOf(const QString& path);
    QString write(const QString& name, const QByteArray& bytes);

    std::unique_ptr<QTemporaryDir> dir;
};

namespace {

// The pieces join without line breaks, so the message carries the attachment as one long base64
// line.
const QByteArray pdfBase64
    = "JVBERi0xLjQKJeLjz9MKAICBgoOEhYaHiImKi4yNjo+QkZKTlJWWl5iZmpucnZ6foK"
      "Gio6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr/AwcLDxMXGx8jJysvMzc7P0NHS"
      "09TV1tfY2drb3N3e3+Dh4uPk5ebn6Onq6+zt7u/w8fLz9PX29/j5+vv8/f7/CiUlRU9GCg==";

// An outer multipart/mixed holds a multipart/alternative and the PDF. The alternative offers the
// same sentence as plain text in two lines and as HTML in one paragraph, so the text shown tells
// which part was picked.
QByteArray mimeMessage()
{
    return "From Windows Mail Export\r\n"
           "From: =?utf-8?q?J=C3=BCrgen_M=C3=BCller?= <j@example.org>\r\n"
           "To: Ana <ana@example.org>\r\n"
           "Cc: =?iso-8859-1?q?B=F6rje?= <b@example.org>\r\n"
           "Subject: =?utf-8?b?R3LDvMOfZSBhdXMgS8O2bG4=?=\r\n"
           "Date: Tue, 4 Mar 2025 10:00:00 +0100\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
           "\r\n"
           "--outer\r\n"
           "Content-Type: multipart/alternative; boundary=\"inner\"\r\n"
           "\r\n"
           "--inner\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "\r\n"
           "SGFsbG8sCmFuYnVpIGzDpHVmdC4K\r\n"
           "--inner\r\n"
           "Content-Type: text/html; charset=utf-8\r\n"
           "\r\n"
           "<p>Hallo, anbui l\xc3\xa4uft.</p>\r\n"
           "--inner--\r\n"
           "--outer\r\n"
           "Content-Type: application/pdf\r\n"
           "Content-Disposition: attachment; filename*=utf-8''Bericht%20M%C3%A4rz.pdf\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "\r\n"
        + pdfBase64 + "\r\n--outer--\r\n";
}

QByteArray withAttachmentsNamed(const QList<QByteArray>& names)
{
    QByteArray message = "From Windows\r\nSubject: names\r\nMIME-Version: 1.0\r\n"
                         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                         "Content-Type: text/plain\r\n\r\nsee the files\r\n";
    // Numbers the contents "file 1", "file 2" and so on, so that two attachments swapped or
    // written over each other show up as wrong bytes. The names go into the quoted filename
    // unescaped and must not contain a quote.
    int k = 0;
    for (const QByteArray& name : names)
        message += "--b\r\nContent-Type: application/octet-stream\r\n"
                   "Content-Disposition: attachment; filename=\""
            + name + "\"\r\n\r\nfile " + QByteArray::number(++k) + "\r\n";
    return message + "--b--\r\n";
}

// What Python's email package decodes of each attachment of `path`.
QList<QByteArray> pythonsAttachments(const QString& path)
{
    QProcess python;
    python.start(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import email, email.policy, sys\n"
                        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'),"
                        " policy=email.policy.default)\n"
                        "for part in m.iter_attachments():\n"
                        "    sys.stdout.write(part.get_payload(decode=True).hex() + '\\n')\n"),
         path});
    // A failure only logs Python's error; the list then comes back short and the caller's size
    // check fails.
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        qWarning() << python.readAllStandardError();
    QList<QByteArray> attachments;
    // Hex keeps binary contents free of line breaks, one attachment to a line. The split leaves an
    // empty piece after the last newline, which is skipped; an attachment without bytes would be
    // skipped too, so the test messages give each one content.
    for (const QByteArray& line : python.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            attachments << QByteArray::fromHex(line);
    return attachments;
}

QStringList filesUnder(const QString& path)
{
    QStringList files;
    // Hidden and system entries are included so that a dot file or a dangling link left behind
    // would be listed as well.
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(path).relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace

// Runs once before the first test. tzset() makes the C library take up the changed variable.
void TestView::initTestCase()
{
    // Dates are shown in the local time of the user, here Berlin's.
    qputenv("TZ", "Europe/Berlin");
    ::tzset();
}

void TestView::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY2(dir->isValid(), qPrintable(dir->errorString()));
}

QString TestView::write(const QString& name, const QByteArray& bytes)
{
    const QString path = dir->filePath(name);
    support::writeFile(path, bytes);
    return path;
}

std::unique_ptr<MessageView> TestView::viewOf(const QString& path)
{
    // The place spans the file from offset 0 to its full size, so the file must be completely
    // written before this call.
    auto view = std::make_unique<MessageView>(
        MessagePlace{path.toStdString(), {}, std::nullopt, 0, QFileInfo(path).size()},
        QStringLiteral("Message 1"));
    view->show();
    // Keeps the event loop running until the message is read, for 20 seconds at most. A timeout
    // gives null, which callers check first.
    if (!QTest::qWaitFor([&] { return view->ready(); }, 20000))
        return nullptr;
    return view;
}

void TestView::decodedTextAndAttachmentsSavedExactly()
{
    const QString mailbox = write(QStringLiteral("box.mbx"), mimeMessage());
    const auto view = viewOf(mailbox);
    QVERIFY(view);
    const auto field = [&](const QString& name) {
        for (auto* edit : view->findChildren<QLineEdit*>())
            if (edit->accessibleName() == name)
                return edit->text();
        // A field that is not found yields this text, so the comparison fails with a readable
        // value.
        return QStringLiteral("(none)");
    };
    QCOMPARE(field(QStringLiteral("From")), QStringLiteral("Jürgen Müller <j@example.org>"));
    QCOMPARE(field(QStringLiteral("Cc")), QStringLiteral("Börje <b@example.org>"));
    QCOMPARE(field(QStringLiteral("Subject")), QStringLiteral("Grüße aus Köln"));
    // Berlin is still on winter time on 4 March, one hour ahead of UTC, so the shown time equals
    // the one in the header.
    QCOMPARE(field(QStringLiteral("Date")), QStringLiteral("2025-03-04 10:00:00 +0100"));
    QCOMPARE(view->body()->toPlainText(), QStringLiteral("Hallo,\nanbui läuft.\n"));

    QTreeWidget* list = view->attachments();
    QVERIFY(list->isVisible());
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("Bericht März.pdf"));
    QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("application/pdf"));

    // "Show Source" by its key, and back.
    QTest::keySequence(view.get(), QKeySequence(Qt::CTRL | Qt::Key_U));
    // The source has CRLF line ends, which the text view gives back as single newlines.
    QVERIFY(view->body()->toPlainText().startsWith(QStringLiteral("From Windows Mail Export\n")));
    QTest::keySequence(view.get(), QKeySequence(Qt::CTRL | Qt::Key_U));
    QCOMPARE(view->body()->toPlainText(), QStringLiteral("Hallo,\nanbui läuft.\n"));

    // Saved twice: the second is a new file beside the first.
    const QString folder = dir->filePath(QStringLiteral("saved"));
    QVERIFY(QDir().mkdir(folder));
    QStringList saved;
    list->topLevelItem(0)->setSelected(true);
    // With false the selected row is saved; with true no selection is needed, as the next test
    // shows by saving six attachments without selecting one. Names are added to the list across
    // both calls.
    view->saveInto(folder, false, saved);
    view->saveInto(folder, true, saved);
    QCOMPARE(saved, (QStringList{"Bericht März.pdf", "Bericht März (2).pdf"}));
    const QList<QByteArray> python = pythonsAttachments(mailbox);
    QCOMPARE(python.size(), 1);
    QCOMPARE(support::readFile(QDir(folder).filePath(saved[0])), python[0]);
    QCOMPARE(support::readFile(QDir(folder).filePath(saved[1])), python[0]);
}

void TestView::hostileAttachmentNamesStayInTheFolder()
{
    // 304 characters, more than the 255 bytes that common file systems allow for a name. The
    // shortened name keeps its extension: 241 + 4 = 245.
    const QByteArray longName = QByteArray(300, 'n') + ".txt";
    const QString mailbox
        = write(QStringLiteral("box.mbx"),
                withAttachmentsNamed({"../../x", "/etc/passwd", longName,
                                      "invoice\xe2\x80\xaetxt.exe", "..", ".bashrc"}));
    const auto view = viewOf(mailbox);
    QVERIFY(view);
    QCOMPARE(view->attachments()->topLevelItemCount(), 6);
    // Two levels deep on purpose: "../../x" taken literally from here would land in the temporary
    // folder itself, where the listing below would find it.
    const QString folder = dir->filePath(QStringLiteral("chosen/inner"));
    QVERIFY(QDir().mkpath(folder));
    QStringList saved;
    view->saveInto(folder, true, saved);
    QCOMPARE(saved.size(), 6);
    // Each inside the folder, none hidden, none over another; nothing else
    // anywhere under the temporary folder but the mailbox.
    QStringList expected{
        "_._.._x",    "_etc_passwd", QString(241, 'n') + ".txt", QStringLiteral("invoice_txt.exe"),
        "attachment", "_bashrc"};
    // Slashes turn into underscores, and so does a leading dot: "../../x" becomes ".._.._x" and
    // then "_._.._x". The right-to-left override in the invoice name, which could disguise its
    // real extension on screen, is replaced as well, and ".." leaves nothing usable, so a general
    // name stands in.
    QCOMPARE(saved, expected);
    QStringList files;
    for (const QString& name : expected)
        files << QStringLiteral("chosen/inner/") + name;
    files << QStringLiteral("box.mbx");
    files.sort();
    // Compares the complete listing, so a stray file anywhere below the temporary folder fails the
    // test as surely as a missing one.
    QCOMPARE(filesUnder(dir->path()), files);
    const QList<QByteArray> python = pythonsAttachments(mailbox);
    QCOMPARE(python.size(), 6);
    // Pairing by index relies on both lists keeping the order of the parts in the message.
    for (int k = 0; k < 6; ++k)
        QCOMPARE(support::readFile(QDir(folder).filePath(saved[k])), python[k]);
}

void TestView::htmlShownWithoutLoadingAnything()
{
    // An image of a file that exists, one on the network, a style sheet.
    const QString secret = write(QStringLiteral("secret.png"), "not to be read");
    // The style sheet and the first image both name the existing file, so a failed lookup could
    // not pass for a refusal to load.
    const QByteArray html = "<html><head><link rel=stylesheet href=\"file://" + secret.toUtf8()
        + "\"></head><body><p>Only <b>HTML</b> here.</p><img src=\"file://" + secret.toUtf8()
        + "\"><img src=\"http://127.0.0.1:9/track.png\"><script>document.write('run')</script>"
          "</body></html>";
    const QString mailbox = write(QStringLiteral("box.mbx"),
                                  "From Windows\r\nSubject: html\r\nMIME-Version: 1.0\r\n"
                                  "Content-Type: text/html; charset=utf-8\r\n\r\n"
                                      + html + "\r\n");
    const auto view = viewOf(mailbox);
    QVERIFY(view);
    const QString shown = view->body()->toPlainText();
    QVERIFY2(shown.contains(QStringLiteral("Only HTML here.")), qPrintable(shown));
    // The word occurs only in the script, so this fails both if the script runs and if its source
    // is shown as text.
    QVERIFY2(!shown.contains(QStringLiteral("run")), qPrintable(shown));
    QCOMPARE(view->attachments()->topLevelItemCount(), 0);
    QVERIFY(!view->attachments()->isVisible());
    // Nothing it names is loaded, near or far.
    QTextDocument* document = view->body()->document();
    // resource() asks the document's loader for anything not cached yet, so a null result means
    // that even a direct request gets nothing, not merely that the layout has not asked so far.
    for (const auto& [type, url] :
         {std::pair(QTextDocument::ImageResource, QUrl::fromLocalFile(secret)),
          std::pair(QTextDocument::StyleSheetResource, QUrl::fromLocalFile(secret)),
          std::pair(QTextDocument::ImageResource,
                    QUrl(QStringLiteral("http://127.0.0.1:9/track.png")))})
        QVERIFY2(document->resource(type, url).isNull(), qPrintable(url.toString()));
}

QTEST_MAIN(TestView)
#include "tst_view.moc"
