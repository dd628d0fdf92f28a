/*
 * Lists the messages of a mailbox file or a collection while they are still being read, and lets
 * the user search, open or choose them for extraction. MessageReader scans on its own thread and
 * gathers rows under a mutex; the dialog's timer calls takeRows(), which moves them into model_,
 * and search_ stands between model_ and the table. Row numbers of the table therefore go through
 * search_.sourceRow() before model_ is asked. A message names its mailbox by position, so
 * mailboxes have to reach the model before the rows that point at them.
 */
#include "messages.h"

#include "message_view.h"

#include "base/text.h"
#include "headers/selection.h"
#include "job/collection_split.h"
#include "mime/readable_message.h"
#include "split.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <memory>

namespace {

// The progress of the reading: never shown; asked whether to stop.
class ReadingProgress final : public sifterly::SplitProgress {
public:
    // The flag is the reader's own stop_, held by reference; relaxed order is enough, as no other
    // data is passed with it.
    explicit ReadingProgress(const std::atomic<bool>& stop) : stop_(stop) {}
    bool stop_requested() override { return stop_.load(std::memory_order_relaxed); }

private:
    const std::atomic<bool>& stop_;
};

// What the search reads of a message's text: as its view shows it, lowered.
// Each mailbox file is opened once; a compressed one is read on from one
// message to the next. A mailbox inside an archive is not searched.
MessageText messageText(const sifterly::Decoding& decoding,
                        const std::optional<sifterly::Format>& format)
{
    struct Opened {
        std::unique_ptr<sifterly::SplitJob> job;
        std::unique_ptr<sifterly::SequentialBytes> compressed;
    };
    // Shared, because std::function is copied into each search's job: the copies use one map, so
    // files opened for one search are still open for the next. Calls come from the search's thread
    // alone, so the map has no lock.
    auto opened = std::make_shared<std::map<std::string, Opened>>();
    return [=](const ListedMessage& message, const std::vector<std::string>& paths) {
        const std::string& path = paths[static_cast<std::size_t>(message.mailbox)];
        // Mailboxes from an archive are listed with an empty path. The search catches this for
        // each message, counts it as not found and shows the first such reason in the status line.
        if (path.empty())
            throw std::runtime_error("the text of a mailbox inside an archive is not searched");
        Opened& file = (*opened)[path];
        // Where opening fails, job stays null and the next message of the same mailbox tries
        // again.
        if (!file.job) {
            sifterly::Mailbox mailbox(path);
            mailbox.decode_as(decoding);
            file.job = std::make_unique<sifterly::SplitJob>(std::move(mailbox), format);
            // SequentialBytes refers to the job. The job sits behind a pointer, so its address
            // holds when the map grows, and it is declared before `compressed`, so it is destroyed
            // after it.
            if (file.job->one_pass())
                file.compressed = std::make_unique<sifterly::SequentialBytes>(*file.job);
        }
        // Passed as the limit for one message, so that a huge one does not have to be held in
        // memory whole for a search.
        constexpr std::int64_t most = std::int64_t{16} << 20;
        const std::string bytes = file.compressed
            ? file.compressed->at(message.offset, message.size, most)
            : file.job->bytes_at(message.offset, message.size, most);
        const sifterly::ReadableMessage read = sifterly::read_message(bytes);
        // The line break keeps a match from running from the end of the text into the start of the
        // HTML.
        return sifterly::folded(read.text + '\n' + read.html);
    };
}

} // namespace

// mailbox_ is the position given to the rows. A single file starts at 0, the entry the dialog adds
// itself; a collection starts at -1, since record() adds its entries as they come. Being stopped
// is not a failure and leaves failure_ empty.
MessageReader::MessageReader(MessageSource source)
    : mailbox_(source.collection ? -1 : 0),
      thread_([this, source = std::move(source)] {
          try {
              read(source);
          } catch (const sifterly::Stopped&) {
          } catch (const std::exception& error) {
              const std::lock_guard lock(mutex_);
              failure_ = QString::fromUtf8(error.what());
          }
          // Stored last, after the rows and any failure, so whoever sees done_ can fetch them
          // complete.
          done_.store(true, std::memory_order_release);
      })
{
}

