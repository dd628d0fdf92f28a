// "Messages…": the counted mailbox's messages listed while they are read,
// sorted, searched, one shown, and only the chosen ones extracted under the
// names a whole extraction gives them.

#include "message_view.h"
#include "messages.h"
#include "support.h"

#include <QAccessible>
#include <QApplication>
#include <QDirIterator>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

using support::Window;

// Each test gets an empty directory and a window of its own. The message list is modal, so a test
// queues its steps with a zero timer and then calls cbMessagesClick(): the timer fires inside the
// dialog's event loop, and the call returns once the dialog has closed. Results are carried out in
// local variables and compared afterwards.
class TestMessages : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void enabledOnlyForACountedMailbox();
    void listSortSearchOpenAndExtractChosen();
    void aCollectionIsListedWithItsMailboxes();
    void aTakeoutArchiveIsListed();

private:
    // Names, without folders, of the .eml files found at any depth below the test's directory.
    QStringList writtenFiles() const;

    std::unique_ptr<Window> window;
    // Holds the mailboxes a test writes and, below it, the extracted files that writtenFiles()
    // looks for.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestMessages::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY2(dir->isValid(), qPrintable(dir->errorString()));
    window = std::make_unique<Window>();
}

void TestMessages::cleanup()
{
    // Runs after each test, so an error collected by the window fails even a test that never looks
    // at the list.
    QVERIFY(window->errors.isEmpty());
    // The window goes before the directory, so it is gone by the time the files it worked on are
    // deleted.
    window.reset();
    dir.reset();
}

