#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QLineEdit;
class QWidget;

// The two Browse commands of the window, the directory chooser and the text
// rules of the source and target boxes. The window hands in the controls a
// command works on, so nothing here knows the form itself.
namespace chooser {

// Removes every leading and trailing character whose code is 0 to 32
// (QString::trimmed removes other characters, and not all of these).
QString trimmed(const QString& text);

// The directory proposed beside a mailbox: "/Mail/Inbox.mbx" -> "/Mail/Inbox.mbx.extracted/".
QString proposedTarget(const QString& source);

// Appends "/" unless the text already ends in one; "" becomes "/".
QString withTrailingDelimiter(const QString& text);

// A typed "~" or "~/..." as the home folder: "~/Mail" -> "/home/ana/Mail".
QString homeExpanded(const QString& text);

// The file-open dialog's filters: every file first, as Thunderbird's
// mailboxes have no extension, then mailboxes by the names they are given,
// compressed ones and archives too.
QStringList mailboxFilters();

// The source box's text for the files chosen: one as it is; several each in
// double quotes, as a file dialog shows several names, with a '"' or '\' in
// a name after a '\'.
QString sourceText(const QStringList& files);

// The files that the source box's text names: the text as typed (blanks
// around it are part of the name), unless it names nothing that stands and
// is two or more names as sourceText gives them.
QStringList sourceFiles(const QString& text);

// What a Browse command reads and writes in the window.
struct BrowseView {
    QLineEdit* source = nullptr; // the source box
    QLineEdit* target = nullptr; // the target box
    std::function<void(const QString&)> appendLog; // one line to the Process Log
    std::function<void()> sourceChanged; // re-tests the source box
};

// The window's file-open dialog for one or more existing files, or a folder
// of mailboxes ("Choose Folder"). It remembers the last confirmed choice for
// its lifetime, so a cancelled run leaves fileNames() as they were.
class OpenDialog {
public:
    // Stands in for the modal dialog in tests: returns the confirmed files,
    // or none for a cancel. An empty function restores the real dialog.
    using Runner = std::function<QStringList(QWidget* parent)>;
    static void setRunner(Runner runner);

    explicit OpenDialog(QWidget* parent);

    // Runs the dialog modally; true when the user confirmed a choice.
    bool execute();
    // Takes files as if the user had confirmed them in the dialog (a drop).
    void confirm(const QStringList& fileNames);
    const QStringList& fileNames() const { return fileNames_; }

private:
    QWidget* parent_;
    QStringList fileNames_;
};

// The source Browse command: runs the dialog, puts its files (trimmed) into
// the source box, proposes a target beside the first, logs the choice and
// re-tests the source box.
void browseSource(OpenDialog& dialog, const BrowseView& view);

// The same steps for files dropped onto the window, as if confirmed in the dialog.
void dropSource(OpenDialog& dialog, const QStringList& fileNames, const BrowseView& view);

// The target Browse command: the directory chooser, opened at the target the
// box names (or the nearest folder of it that exists), else beside the
// mailbox, else at the home folder; then the log lines.
void browseTarget(const BrowseView& view, QWidget* parent);

// Shows a chooser for one directory, starting at `directory` (when not empty)
// under `title` (when not empty). On confirm stores the chosen path in
// `directory` and returns true; on cancel returns false and leaves it as it was.
bool SelectDirectory(const QString& title, QString& directory, QWidget* parent = nullptr);

// Stands in for the modal directory chooser in tests, with the title and the
// starting directory it was given: returns the chosen directory, or nothing
// for a cancel. An empty function restores the real chooser.
using DirectoryRunner
    = std::function<std::optional<QString>(const QString& title, const QString& directory)>;
void setDirectoryRunner(DirectoryRunner runner);

} // namespace chooser