void MessageReader::read(const MessageSource& source)
{
    ReadingProgress progress(stop_);
    // The plan makes this object the recorder, so record() receives the messages as the scan meets
    // them; nothing is gathered here.
    const sifterly::MessagePlan plan{.recorder = this};
    if (!source.collection) {
        sifterly::Mailbox mailbox(source.path);
        mailbox.decode_as(source.decoding);
        sifterly::SplitJob job(std::move(mailbox), source.format);
        job.set_plan(plan);
        job.count_only(progress);
        return;
    }
    sifterly::Collection collection = source.collection();
    sifterly::CollectionRun run{.format = source.format, .plan = plan};
    // Runs ahead of a mailbox's messages and leaves its name for record(). The escaped form is
    // kept as well, because that is the form compared with the name in a record.
    run.before = [this](const sifterly::Mailbox& mailbox) {
        const std::lock_guard lock(mutex_);
        reading_ = mailbox.name();
        readingShown_ = sifterly::with_bytes_escaped(reading_);
    };
    sifterly::split_collection(collection, run, progress);
}

MessageReader::~MessageReader()
{
    // The scan asks for this flag through ReadingProgress and so ends early instead of going on to
    // the last mailbox.
    stop_.store(true, std::memory_order_relaxed);
}

std::vector<ListedMessage> MessageReader::take(std::vector<ListedMailbox>& mailboxes)
{
    // Both lists are emptied under one lock; otherwise a row could be taken whose mailbox was not
    // yet in the list handed over.
    const std::lock_guard lock(mutex_);
    mailboxes = std::exchange(mailboxes_, {});
    return std::exchange(read_, {});
}

QString MessageReader::failure() const
{
    const std::lock_guard lock(mutex_);
    return failure_;
}

void MessageReader::record(const sifterly::MessageRecord& message) noexcept
{
    const std::lock_guard lock(mutex_);
    // The test for -1 makes the first message of a collection add its mailbox even where its name
    // equals the initial lastShown_.
    if (mailbox_ < 0 || message.mailbox != lastShown_) {
        // A mailbox of an archive is named by the archive and its path in it.
        lastShown_ = message.mailbox;
        // Where the names differ, the mailbox lies inside the file being read: path is left empty
        // and reading_ goes in as the archive. The empty path is what archivedChosen(),
        // openMessage() and the text search go by.
        const bool file = message.mailbox == readingShown_;
        mailboxes_.push_back(
            {message.mailbox, file ? reading_ : std::string(), file ? std::string() : reading_});
        // Counts on across calls of take(): if the first mailbox was already taken, the second
        // still gets position 1, which is its place in the model.
        ++mailbox_;
    }
    read_.push_back({message.number, message.offset, message.size, message.headers.date,
                     message.headers.from, message.headers.subject, mailbox_});
}

