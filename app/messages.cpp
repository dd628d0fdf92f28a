#include "messages.h"

#include "message_view.h"

#include "base/text.h"
#include "job/collection_split.h"
#include "split.h"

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

namespace {

QString dateText(const std::optional<std::int64_t>& date)
{
    return date ? QString::fromStdString(sifterly::iso8601(*date)) : QString();
}

// The progress of the reading: never shown; asked whether to stop.
class ReadingProgress final : public sifterly::SplitProgress {
public:
    explicit ReadingProgress(const std::atomic<bool>& stop) : stop_(stop) {}
    bool stop_requested() override { return stop_.load(std::memory_order_relaxed); }

private:
    const std::atomic<bool>& stop_;
};

} // namespace

int MessageListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int MessageListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Columns;
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    // Numbers line up at their right, as in a spreadsheet.
    if (role == Qt::TextAlignmentRole)
        return index.column() == Number || index.column() == Size
            ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
            : QVariant();
    if (role != Qt::DisplayRole)
        return {};
    const ListedMessage& row = message(index.row());
    switch (index.column()) {
    case Number:
        return QVariant::fromValue<qlonglong>(row.number);
    case Date:
        return dateText(row.date);
    case From:
        return QString::fromStdString(row.from);
    case Subject:
        return QString::fromStdString(row.subject);
    case Size:
        return QVariant::fromValue<qlonglong>(row.size);
    case Mailbox:
        return QString::fromStdString(mailboxOf(row).shown);
    default:
        return {};
    }
}

QVariant MessageListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char* const names[] = {"Number", "Date", "From", "Subject", "Size", "Mailbox"};
    return section >= 0 && section < Columns ? QString::fromLatin1(names[section]) : QVariant();
}

void MessageListModel::append(std::vector<ListedMessage> rows)
{
    if (rows.empty())
        return;
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    std::move(rows.begin(), rows.end(), std::back_inserter(rows_));
    endInsertRows();
}

void MessageListModel::appendMailboxes(std::vector<ListedMailbox> mailboxes)
{
    std::move(mailboxes.begin(), mailboxes.end(), std::back_inserter(mailboxes_));
}

void MessageSearch::setText(const QString& text)
{
    folded_ = sifterly::folded(text.toStdString());
    ascii_ = std::all_of(folded_.begin(), folded_.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    dateLike_ = folded_.find_first_not_of("0123456789-:tz ") == std::string::npos;
    invalidateFilter();
}

bool MessageSearch::holds(std::string_view text) const
{
    if (!ascii_)
        return sifterly::folded(text).find(folded_) != std::string::npos;
    const auto lower
        = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
    return std::search(text.begin(), text.end(), folded_.begin(), folded_.end(),
                       [&](char a, char b) { return lower(a) == b; })
        != text.end();
}

bool MessageSearch::filterAcceptsRow(int row, const QModelIndex&) const
{
    if (folded_.empty())
        return true;
    const ListedMessage& message
        = static_cast<const MessageListModel*>(sourceModel())->message(row);
    return holds(message.from) || holds(message.subject)
        || (dateLike_ && message.date && holds(sifterly::iso8601(*message.date)));
}

bool MessageSearch::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    // Compared as they are held: the rows are sorted again after every search.
    const auto* model = static_cast<const MessageListModel*>(sourceModel());
    const ListedMessage& a = model->message(left.row());
    const ListedMessage& b = model->message(right.row());
    switch (left.column()) {
    case MessageListModel::Date:
        return a.date.value_or(INT64_MIN) < b.date.value_or(INT64_MIN);
    case MessageListModel::From:
        return a.from < b.from;
    case MessageListModel::Subject:
        return a.subject < b.subject;
    case MessageListModel::Size:
        return a.size < b.size;
    default:
        // Of a collection: mailbox by mailbox, in the order they were read.
        return std::pair(a.mailbox, a.number) < std::pair(b.mailbox, b.number);
    }
}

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
          done_.store(true, std::memory_order_release);
      })
{
}

void MessageReader::read(const MessageSource& source)
{
    ReadingProgress progress(stop_);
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
    run.before = [this](const sifterly::Mailbox& mailbox) {
        const std::lock_guard lock(mutex_);
        reading_ = mailbox.name();
        readingShown_ = sifterly::with_bytes_escaped(reading_);
    };
    sifterly::split_collection(collection, run, progress);
}