QStringList TestMessages::writtenFiles() const
{
    QStringList files;
    QDirIterator it(dir->path(), {QStringLiteral("*.eml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QFileInfo(it.next()).fileName();
    // Directory order isn't fixed, so the names are sorted to compare. They sort as text:
    // "2-email.eml" comes before "25-email.eml" because the hyphen ranks below the digit 5.
    files.sort();
    return files;
}

namespace {

QPushButton* buttonNamed(const QWidget& dialog, const QString& text)
{
    // Matches the whole caption, case included, and gives the first hit or null, so callers check
    // the result before using it.
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

} // namespace

void TestMessages::enabledOnlyForACountedMailbox()
{
    TForm1& form = **window;
    // Disabled in three cases: before a count, after a count of nothing, and after a count of
    // nothing that follows a good one. The last catches a list kept from the earlier mailbox.
    QVERIFY(!form.cbMessages->isEnabled());
    const QString empty = dir->filePath(QStringLiteral("nothing.mbx"));
    QVERIFY(support::writeFile(empty, "no marker here\n"));
    support::commitSource(form, empty);
    form.Button1Click();
    QVERIFY(!form.cbMessages->isEnabled());
    const QString source = dir->filePath(QStringLiteral("Inbox.mbx"));
    QVERIFY(support::writeFile(source, support::mailbox(3)));
    support::commitSource(form, source);
    form.Button1Click();
    QVERIFY(form.cbMessages->isEnabled());
    // A count that finds nothing leaves no list of the mailbox before.
    support::commitSource(form, empty);
    form.Button1Click();
    QVERIFY(!form.cbMessages->isEnabled());
}

void TestMessages::listSortSearchOpenAndExtractChosen()
{
    TForm1& form = **window;
    const QString source = dir->filePath(QStringLiteral("Inbox.mbx"));
    const QByteArray bytes = support::mailbox(30);
    QVERIFY(support::writeFile(source, bytes));
    support::commitSource(form, source);
    form.Button1Click();
    QVERIFY(form.cbMessages->isEnabled());

    // Declared outside the lambda so they outlive it. A failed QVERIFY or QCOMPARE inside returns
    // from the lambda only, and checked then stays false and fails the test at the end.
    QString shownMessage;
    QString shownSource;
    bool checked = false;
    // Must be queued before cbMessagesClick(), which doesn't return while the dialog is open; a
    // line placed after that call would find no dialog.
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<MessagesDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        // The dialog opens while the messages are still being read, so the row count means nothing
        // until it reports itself filled.
        QTRY_VERIFY(dialog->filled());
        QTableView* table = dialog->table();
        QCOMPARE(table->model()->rowCount(), 30);
        QCOMPARE(table->model()->index(0, MessageListModel::Subject).data().toString(),
                 QStringLiteral("message 1"));
        // Sorted and searched on a thread of its own.
        const auto settled
            = [&] { return QTest::qWaitFor([&] { return !dialog->search().searching(); }); };
        // The largest message first; numbers sort as numbers, not as text.
        table->sortByColumn(MessageListModel::Size, Qt::DescendingOrder);
        // Without this wait the next line could read the rows in their former order, as the sort
        // finishes on another thread.
        QVERIFY(settled());
        QCOMPARE(table->model()->index(0, MessageListModel::Size).data().toLongLong(),
                 support::message(27).size());
        table->sortByColumn(MessageListModel::Number, Qt::DescendingOrder);
        QVERIFY(settled());
        // Sorted as text, 9 would come out on top instead of 30.
        QCOMPARE(table->model()->index(0, MessageListModel::Number).data().toLongLong(), 30);

        auto* search = dialog->findChild<QLineEdit*>();
        QVERIFY(search);
        QCOMPARE(search->accessibleName(), QStringLiteral("Search"));
        // Typed in capitals while the subjects are in small letters, so the search has to ignore
        // case.
        QTest::keyClicks(search, QStringLiteral("MESSAGE 2"));
        QVERIFY(settled());
        QCOMPARE(table->model()->rowCount(), 11); // 2 and 20 to 29

        // Two rows chosen: 25 and 2.
        table->sortByColumn(MessageListModel::Number, Qt::AscendingOrder);
        QVERIFY(settled());
        // The filtered rows in ascending order are 2, 20, 21, 22, 23, 24, 25, which puts message
        // 25 at row 6 and message 2 at row 0.
        table->selectRow(6);
        // Adds row 0 to the selection; selectRow() would have replaced row 6 with it.
        table->selectionModel()->select(table->model()->index(0, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Two rows are chosen but Open shows one, the current row. NoUpdate moves the current row
        // to message 25 and leaves the selection alone.
        table->selectionModel()->setCurrentIndex(table->model()->index(6, 0),
                                                 QItemSelectionModel::NoUpdate);

        // A screen reader hears how many there are, shown and chosen.
        auto* status = dialog->findChild<QLabel*>(QStringLiteral("statusLabel"));
        QVERIFY(status);
        // The "shown" part belongs to an active search; the status in the collection test, with no
        // search, goes without it.
        QCOMPARE(QAccessible::queryAccessibleInterface(status)->text(QAccessible::Name),
                 QStringLiteral("30 messages; 11 shown; 2 chosen."));

        QPushButton* open = buttonNamed(*dialog, QStringLiteral("Open"));
        QPushButton* extract = buttonNamed(*dialog, QStringLiteral("Extract Chosen"));
        QVERIFY(open && extract && open->isEnabled() && extract->isEnabled());
        // Tab leaves the list for the buttons, in the order they read.
        table->setFocus();
        QStringList reached;
        for (int k = 0; k < 4; ++k) {
            // Each Tab goes to whatever has the focus at that moment, so the walk follows the real
            // tab order.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            // The accessible name and the caption are joined, and a widget lacking one of them
            // adds nothing for it. The check below wants an entry that is exactly "Open", so the
            // joined text has to be the caption alone.
            reached << QApplication::focusWidget()->accessibleName()
                    + QApplication::focusWidget()->property("text").toString();
        }
        QVERIFY2(reached.contains(QStringLiteral("Open"))
                     && reached.contains(QStringLiteral("Extract Chosen")),
                 qPrintable(reached.join(QLatin1Char('|'))));
        // Queued ahead of the click for the same reason as the outer timer: the message view is
        // modal as well and holds open->click() until it is closed.
        QTimer::singleShot(0, this, [&] {
            auto* view = qobject_cast<MessageView*>(QApplication::activeModalWidget());
            QVERIFY(view);
            QTRY_VERIFY(view->ready());
            auto* subject = view->findChild<QLineEdit*>();
            // Read before Show Source is clicked, because the source replaces the message in the
            // same body widget.
            shownMessage = view->body()->toPlainText();
            // The bytes as they stand.
            QPushButton* source = buttonNamed(*view, QStringLiteral("Show Source"));
            QVERIFY(source);
            source->click();
            shownSource = view->body()->toPlainText();
            QVERIFY(subject);
            // Ends the view's event loop, which lets open->click() return and the extraction go
            // on.
            view->close();
        });
        open->click();
        checked = true;
        // No close follows: extracting ends the dialog by itself, and cbMessagesClick() returns.
        extract->click();
    });
    form.cbMessagesClick();
    QVERIFY(checked);
    QCOMPARE(shownMessage, QStringLiteral("Line 0 of message 25\nLine 1 of message 25\n"));
    // The text widget gives bare line feeds, so the CRLF pairs of the original are reduced before
    // comparing.
    QCOMPARE(shownSource, QString::fromUtf8(support::message(25)).replace("\r\n", "\n"));
    // The files keep the messages' numbers in the mailbox, 2 and 25, instead of counting the
    // chosen ones from 1; the other 28 messages leave no file.
    QCOMPARE(writtenFiles(), (QStringList{"2-email.eml", "25-email.eml"}));
    const QString target = form.Edit2->text();
    // The file must match the message byte for byte, CRLF line ends included.
    QCOMPARE(support::readFile(QDir(target).filePath("25-email.eml")), support::message(25));
    QCOMPARE(support::logLines(form).last(),
             QStringLiteral("2 chosen of 30 items written to %1.").arg(target));
    QCOMPARE(form.Label3->text(), QStringLiteral("2"));
}

namespace {

// A tar archive of one file, as GNU tar writes a short name (ustar).
QByteArray tarOf(const QByteArray& name, const QByteArray& bytes)
{
    // Starting from zeros ends each shorter field with the NUL bytes the format expects.
    QByteArray header(512, '\0');
    // Overwrites as many bytes as the field has, so the header stays 512 long. The name must fit
    // in the 100 bytes before the next field.
    const auto put
        = [&](int at, const QByteArray& field) { header.replace(at, field.size(), field); };
    put(0, name);
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    // The size is written in octal, padded to 11 digits: 1000 bytes become 00000001750. The
    // twelfth byte of the field stays NUL.
    put(124, QByteArray::number(bytes.size(), 8).rightJustified(11, '0'));
    put(136, "00000000000");
    put(156, "0");
    // The length is given because the text holds a NUL in its middle. The literal is split since
    // "\000" would be read as a single octal escape and lose both zeros.
    put(257,
        QByteArray("ustar\0"
                   "00",
                   8));
    // The checksum is taken with its own field filled with blanks, so this comes after the other
    // fields and before the sum.
    put(148, "        ");
    int sum = 0;
    for (const char c : header)
        sum += static_cast<unsigned char>(c);
    // Six octal digits, a NUL and a blank fill the eight bytes exactly.
    put(148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    QByteArray data = bytes;
    // Fills the last block of 512. For 1000 bytes the remainder is 488 and 24 zeros are added; for
    // 512 the outer remainder turns 512 into 0, so no empty block follows.
    data.append(QByteArray((512 - bytes.size() % 512) % 512, '\0'));
    // Two blocks of zeros mark the end of the archive.
    return header + data + QByteArray(1024, '\0');
}

} // namespace

void TestMessages::aCollectionIsListedWithItsMailboxes()
{
    QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("Mail/Inbox.sbd")));
    const QString inbox = dir->filePath(QStringLiteral("Mail/Inbox"));
    const QString work = dir->filePath(QStringLiteral("Mail/Inbox.sbd/Work"));
    QVERIFY(support::writeFile(inbox, support::mailbox(3)));
    QVERIFY(support::writeFile(work, support::mailbox(2)));
    QVERIFY(support::writeFile(dir->filePath(QStringLiteral("Mail/export.tar")),
                               tarOf("Takeout/All mail.mbox", support::mailbox(2))));
    TForm1& form = **window;
    support::commitSource(form, dir->filePath(QStringLiteral("Mail")));
    form.Button1Click();
    // Three from Inbox, two from Work below it and two from the mailbox inside the tar archive.
    QCOMPARE(form.Label2->text(), QStringLiteral("7"));
    QVERIFY(form.cbMessages->isEnabled());

    QString shownMessage;
    QString shownTitle;
    bool checked = false;
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<MessagesDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->filled());
        QTableView* table = dialog->table();
        QAbstractItemModel* rows = table->model();
        QCOMPARE(rows->rowCount(), 7);
        QVERIFY(!table->isColumnHidden(MessageListModel::Mailbox));
        QCOMPARE(rows->headerData(MessageListModel::Mailbox, Qt::Horizontal).toString(),
                 QStringLiteral("Mailbox"));
        // Mailbox by mailbox, in the order they were read, each by its own numbers.
        const auto row = [&](const QString& mailbox, int number) {
            // Rows are looked up by mailbox and number, as a number alone is ambiguous here: all
            // three mailboxes have a message 1. No match gives -1.
            for (int r = 0; r < rows->rowCount(); ++r)
                if (rows->index(r, MessageListModel::Mailbox).data().toString() == mailbox
                    && rows->index(r, MessageListModel::Number).data().toInt() == number)
                    return r;
            return -1;
        };
        QCOMPARE(row(inbox, 1), 0);
        // Inbox fills rows 0 to 2 and Work rows 3 and 4, so Work's second message is at row 4.
        QCOMPARE(row(work, 2), 4);
        QString archived;
        // The archive's mailbox is found by a part of its label, and the label as shown is then
        // used for the lookup; it has to name both the archive and the mailbox in it.
        for (int r = 0; r < rows->rowCount(); ++r)
            if (rows->index(r, MessageListModel::Mailbox).data().toString().contains("export.tar"))
                archived = rows->index(r, MessageListModel::Mailbox).data().toString();
        QVERIFY2(archived.contains(QStringLiteral("All mail.mbox")), qPrintable(archived));

        QPushButton* open = buttonNamed(*dialog, QStringLiteral("Open"));
        QPushButton* extract = buttonNamed(*dialog, QStringLiteral("Extract Chosen"));
        QVERIFY(open && extract);
        auto* status = dialog->findChild<QLabel*>(QStringLiteral("statusLabel"));
        QVERIFY(status);

        // A message inside an archive is listed, not extracted from here.
        table->selectRow(row(archived, 1));
        // This row is the whole selection, so Extract Chosen must be off and the status must say
        // why. The selection made next replaces it, and the button comes back on.
        QVERIFY(!extract->isEnabled());
        QVERIFY2(status->text().contains(QStringLiteral("inside an archive")),
                 qPrintable(status->text()));

        // Inbox's third and Work's first.
        table->selectRow(row(work, 1));
        table->selectionModel()->select(rows->index(row(inbox, 3), 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QCOMPARE(status->text(), QStringLiteral("7 messages; 2 chosen."));
        QVERIFY(extract->isEnabled());
        QTimer::singleShot(0, this, [&] {
            auto* view = qobject_cast<MessageView*>(QApplication::activeModalWidget());
            QVERIFY(view);
            QTRY_VERIFY(view->ready());
            shownMessage = view->body()->toPlainText();
            shownTitle = view->windowTitle();
            view->close();
        });
        // Makes Work's first message the one Ctrl+O opens, while both rows stay chosen for Ctrl+E.
        table->selectionModel()->setCurrentIndex(rows->index(row(work, 1), 0),
                                                 QItemSelectionModel::NoUpdate);
        // By their keys, from the list.
        dialog->activateWindow();
        // The dialog's shortcuts work only while its window is active.
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        table->setFocus();
        QTest::keyClick(table, Qt::Key_O, Qt::ControlModifier);
        checked = true;
        // The view closed, the list's window is made active again.
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        // Extracts the two chosen messages and, as the button does in the test above, ends the
        // dialog.
        QTest::keyClick(table, Qt::Key_E, Qt::ControlModifier);
    });
    form.cbMessagesClick();
    QVERIFY(checked);
    // Number and mailbox in the title prove that the current row was opened, since Inbox has a
    // message 1 too.
    QCOMPARE(shownTitle, QStringLiteral("Message 1 of %1").arg(work));
    QCOMPARE(shownMessage, QStringLiteral("Line 0 of message 1\nLine 1 of message 1\n"));
    const QString target = form.Edit2->text();
    QCOMPARE(writtenFiles(), (QStringList{"1-email.eml", "3-email.eml"}));
    QCOMPARE(support::readFile(QDir(target).filePath("Inbox/3-email.eml")), support::message(3));
    // Work lies in Inbox.sbd, and its files go to Inbox/Work: the target repeats the tree of
    // mailboxes without the .sbd ending. Each file is numbered within its own mailbox.
    QCOMPARE(support::readFile(QDir(target).filePath("Inbox/Work/1-email.eml")),
             support::message(1));
    QCOMPARE(support::logLines(form).last(),
             QStringLiteral("2 chosen of 7 items written to %1.").arg(form.Edit2->text()));
}

void TestMessages::aTakeoutArchiveIsListed()
{
    // As Google Takeout gives it, made by GNU tar: one mailbox beside a
    // large file that is no mail.
    const QString mail = dir->filePath(QStringLiteral("Takeout/Mail"));
    QVERIFY(QDir().mkpath(mail));
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("Takeout/Drive"))));
    QVERIFY(support::writeFile(mail + QStringLiteral("/All mail Including Spam and Trash.mbox"),
                               support::mailbox(3)));
    // Three MiB that vary from byte to byte; plain zeros would shrink to almost nothing in the
    // compressed archive. The index is a qsizetype because its product with 7919 outgrows 32 bits
    // near the end.
    QByteArray photo(3 << 20, '\0');
    for (qsizetype i = 0; i < photo.size(); ++i)
        photo[i] = static_cast<char>((i * 7919) >> 5);
    QVERIFY(support::writeFile(dir->filePath(QStringLiteral("Takeout/Drive/photo.jpg")), photo));
    const QString archive = dir->filePath(QStringLiteral("takeout-001.tgz"));
    QProcess tar;
    tar.setWorkingDirectory(dir->path());
    // Run from the test's directory so that the names in the archive start with Takeout/. The test
    // needs a tar program on the path.
    tar.start(QStringLiteral("tar"), {QStringLiteral("czf"), archive, QStringLiteral("Takeout")});
    // waitForFinished() is false as well when tar can't be started, so the exit code is read only
    // after a real run.
    QVERIFY(tar.waitForFinished(60000) && tar.exitCode() == 0);

    TForm1& form = **window;
    support::commitSource(form, archive);
    form.Button1Click();
    QCOMPARE(form.Label2->text(), QStringLiteral("3"));
    QVERIFY(form.cbMessages->isEnabled());
    QStringList subjects;
    // Both flags start with the value the test rejects, so a lambda that stops early can't pass
    // for a good result.
    bool mailboxShown = true;
    bool extractable = true;
    QString shown;
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<MessagesDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->filled());
        QTableView* table = dialog->table();
        for (int r = 0; r < table->model()->rowCount(); ++r)
            subjects << table->model()->index(r, MessageListModel::Subject).data().toString();
        mailboxShown = !table->isColumnHidden(MessageListModel::Mailbox);
        table->selectRow(1);
        // Row 1 is message 2. It lies inside an archive, so it can be opened but not extracted.
        extractable = buttonNamed(*dialog, QStringLiteral("Extract Chosen"))->isEnabled();
        // Opened from the archive, read from its start past the large file.
        QTimer::singleShot(0, this, [&] {
            auto* view = qobject_cast<MessageView*>(QApplication::activeModalWidget());
            QVERIFY(view);
            QTRY_VERIFY(view->ready());
            shown = view->body()->toPlainText();
            view->close();
        });
        buttonNamed(*dialog, QStringLiteral("Open"))->click();
        // Nothing is extracted here, so the dialog has to be closed by hand to let
        // cbMessagesClick() return.
        dialog->reject();
    });
    form.cbMessagesClick();
    QCOMPARE(subjects, (QStringList{"message 1", "message 2", "message 3"}));
    // One mailbox: no column for it.
    QVERIFY(!mailboxShown);
    QVERIFY(!extractable);
    QCOMPARE(shown,
             QStringLiteral("Line 0 of message 2\nLine 1 of message 2\nLine 2 of message 2\n"));
}

QTEST_MAIN(TestMessages)
#include "tst_messages.moc"
