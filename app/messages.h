#pragma once

// The Messages… list: a mailbox's messages, or those of every mailbox of a
// collection, read as the index reads them, listed, sorted, searched, shown
// one at a time, and chosen for extraction.

#include "collection/collection.h"
#include "files/mailbox.h"
#include "files/records.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QSortFilterProxyModel>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

// One message of the list: what its index row says.
struct ListedMessage {
    std::int64_t number = 0;
    std::int64_t offset = 0;
    std::int64_t size = 0;
    std::optional<std::int64_t> date;
    std::string from;
    std::string subject;
    // Of a collection: which of its mailboxes, in the order they were read.
    std::int32_t mailbox = 0;
};

// A mailbox of a collection that listed messages come from.
struct ListedMailbox {
    std::string shown; // as the index's Mailbox column names it
    // The file its messages are read from again; empty for a mailbox inside
    // an archive, whose messages are only listed.
    std::string path;
};

// The chosen messages of a collection: their numbers in each mailbox file,
// ascending.
using ChosenInMailboxes = std::map<std::string, std::vector<std::int64_t>>;

// The rows, one per message, in columns Number, Date, From, Subject, Size and
// (for a collection) Mailbox. Cells are made when shown, so millions of rows
// take no widget each.
class MessageListModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        Number,
        Date,
        From,
        Subject,
        Size,
        Mailbox,
        Columns
    };
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void append(std::vector<ListedMessage> rows);
    void appendMailboxes(std::vector<ListedMailbox> mailboxes);
    const ListedMessage& message(int row) const { return rows_[static_cast<std::size_t>(row)]; }
    const ListedMailbox& mailboxOf(const ListedMessage& message) const
    {
        return mailboxes_[static_cast<std::size_t>(message.mailbox)];
    }

private:
    std::vector<ListedMessage> rows_;
    std::vector<ListedMailbox> mailboxes_;
};

// Keeps the rows whose date, sender or subject holds the search text, in
// any case, and sorts them: numbers as numbers, dates in time order. Its source is a
// MessageListModel, whose rows it reads as they are kept, without making a cell of each: a
// keystroke looks through every row.
class MessageSearch final : public QSortFilterProxyModel {
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void setText(const QString& text);

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    // Whether `text` holds the search text, in any case.
    bool holds(std::string_view text) const;

    std::string folded_; // the search text, in lower case
    bool ascii_ = true; // then the rows are compared byte by byte, ASCII letters in any case
    bool dateLike_ = false; // it may be part of a date as the list shows it
};

// Where the list's messages come from: one mailbox file, or a collection
// made on the reading thread.
struct MessageSource {
    std::string path = {}; // where there is no collection
    std::function<sifterly::Collection()> collection = {};
    sifterly::Decoding decoding = {};
    std::optional<sifterly::Format> format = std::nullopt;
};

// Reads the messages' headers on a thread of its own, as a count with an
// index does, and hands the rows over as they come.
class MessageReader final : public sifterly::MessageRecorder {
public:
    explicit MessageReader(MessageSource source);
    ~MessageReader() override;
    MessageReader(const MessageReader&) = delete;
    MessageReader& operator=(const MessageReader&) = delete;

    // The rows read since the last call, and the mailboxes that they begin.
    std::vector<ListedMessage> take(std::vector<ListedMailbox>& mailboxes);
    // Whether the reading is over; then why it failed, if it did.
    bool done() const { return done_.load(std::memory_order_acquire); }
    QString failure() const;

    void record(const sifterly::MessageRecord& message) noexcept override;

private:
    void read(const MessageSource& source);

    mutable std::mutex mutex_;
    std::vector<ListedMessage> read_;
    std::vector<ListedMailbox> mailboxes_; // begun since the last take()
    // Of a collection: the file being read, as named and as a record
    // names it, and the last mailbox a record named.
    std::string reading_;
    std::string readingShown_;
    std::string lastShown_;
    std::int32_t mailbox_ = -1;
    QString failure_;
    std::atomic<bool> done_{false};
    std::atomic<bool> stop_{false};
    std::jthread thread_;
};

class MessagesDialog final : public QDialog {
    Q_OBJECT

public:
    // Lists the messages of the mailbox file or collection, read as its
    // decoding and format say (as the count that found them).
    explicit MessagesDialog(MessageSource source, QWidget* parent = nullptr);

    // The numbers of the rows chosen when "Extract Chosen" was pressed, in
    // ascending order; of a collection, in each mailbox.
    const std::vector<std::int64_t>& chosen() const { return chosen_; }
    const ChosenInMailboxes& chosenInMailboxes() const { return chosenIn_; }

    // For tests: whether all rows are in.
    bool filled() const { return filled_; }
    MessageListModel& model() { return model_; }
    QTableView* table() const { return table_; }

private:
    void takeRows();
    void showStatus();
    void openMessage();
    void extractChosen();
    // Whether a row chosen is of a mailbox inside an archive.
    bool archivedChosen() const;

    const bool collection_;
    sifterly::Decoding decoding_;
    std::optional<sifterly::Format> format_;
    MessageListModel model_;
    MessageSearch search_;
    MessageReader reader_;
    QTimer timer_;
    QLineEdit* searchField_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* extract_ = nullptr;
    std::vector<std::int64_t> chosen_;
    ChosenInMailboxes chosenIn_;
    bool filled_ = false;
};
