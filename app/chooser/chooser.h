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

// The file-open dialog's filters: mailboxes by the names they are given,
// compressed ones too, then every file.
QStringList mailboxFilters();

// What a Browse command reads and writes in the window.
struct BrowseView {
    QLineEdit* source = nullptr; // the source box
    QLineEdit* target = nullptr; // the target box
    std::function<void(const QString&)> appendLog; // one line to the Process Log
    std::function<void()> sourceChanged; // re-tests the source box
};

// The window's file-open dialog for one existing file, with no filter, title
// or start folder. It remembers the last confirmed file for its lifetime, so a
// cancelled run leaves fileName() as it was.
class OpenDialog {
public:
    // Stands in for the modal dialog in tests: returns the confirmed file, or
    // nothing for a cancel. An empty function restores the real dialog.
    using Runner = std::function<std::optional<QString>(QWidget* parent)>;
    static void setRunner(Runner runner);

    explicit OpenDialog(QWidget* parent);

    // Runs the dialog modally; true when the user confirmed a file.
    bool execute();
    // Takes a file as if the user had confirmed it in the dialog (a drop).
    void confirm(const QString& fileName);
    QString fileName() const;

private:
    QWidget* parent_;
    QString fileName_;
};

// The source Browse command: runs the dialog, puts its file (trimmed) into the
// source box, proposes a target beside it, logs the choice and re-tests the
// source box.
void browseSource(OpenDialog& dialog, const BrowseView& view);

// The same steps for a file dropped onto the window, as if confirmed in the dialog.
void dropSource(OpenDialog& dialog, const QString& fileName, const BrowseView& view);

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
