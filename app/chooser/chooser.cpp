#include "chooser.h"

#include "files/paths.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>

#include <utility>

namespace chooser {

namespace {

OpenDialog::Runner& openRunner()
{
    static OpenDialog::Runner runner;
    return runner;
}

DirectoryRunner& directoryRunner()
{
    static DirectoryRunner runner;
    return runner;
}

// The path rules work on UTF-8 bytes; "/" is never part of a multi-byte
// sequence, so the round trip keeps every non-ASCII name intact.
std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool isTrimmable(QChar c)
{
    return c.unicode() <= 32;
}

QStringList runOpenDialog(QWidget* parent)
{
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters(mailboxFilters());
    // A dialog of the desktop's own chooses files or a folder, never either:
    // Qt's own takes a button that chooses the folder selected, or else the
    // one shown.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QStringList folder;
    if (auto* buttons = dialog.findChild<QDialogButtonBox*>()) {
        QPushButton* choose
            = buttons->addButton(QStringLiteral("Choose Folder"), QDialogButtonBox::ActionRole);
        choose->setToolTip(QStringLiteral("Take every mailbox in the folder"));
        QObject::connect(choose, &QPushButton::clicked, &dialog, [&dialog, &folder] {
            // The dialog's own selectedFiles() leaves folders out.
            QStringList selected;
            if (const auto* view = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView")))
                for (const QModelIndex& index : view->selectionModel()->selectedRows())
                    selected.append(index.data(QFileSystemModel::FilePathRole).toString());
            folder = {selected.size() == 1 && QFileInfo(selected.front()).isDir()
                          ? selected.front()
                          : dialog.directory().absolutePath()};
            // Past the dialog's own accept, which would open the folder.
            static_cast<QDialog&>(dialog).QDialog::done(QDialog::Accepted);
        });
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return folder.isEmpty() ? dialog.selectedFiles() : folder;
}

std::optional<QString> runDirectoryDialog(const QString& title, const QString& directory,
                                          QWidget* parent)
{
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (!directory.isEmpty())
        dialog.setDirectory(directory);
    if (!title.isEmpty())
        dialog.setWindowTitle(title);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

// Where the target chooser opens: see browseTarget.
QString startingDirectory(const BrowseView& view)
{
    const QString target = homeExpanded(trimmed(view.target->text()));
    if (!target.isEmpty()) {
        // The target itself, or the nearest folder above it that exists.
        for (QFileInfo folder(QDir(target).absolutePath());;
             folder = QFileInfo(folder.absolutePath())) {
            if (folder.isDir())
                return folder.absoluteFilePath();
            if (folder.isRoot())
                break;
        }
    }
    const QFileInfo source(homeExpanded(view.source->text()));
    if (source.isFile())
        return source.absolutePath();
    return QDir::homePath();
}

// What the source Browse command does once the dialog has its file names.
void takeSource(const OpenDialog& dialog, const BrowseView& view)
{
    QStringList files;
    for (const QString& file : dialog.fileNames())
        files.append(trimmed(file));
    view.source->setText(sourceText(files));
    if (files.size() > 1) {
        view.target->setText(proposedTarget(files.front()));
        view.appendLog(QStringLiteral("Mailbox Files Selected:"));
        for (const QString& file : files)
            view.appendLog(file);
    } else if (const QString source = view.source->text(); !source.isEmpty()) {
        view.target->setText(proposedTarget(source));
        if (!trimmed(source).isEmpty())
            view.appendLog(QStringLiteral("Mailbox File Selected:"));
        view.appendLog(source);
    }
    view.sourceChanged();
}

} // namespace

QString trimmed(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmable(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmable(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QString proposedTarget(const QString& source)
{
    return fromUtf8(sifterly::proposed_target(utf8(source)));
}

QString withTrailingDelimiter(const QString& text)
{
    return fromUtf8(sifterly::with_trailing_delimiter(utf8(text)));
}

QString homeExpanded(const QString& text)
{
    if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/")))
        return QDir::homePath() + text.mid(1);
    return text;
}

QStringList mailboxFilters()
{
    // "mbox" is the file inside an Apple Mail export (NAME.mbox/mbox); the
    // archives are those that mail exports come in (Google Takeout).
    return {QStringLiteral("All Files (*)"),
            QStringLiteral("Mailboxes (*.mbox *.mboxrd mbox *.mbx *.mbs *.mail *.txt *.gz *.bz2 "
                           "*.xz *.zst *.zstd *.zip *.tar *.tgz *.tbz2 *.txz)")};
}

QString sourceText(const QStringList& files)
{
    if (files.size() == 1)
        return files.front();
    QString text;
    for (const QString& file : files) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        QString quoted = file;
        quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        quoted.replace(QLatin1Char('"'), QLatin1String("\\\""));
        text += QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    return text;
}

QStringList sourceFiles(const QString& text)
{
    if (QFileInfo::exists(homeExpanded(text)))
        return {text};
    const QString list = trimmed(text);
    QStringList files;
    qsizetype at = 0;
    while (at < list.size()) {
        if (list.at(at) != QLatin1Char('"'))
            return {text};
        QString file;
        for (++at; at < list.size() && list.at(at) != QLatin1Char('"'); ++at) {
            if (list.at(at) == QLatin1Char('\\') && at + 1 < list.size())
                ++at;
            file += list.at(at);
        }
        if (at == list.size())
            return {text};
        files.append(file);
        for (++at; at < list.size() && list.at(at) == QLatin1Char(' '); ++at) {
        }
    }
    return files.size() > 1 ? files : QStringList{text};
}

void OpenDialog::setRunner(Runner runner)
{
    openRunner() = std::move(runner);
}

OpenDialog::OpenDialog(QWidget* parent) : parent_(parent) {}

bool OpenDialog::execute()
{
    QStringList chosen = openRunner() ? openRunner()(parent_) : runOpenDialog(parent_);
    if (chosen.isEmpty())
        return false;
    fileNames_ = std::move(chosen);
    return true;
}

void OpenDialog::confirm(const QStringList& fileNames)
{
    fileNames_ = fileNames;
}

void browseSource(OpenDialog& dialog, const BrowseView& view)
{
    // Cancelled or not, the box gets the dialog's file name: a cancel brings
    // back the last confirmed file, or empties the box when there was none.
    dialog.execute();
    takeSource(dialog, view);
}

void dropSource(OpenDialog& dialog, const QStringList& fileNames, const BrowseView& view)
{
    dialog.confirm(fileNames);
    takeSource(dialog, view);
}

void browseTarget(const BrowseView& view, QWidget* parent)
{
    QString directory = startingDirectory(view);
    if (SelectDirectory(QStringLiteral("Select Target Directory"), directory, parent))
        view.target->setText(withTrailingDelimiter(directory));
    // Logged also after a cancel: the box's current text, even when empty.
    const QString target = view.target->text();
    if (!trimmed(target).isEmpty())
        view.appendLog(QStringLiteral("Target Directory Selected:"));
    view.appendLog(target);
}

bool SelectDirectory(const QString& title, QString& directory, QWidget* parent)
{
    const auto chosen = directoryRunner() ? directoryRunner()(title, directory)
                                          : runDirectoryDialog(title, directory, parent);
    if (!chosen || chosen->isEmpty())
        return false;
    directory = *chosen;
    return true;
}

void setDirectoryRunner(DirectoryRunner runner)
{
    directoryRunner() = std::move(runner);
}

} // namespace chooser