MessageReader::~MessageReader()
{
    stop_.store(true, std::memory_order_relaxed);
}

std::vector<ListedMessage> MessageReader::take(std::vector<ListedMailbox>& mailboxes)
{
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
    if (mailbox_ < 0 || message.mailbox != lastShown_) {
        // A mailbox of an archive is named by the archive and its path in it.
        lastShown_ = message.mailbox;
        mailboxes_.push_back(
            {message.mailbox, message.mailbox == readingShown_ ? reading_ : std::string()});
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
      reader_(source)
{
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
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(searchLabel);
    searchRow->addWidget(searchField_);

    search_.setSourceModel(&model_);
    table_ = new QTableView(this);
    table_->setAccessibleName(QStringLiteral("Messages"));
    table_->setModel(&search_);
    table_->setSortingEnabled(true);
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
    table_->setColumnHidden(MessageListModel::Mailbox, !collection_);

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

    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        search_.setText(text);
        showStatus();
    });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const bool any = table_->selectionModel()->hasSelection();
        open_->setEnabled(any);
        extract_->setEnabled(any && !archivedChosen());
        showStatus();
    });
    connect(table_, &QTableView::activated, this, &MessagesDialog::openMessage);
    connect(open_, &QPushButton::clicked, this, &MessagesDialog::openMessage);
    connect(extract_, &QPushButton::clicked, this, &MessagesDialog::extractChosen);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The rows come in while the list stays usable.
    connect(&timer_, &QTimer::timeout, this, &MessagesDialog::takeRows);
    timer_.start(100);
    showStatus();
}

void MessagesDialog::takeRows()
{
    const bool done = reader_.done();
    std::vector<ListedMailbox> mailboxes;
    std::vector<ListedMessage> rows = reader_.take(mailboxes);
    model_.appendMailboxes(std::move(mailboxes));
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
    if (!filled_)
        text += QStringLiteral(", still reading");
    else if (const QString failure = reader_.failure(); !failure.isEmpty())
        text += QStringLiteral("; the reading stopped: ") + failure;
    if (search_.rowCount() != model_.rowCount())
        text += QStringLiteral("; %1 shown").arg(search_.rowCount());
    if (const qsizetype chosen = table_->selectionModel()->selectedRows().size(); chosen > 0) {
        text += QStringLiteral("; %1 chosen").arg(chosen);
        if (archivedChosen())
            text += QStringLiteral(", some inside an archive, whose messages are only listed");
    }
    status_->setText(text + QLatin1Char('.'));
}

void MessagesDialog::openMessage()
{
    const QModelIndex current = table_->currentIndex();
    if (!current.isValid())
        return;
    const ListedMessage& message = model_.message(search_.mapToSource(current).row());
    const ListedMailbox& from = model_.mailboxOf(message);
    const QString title = collection_ ? QStringLiteral("Message %1 of %2")
                                            .arg(message.number)
                                            .arg(QString::fromStdString(from.shown))
                                      : QStringLiteral("Message %1").arg(message.number);
    if (from.path.empty()) {
        status_->setText(QStringLiteral("Message %1 is inside an archive, whose messages are "
                                        "only listed.")
                             .arg(message.number));
        return;
    }
    MessageView view({from.path, decoding_, format_, message.offset, message.size}, title, this);
    view.exec();
}

void MessagesDialog::extractChosen()
{
    chosen_.clear();
    chosenIn_.clear();
    if (archivedChosen())
        return;
    for (const QModelIndex& row : table_->selectionModel()->selectedRows()) {
        const ListedMessage& message = model_.message(search_.mapToSource(row).row());
        if (collection_)
            chosenIn_[model_.mailboxOf(message).path].push_back(message.number);
        else
            chosen_.push_back(message.number);
    }
    std::sort(chosen_.begin(), chosen_.end());
    for (auto& [path, numbers] : chosenIn_)
        std::sort(numbers.begin(), numbers.end());
    if (!chosen_.empty() || !chosenIn_.empty())
        accept();
}

bool MessagesDialog::archivedChosen() const
{
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    return std::any_of(rows.begin(), rows.end(), [this](const QModelIndex& row) {
        return model_.mailboxOf(model_.message(search_.mapToSource(row).row())).path.empty();
    });
}
