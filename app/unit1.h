#pragma once

#include "chooser.h"
#include "messages.h"
#include "options.h"
#include "ui_unit1.h"

#include <QWidget>

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QShortcut;
class ScanDisplay;

#include "split.h"

namespace sifterly {
class SplitJob;
}

// The main window. Its controls come from unit1.ui under the form's names
// (Edit1, Button1, ProgressBar1, ...), and the .ui's connections bind their
// events to the handlers below. The one style of the form's own, navy text
// for the web address, is Label11's palette in the .ui.
class TForm1 : public QWidget, public Ui::TForm1 {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The source Browse command's file-open dialog.
    chooser::OpenDialog OpenDialog1;

    // Takes a mailbox named on the command line as the source Browse command
    // takes a confirmed file: into the source box, made absolute as the
    // dialog gives it, with the proposed target and the same log lines.
    void openSource(const QStringList& files);

    // Appends one line to the Process Log.
    void appendLog(const QString& line);

    // Shows a failure that a command cannot get past. The default is a modal
    // message box; tests put in a function that does not block.
    using ErrorReporter = std::function<void(QWidget* parent, const QString& message)>;
    void setErrorReporter(ErrorReporter reporter);

    // A stop signal (SIGTERM, SIGHUP, SIGINT) arrived: the work stops at the
    // next message boundary and the window closes; the program then ends
    // with 128 + `signal` (exitCode).
    void stopForSignal(int signal);
    // 0, or 128 + the signal that ended the program.
    int exitCode() const { return exitCode_; }

public slots:
    void Button1Click();
    void Button2Click();
    void btnBrowseOpenClick();
    void Button3Click();
    void FormCreate();
    void Edit1Change();
    void Button4Click();
    void cbAboutClick();
    void cbOptionsClick();
    void cbMessagesClick();
    void Label11Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Busy;
    class HeldInput;

    chooser::BrowseView browseView();
    void requestStop();
    void reportError(const QString& message);
    bool sourceIsTheCountedMailbox() const;
    std::optional<QStringList> droppedFiles(const QDropEvent& event) const;
    // The source box's file, and the target box's directory and the start
    // of the message files' names in it; a typed "~" is the home folder.
    QString sourceName() const;
    // The mailboxes and folders that the source box names: one, or several
    // chosen or dropped at once; whether they are counted as a collection
    // (a folder of mailboxes, or several).
    QStringList sourceNames() const;
    bool sourceIsCollection() const;
    QString targetDirectory() const;
    QString targetPrefix() const;
    // Says in the log why the source box names no mailbox file.
    void logNotAMailbox();
    void logNotes(const std::vector<sifterly::Note>& notes);
    // Extracts the counted messages, or only those numbered in `chosen`.
    void extractMessages(const std::vector<std::int64_t>* chosen);
    // Makes the target directory where missing (and of a bag, its data/,
    // with the tag files that stood removed); logs why it cannot.
    bool makeTarget();
    // Where the message files go: the target, or a bag's data/.
    QString payloadDirectory() const;
    QString payloadPrefix() const;
    // Once the files of a bag are complete: its tag files.
    void finishBag(const QStringList& sources);
    // How many messages an extraction did not write again.
    void logNotWrittenAgain(const sifterly::WrittenOnce& once);
    // A folder of mailboxes, counted and extracted as one.
    void countCollection(Busy& busy, ScanDisplay& display);
    // Of all, or only those chosen in each mailbox.
    void extractCollection(const ChosenInMailboxes* chosen = nullptr);
    sifterly::Collection::Given collectionGiven() const;

    ErrorReporter reportError_;
    // The mailbox of the last count that found messages, kept open until the
    // next count so that "Extract" copies from the very file that was counted.
    std::unique_ptr<sifterly::SplitJob> job_;
    // The source box's text when a collection was what was counted last.
    std::optional<QString> countedCollection_;
    std::int64_t collectionFound_ = 0;
    // What the Options dialog set; saved whenever it changes.
    WindowOptions options_;
    QShortcut* quit_ = nullptr;
    int running_ = 0;
    bool closeRequested_ = false;
    // Escape, Ctrl+Q, a close or a stop signal during a command.
    bool stopRequested_ = false;
    int exitCode_ = 0;
    // The source box's text when it was last committed.
    QString committedSource_;
};

// The one window of the program.
extern TForm1* Form1;

// The busy state: the four command buttons disabled and the busy indicator
// turning while a count or an extraction works.
void DisableButtons();
void EnableButtons();