MessagesDialog::MessagesDialog(MessageSource source, QWidget* parent)
    : QDialog(parent),
      collection_(static_cast<bool>(source.collection)),
      decoding_(source.decoding),
      format_(source.format),
      search_(model_),
      reader_(source)
{
    // A single file is position 0 in the model, matching the reader's starting value. Its shown
    // name stays empty, as the titles do not use it.
    if (!collection_)
        model_.appendMailboxes({{{}, source.path}});
    setWindowTitle(QStringLiteral("Messages"));
    resize(760, 460);

    auto* searchLabel = new QLabel(QStringLiteral("Search:"), this);
    searchField_ = new QLineEdit(this);
    searchField_->setAccessibleName(QStringLiteral("Search"));
    searchField_->setPlaceholderText(QStringLiteral("date, sender or subject"));
    searchField_->setClearButtonEnabled(true);
    searchLabel->setBuddy(searchField_);
    textsBox_ = new QCheckBox(QStringLiteral("Search the text too"), this);
    textsBox_->setToolTip(
        QStringLiteral("Look for the search text in each message's text as well, as Open shows "
                       "it; the messages are read one by one"));
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(searchLabel);
    searchRow->addWidget(searchField_);
    searchRow->addWidget(textsBox_);

    // Set before the table sorts, since each job takes a copy of the reader when it starts.
    search_.setMessageText(messageText(decoding_, format_));
    table_ = new QTableView(this);
    table_->setAccessibleName(QStringLiteral("Messages"));
    table_->setModel(&search_);
    table_->setSortingEnabled(true);
    // Ascending by number is the order read, so while no search text is set new rows are added
    // without a search.
    table_->sortByColumn(MessageListModel::Number, Qt::AscendingOrder);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the list for the buttons; the arrows move in it.
    table_->setTabKeyNavigation(false);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    table_->horizontalHeader()->setSectionResizeMode(MessageListModel::Subject,
                                                     QHeaderView::Stretch);
    table_->setColumnWidth(MessageListModel::Number, 70);
    table_->setColumnWidth(MessageListModel::Date, 150);
    table_->setColumnWidth(MessageListModel::From, 200);
    table_->setColumnHidden(MessageListModel::Mailbox, true);

    // The line's text is what a screen reader reads of it, and reads again
    // as it changes.
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("statusLabel"));

    open_ = new QPushButton(QStringLiteral("Open"), this);
    open_->setToolTip(QStringLiteral("Show the message's headers and text"));
    extract_ = new QPushButton(QStringLiteral("Extract Chosen"), this);
    extract_->setToolTip(
        QStringLiteral("Write the selected messages into the target directory, each under "
                       "the name a whole extraction gives it"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->addButton(open_, QDialogButtonBox::ActionRole);
    // The role just places the button: the box's accepted signal is not connected, and
    // extractChosen() closes the dialog itself.
    buttons->addButton(extract_, QDialogButtonBox::AcceptRole);
    open_->setEnabled(false);
    extract_->setEnabled(false);
    // Return opens the current row, Escape closes; and by their keys:
    const auto shortcut = [this](QKeySequence keys, QPushButton* button) {
        auto* key = new QShortcut(keys, this);
        connect(key, &QShortcut::activated, button, [button] {
            if (button->isEnabled())
                button->click();
        });
        // Appends the key to the tooltip, so the tooltip has to be set before this is called.
        button->setToolTip(button->toolTip()
                           + QStringLiteral(" (%1)").arg(keys.toString(QKeySequence::NativeText)));
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_O), open_);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_E), extract_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(searchRow);
    layout->addWidget(table_);
    layout->addWidget(status_);
    layout->addWidget(buttons);

    connect(searchField_, &QLineEdit::textChanged, &search_, &MessageSearch::setText);
    connect(textsBox_, &QCheckBox::toggled, &search_, &MessageSearch::setTextsSearched);
    connect(&search_, &MessageSearch::progressed, this, &MessagesDialog::showStatus);
    // Connected after setModel(), which gives the table a new selection model; a connection made
    // to an earlier one would not hear of changes.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const bool any = table_->selectionModel()->hasSelection();
        open_->setEnabled(any);
        // A single row from inside an archive is enough to disable extraction, while opening stays
        // possible.
        extract_->setEnabled(any && !archivedChosen());
        showStatus();
    });
    connect(table_, &QTableView::activated, this, &MessagesDialog::openMessage);
    connect(open_, &QPushButton::clicked, this, &MessagesDialog::openMessage);
    connect(extract_, &QPushButton::clicked, this, &MessagesDialog::extractChosen);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The rows come in while the list stays usable.
    connect(&timer_, &QTimer::timeout, this, &MessagesDialog::takeRows);
    // Rows are fetched about ten times a second in batches, instead of one event for each message.
    timer_.start(100);
    showStatus();
}

void MessagesDialog::takeRows()
{
    // Asked before taking the rows. The other way round, rows recorded between the two calls would
    // be lost, as the timer stops once done is seen.
    const bool done = reader_.done();
    std::vector<ListedMailbox> mailboxes;
    std::vector<ListedMessage> rows = reader_.take(mailboxes);
    // Goes ahead of the rows: appending rows can start a search at once, and that search copies
    // the mailboxes' paths and looks them up by position.
    model_.appendMailboxes(std::move(mailboxes));
    // A column for the mailbox once there are several.
    if (model_.mailboxes().size() > 1)
        table_->setColumnHidden(MessageListModel::Mailbox, false);
    model_.append(std::move(rows));
    if (done) {
        timer_.stop();
        filled_ = true;
    }
    showStatus();
}

