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
    void targetBrowseFillsTheTargetBox();
    void drop_data();
    void drop();
    void dropOntoABoxIsForTheWindow();

private:
    std::unique_ptr<Window> window;
    std::unique_ptr<QTemporaryDir> dir;
    QString mailbox;
};

namespace {

// Drags the URLs over `target` and drops them; true when the drag was accepted.
bool dragAndDrop(QWidget* target, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    const QPoint where = target->rect().center();
    QDragEnterEvent enter(where, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(where, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    return enter.isAccepted();
}

} // namespace

void TestSource::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY2(dir->isValid(), qPrintable(dir->errorString()));
    mailbox = dir->filePath(QStringLiteral("Inbox.mbx"));
    QVERIFY(support::writeFile(mailbox, support::mailbox(2)));
    window = std::make_unique<Window>();
    (*window)->show();
    QVERIFY(QTest::qWaitForWindowExposed(window->form.get()));
}

void TestSource::cleanup()
{
    chooser::OpenDialog::setRunner({});
    chooser::setDirectoryRunner({});
    window.reset();
    dir.reset();
}

void TestSource::sourceBrowseFillsBothBoxesAndRetestsTheSource()
{
    TForm1& form = **window;
    chooser::OpenDialog::setRunner([this](QWidget*) { return std::optional<QString>(mailbox); });
    QTest::mouseClick(form.btnBrowseOpen, Qt::LeftButton);
    QCOMPARE(form.Edit1->text(), mailbox);
    QCOMPARE(form.Edit2->text(), chooser::proposedTarget(mailbox));
    QVERIFY(form.Button1->isEnabled());
    QCOMPARE(support::logLines(form).size(), 2);
    QCOMPARE(support::logLines(form).last(), mailbox);
}

void TestSource::targetBrowseFillsTheTargetBox()
{
    TForm1& form = **window;
    const QString chosen = dir->path();
    chooser::setDirectoryRunner(
        [&](const QString&, const QString&) { return std::optional<QString>(chosen); });
    QTest::mouseClick(form.Button3, Qt::LeftButton);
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
    QTest::newRow("two files") << QStringList{"Inbox.mbx", "Inbox.mbx"} << false << false;
    QTest::newRow("a Maildir folder") << QStringList{"Maildir"} << false << false;
    QTest::newRow("a web address")
        << QStringList{"https://example.org/Inbox.mbx"} << false << false;
}

void TestSource::drop()
{
    QFETCH(QStringList, names);
    QFETCH(bool, busy);
    QFETCH(bool, taken);
    TForm1& form = **window;
    for (const char* sub : {"Maildir/cur", "Maildir/new", "Maildir/tmp"})
        QVERIFY(QDir(dir->path()).mkpath(QLatin1String(sub)));

    QList<QUrl> urls;
    for (const QString& name : names)
        urls << (name.startsWith(QLatin1String("https:"))
                     ? QUrl(name)
                     : QUrl::fromLocalFile(dir->filePath(name)));
    if (busy)
        DisableButtons();
    QCOMPARE(dragAndDrop(&form, urls), taken);
    if (taken) {
        QCOMPARE(form.Edit1->text(), mailbox);
        QCOMPARE(form.Edit2->text(), chooser::proposedTarget(mailbox));
        QCOMPARE(support::logLines(form).last(), mailbox);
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
    form.Edit2->setText(QStringLiteral("typed"));
    QVERIFY(dragAndDrop(form.Edit2, {QUrl::fromLocalFile(mailbox)}));
    QCOMPARE(form.Edit1->text(), mailbox);
    QCOMPARE(form.Edit2->text(), chooser::proposedTarget(mailbox));
}

QTEST_MAIN(TestSource)
#include "tst_source.moc"
