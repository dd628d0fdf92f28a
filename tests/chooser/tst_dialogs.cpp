#include "chooser.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// What the test saw of a dialog while it was open.
struct Seen {
    bool opened = false;
    bool closedByAnswer = true;
    bool modal = false;
    QWidget* parent = nullptr;
    QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
    bool dirsOnly = false;
    QString title;
    QString directory;
    QStringList nameFilters;
};

// Once the modal file dialog is up, notes its settings and answers it. Polls
// because the dialog appears only inside its own exec(). A dialog that the
// answer did not close is rejected, so the test fails instead of hanging.
void whenDialogOpens(Seen& seen, std::function<void(QFileDialog&)> answer)
{
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [&seen, answer, poll] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll->stop();
        poll->deleteLater();
        seen.opened = true;
        seen.modal = dialog->isModal();
        seen.parent = dialog->parentWidget();
        seen.fileMode = dialog->fileMode();
        seen.dirsOnly = dialog->testOption(QFileDialog::ShowDirsOnly);
        seen.title = dialog->windowTitle();
        seen.directory = dialog->directory().absolutePath();
        seen.nameFilters = dialog->nameFilters();
        answer(*dialog);
        if (dialog->isVisible()) {
            seen.closedByAnswer = false;
            dialog->reject();
        }
    });
    poll->start(10);
}

// As a user would: types the path into the name field and confirms.
void choose(QFileDialog& dialog, const QString& path)
{
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setText(path);
    // QFileDialog::accept is protected; through QDialog it is the same virtual slot.
    static_cast<QDialog&>(dialog).accept();
}

} // namespace

// The real QFileDialogs behind the two Browse commands on the offscreen
// platform: their settings, and what a confirm or a cancel hands back.
class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    void init();
    void selectDirectoryConfirmed();
    void selectDirectoryCancelled();
    void openDialogConfirmedThenCancelled();

private:
    QTemporaryDir tmp_;
    QWidget window_;
};

void TestDialogs::init()
{
    QVERIFY2(tmp_.isValid(), qPrintable(tmp_.errorString()));
}

void TestDialogs::selectDirectoryConfirmed()
{
    const QString chosen = tmp_.filePath("Données");
    QVERIFY(QDir().mkpath(chosen));
    Seen seen;
    whenDialogOpens(seen, [&](QFileDialog& dialog) { choose(dialog, chosen); });
    QString directory = tmp_.path();

    QVERIFY(chooser::SelectDirectory("Select Target Directory", directory, &window_));

    QVERIFY(seen.opened);
    QVERIFY(seen.closedByAnswer);
    QVERIFY(seen.modal);
    QCOMPARE(seen.parent, &window_);
    QCOMPARE(seen.fileMode, QFileDialog::Directory);
    QVERIFY(seen.dirsOnly);
    QCOMPARE(seen.title, "Select Target Directory");
    QCOMPARE(seen.directory, tmp_.path());
    QCOMPARE(directory, chosen);
}

void TestDialogs::selectDirectoryCancelled()
{
    Seen seen;
    whenDialogOpens(seen, [](QFileDialog& dialog) { dialog.reject(); });
    QString directory = tmp_.path();

    QVERIFY(!chooser::SelectDirectory("Select Target Directory", directory, &window_));

    QVERIFY(seen.opened);
    QVERIFY(seen.closedByAnswer);
    QCOMPARE(directory, tmp_.path());
}

void TestDialogs::openDialogConfirmedThenCancelled()
{
    const QString inbox = tmp_.filePath("Inbox.mbx");
    QFile file(inbox);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    file.close();
    chooser::OpenDialog dialog(&window_);

    Seen confirmed;
    whenDialogOpens(confirmed, [&](QFileDialog& d) { choose(d, inbox); });
    QVERIFY(dialog.execute());

    QVERIFY(confirmed.opened);
    QVERIFY(confirmed.closedByAnswer);
    QVERIFY(confirmed.modal);
    QCOMPARE(confirmed.parent, &window_);
    QCOMPARE(confirmed.fileMode, QFileDialog::ExistingFile);
    // Mailboxes by the names they are given, compressed ones too, and every file.
    QCOMPARE(confirmed.nameFilters, chooser::mailboxFilters());
    QVERIFY(confirmed.nameFilters.value(0).startsWith("Mailboxes ("));
    QVERIFY(confirmed.nameFilters.value(0).contains("*.mbox"));
    QVERIFY(confirmed.nameFilters.value(0).contains("*.gz"));
    QCOMPARE(confirmed.nameFilters.value(1), QStringLiteral("All Files (*)"));
    QCOMPARE(dialog.fileName(), inbox);

    Seen cancelled;
    whenDialogOpens(cancelled, [](QFileDialog& d) { d.reject(); });
    QVERIFY(!dialog.execute());

    QVERIFY(cancelled.opened);
    QVERIFY(cancelled.closedByAnswer);
    QCOMPARE(dialog.fileName(), inbox);
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