void MessagesDialog::showStatus()
{
    QString text
        = QStringLiteral("%1 %2")
              .arg(model_.rowCount())
              .arg(model_.rowCount() == 1 ? QStringLiteral("message") : QStringLiteral("messages"));
    // The failure is asked for after the reading has ended. A line may read "1200 messages, still
    // reading; searching, 3 found so far."
    if (!filled_)
        text += QStringLiteral(", still reading");
    else if (const QString failure = reader_.failure(); !failure.isEmpty())
        text += QStringLiteral("; the reading stopped: ") + failure;
    if (search_.searching()) {
        text += QStringLiteral("; searching, %1 found so far").arg(search_.rowCount());
        if (search_.textsRead() > 0)
            text += QStringLiteral(", the text of %1 read").arg(search_.textsRead());
    } else if (search_.rowCount() != model_.rowCount())
        text += QStringLiteral("; %1 shown").arg(search_.rowCount());
    if (!search_.failure().isEmpty())
        text += QStringLiteral("; some texts could not be searched: ") + search_.failure();
    // Counted by row, not by cell: one chosen message has several selected cells.
    if (const qsizetype chosen = table_->selectionModel()->selectedRows().size(); chosen > 0) {
        text += QStringLiteral("; %1 chosen").arg(chosen);
        if (archivedChosen())
            text += QStringLiteral(", some inside an archive, whose messages are not extracted "
                                   "from the list");
    }
    status_->setText(text + QLatin1Char('.'));
}

void MessagesDialog::openMessage()
{
    // The current row where it is chosen, else the first chosen (a screen
    // reader may choose a row without moving to it).
    QModelIndex current = table_->currentIndex();
    const QModelIndexList chosen = table_->selectionModel()->selectedRows();
    // selectedRows() comes in no promised order, so the topmost is looked for; model indexes
    // compare by row first.
    if (!chosen.isEmpty() && !table_->selectionModel()->isRowSelected(current.row()))
        current = *std::min_element(chosen.begin(), chosen.end());
    if (!current.isValid())
        return;
    // The title and the place are copied out of these references before the view opens. While
    // exec() runs, the timer goes on adding rows, which may move what the references point at.
    const ListedMessage& message = model_.message(search_.sourceRow(current.row()));
    const ListedMailbox& from = model_.mailboxOf(message);
    const QString title = collection_ ? QStringLiteral("Message %1 of %2")
                                            .arg(message.number)
                                            .arg(QString::fromStdString(from.shown))
                                      : QStringLiteral("Message %1").arg(message.number);
    // A message of an archive is read from the archive's start.
    MessagePlace place{from.path, decoding_, format_, message.offset, message.size};
    // Here path is the archive and the member is the mailbox's shown name, the form its records
    // use.
    if (from.path.empty())
        place = {from.archive, decoding_, format_, message.offset, message.size, from.shown};
    MessageView view(std::move(place), title, this);
    view.exec();
}

void MessagesDialog::extractChosen()
{
    // Emptied first, so a call that ends without a choice leaves no earlier one behind.
    chosen_.clear();
    chosenIn_.clear();
    // Checked here as well as on the button: one row from an archive stops the whole extraction,
    // rather than leaving that row out.
    if (archivedChosen())
        return;
    for (const QModelIndex& row : table_->selectionModel()->selectedRows()) {
        const ListedMessage& message = model_.message(search_.sourceRow(row.row()));
        // Message numbers mean something just within their mailbox, so a collection keeps one list
        // for each path.
        if (collection_)
            chosenIn_[model_.mailboxOf(message).path].push_back(message.number);
        else
            chosen_.push_back(message.number);
    }
    // Rows come in the order of the selection and the list may be sorted by any column. Choosing
    // message 7 and then 3 gives 3, 7.
    std::sort(chosen_.begin(), chosen_.end());
    for (auto& [path, numbers] : chosenIn_)
        std::sort(numbers.begin(), numbers.end());
    // With nothing chosen the dialog stays open; otherwise it closes as accepted, with the numbers
    // in chosen_ or chosenIn_.
    if (!chosen_.empty() || !chosenIn_.empty())
        accept();
}

bool MessagesDialog::archivedChosen() const
{
    // False where nothing is selected.
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    return std::any_of(rows.begin(), rows.end(), [this](const QModelIndex& row) {
        return model_.mailboxOf(model_.message(search_.sourceRow(row.row()))).path.empty();
    });
}
