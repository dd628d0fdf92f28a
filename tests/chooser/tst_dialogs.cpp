#include "chooser.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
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
    void openDialogTakesSeveralFilesOrAFolder();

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
    QCOMPARE(confirmed.fileMode, QFileDialog::ExistingFiles);
    // Every file first (Thunderbird's mailboxes have no extension), then
    // mailboxes by the names they are given, compressed ones too; nothing
    // that is refused.
    QCOMPARE(confirmed.nameFilters, chooser::mailboxFilters());
    QCOMPARE(confirmed.nameFilters.value(0), QStringLiteral("All Files (*)"));
    QVERIFY(confirmed.nameFilters.value(1).startsWith("Mailboxes ("));
    QVERIFY(confirmed.nameFilters.value(1).contains("*.mbox"));
    QVERIFY(confirmed.nameFilters.value(1).contains("*.tgz"));
    QVERIFY(!confirmed.nameFilters.value(1).contains("*.eml"));
    QVERIFY(!confirmed.nameFilters.value(1).contains("*.lz4"));
    QCOMPARE(dialog.fileNames(), QStringList{inbox});

    Seen cancelled;
    whenDialogOpens(cancelled, [](QFileDialog& d) { d.reject(); });
    QVERIFY(!dialog.execute());

    QVERIFY(cancelled.opened);
    QVERIFY(cancelled.closedByAnswer);
    QCOMPARE(dialog.fileNames(), QStringList{inbox});
}

void TestDialogs::openDialogTakesSeveralFilesOrAFolder()
{
    QVERIFY(QDir(tmp_.path()).mkpath("Mail/Local Folders"));
    for (const char* name : {"Mail/Inbox", "Mail/Sent"}) {
        QFile file(tmp_.filePath(name));
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    }
    chooser::OpenDialog dialog(&window_);
    const auto chooseFolder = [](QFileDialog& d) {
        QPushButton* button = nullptr;
        for (auto* candidate : d.findChildren<QPushButton*>())
            if (candidate->text() == QStringLiteral("Choose Folder"))
                button = candidate;
        QVERIFY(button);
        button->click();
    };

    // Several names typed as the dialog shows several chosen.
    Seen several;
    whenDialogOpens(several, [&](QFileDialog& d) {
        d.setDirectory(tmp_.filePath("Mail"));
        choose(d, QStringLiteral("\"Inbox\" \"Sent\""));
    });
    QVERIFY(dialog.execute());
    QVERIFY(several.closedByAnswer);
    QCOMPARE(dialog.fileNames(),
             (QStringList{tmp_.filePath("Mail/Inbox"), tmp_.filePath("Mail/Sent")}));

    // "Choose Folder" with nothing chosen takes the folder shown...
    Seen shown;
    whenDialogOpens(shown, [&](QFileDialog& d) {
        d.setDirectory(tmp_.filePath("Mail"));
        chooseFolder(d);
    });
    QVERIFY(dialog.execute());
    QVERIFY(shown.closedByAnswer);
    QCOMPARE(dialog.fileNames(), QStringList{tmp_.filePath("Mail")});

    // ...and with a folder chosen in it, that folder, which the dialog's own
    // Open would have opened instead.
    Seen chosen;
    whenDialogOpens(chosen, [&](QFileDialog& d) {
        d.setDirectory(tmp_.filePath("Mail"));
        // The folder's entries are read on a thread of the dialog's own: it
        // is clicked once they are in.
        const QString folder = tmp_.filePath("Mail/Local Folders");
        auto* view = d.findChild<QAbstractItemView*>(QStringLiteral("listView"));
        QVERIFY(view);
        const auto entry = [&] {
            const QModelIndex root = view->rootIndex();
            for (int row = 0; row < view->model()->rowCount(root); ++row) {
                const QModelIndex index = view->model()->index(row, 0, root);
                if (index.data(QFileSystemModel::FilePathRole).toString() == folder)
                    return index;
            }
            return QModelIndex();
        };
        QTRY_VERIFY_WITH_TIMEOUT(entry().isValid(), 20000);
        view->selectionModel()->setCurrentIndex(
            entry(), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        chooseFolder(d);
    });
    QVERIFY(dialog.execute());
    QCOMPARE(dialog.fileNames(), QStringList{tmp_.filePath("Mail/Local Folders")});
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
