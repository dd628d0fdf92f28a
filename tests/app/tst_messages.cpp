// "Messages…": the counted mailbox's messages listed while they are read,
// sorted, searched, one shown, and only the chosen ones extracted under the
// names a whole extraction gives them.

#include "messages.h"
#include "support.h"

#include <QAccessible>
#include <QApplication>
#include <QDirIterator>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using support::Window;

class TestMessages : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void enabledOnlyForACountedMailbox();
    void listSortSearchOpenAndExtractChosen();

private:
    QStringList writtenFiles() const;

    std::unique_ptr<Window> window;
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
    QVERIFY(window->errors.isEmpty());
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
    files.sort();
    return files;
}

void TestMessages::enabledOnlyForACountedMailbox()
{
    TForm1& form = **window;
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

    QString shownMessage;
    bool checked = false;
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<MessagesDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->filled());
        QTableView* table = dialog->table();
        QCOMPARE(table->model()->rowCount(), 30);
        QCOMPARE(table->model()->index(0, MessageListModel::Subject).data().toString(),
                 QStringLiteral("message 1"));
        // The largest message first; numbers sort as numbers, not as text.
        table->sortByColumn(MessageListModel::Size, Qt::DescendingOrder);
        QCOMPARE(table->model()->index(0, MessageListModel::Size).data().toLongLong(),
                 support::message(27).size());
        table->sortByColumn(MessageListModel::Number, Qt::DescendingOrder);
        QCOMPARE(table->model()->index(0, MessageListModel::Number).data().toLongLong(), 30);

        auto* search = dialog->findChild<QLineEdit*>();
        QVERIFY(search);
        QCOMPARE(search->accessibleName(), QStringLiteral("Search"));
        QTest::keyClicks(search, QStringLiteral("MESSAGE 2"));
        QCOMPARE(table->model()->rowCount(), 11); // 2 and 20 to 29

        // Two rows chosen: 25 and 2.
        table->sortByColumn(MessageListModel::Number, Qt::AscendingOrder);
        table->selectRow(6);
        table->selectionModel()->select(table->model()->index(0, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        table->selectionModel()->setCurrentIndex(table->model()->index(6, 0),
                                                 QItemSelectionModel::NoUpdate);

        // A screen reader hears how many there are, shown and chosen.
        auto* status = dialog->findChild<QLabel*>(QStringLiteral("statusLabel"));
        QVERIFY(status);
        QCOMPARE(QAccessible::queryAccessibleInterface(status)->text(QAccessible::Name),
                 QStringLiteral("30 messages; 11 shown; 2 chosen."));

        QPushButton* open = nullptr;
        QPushButton* extract = nullptr;
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("Open"))
                open = button;
            if (button->text() == QStringLiteral("Extract Chosen"))
                extract = button;
        }
        QVERIFY(open && extract && open->isEnabled() && extract->isEnabled());
        QTimer::singleShot(0, this, [&] {
            QWidget* view = QApplication::activeModalWidget();
            auto* text = view ? view->findChild<QPlainTextEdit*>() : nullptr;
            if (text)
                shownMessage = text->toPlainText();
            if (view)
                view->close();
        });
        open->click();
        checked = true;
        extract->click();
    });
    form.cbMessagesClick();
    QVERIFY(checked);
    QCOMPARE(shownMessage, QString::fromUtf8(support::message(25)).replace("\r\n", "\n"));
    QCOMPARE(writtenFiles(), (QStringList{"2-email.eml", "25-email.eml"}));
    const QString target = form.Edit2->text();
    QCOMPARE(support::readFile(QDir(target).filePath("25-email.eml")), support::message(25));
    QCOMPARE(support::logLines(form).last(),
             QStringLiteral("2 chosen of 30 items written to %1.").arg(target));
    QCOMPARE(form.Label3->text(), QStringLiteral("2"));
}

QTEST_MAIN(TestMessages)
#include "tst_messages.moc"
