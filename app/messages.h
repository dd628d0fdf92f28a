#pragma once

// The Messages… list: a mailbox's messages read as the index reads them,
// listed, sorted, searched, shown one at a time, and chosen for extraction.

#include "files/mailbox.h"
#include "files/records.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QSortFilterProxyModel>
#include <QTimer>

#include <atomic>
#include <cstdint>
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
};

// The rows, one per message, in columns Number, Date, From, Subject, Size.
// Cells are made when shown, so millions of rows take no widget each.
class MessageListModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        Number,
        Date,
        From,
        Subject,
        Size,
        Columns
    };
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void append(std::vector<ListedMessage> rows);
    const ListedMessage& message(int row) const { return rows_[static_cast<std::size_t>(row)]; }

private:
    std::vector<ListedMessage> rows_;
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

// Reads the messages' headers on a thread of its own, as a count with an
// index does, and hands the rows over as they come.
class MessageReader final : public sifterly::MessageRecorder {
public:
    // Reads the mailbox `path` as the window's options say.
    MessageReader(std::string path, sifterly::Decoding decoding,
                  std::optional<sifterly::Format> format);
    ~MessageReader() override;
    MessageReader(const MessageReader&) = delete;
    MessageReader& operator=(const MessageReader&) = delete;

    // The rows read since the last call.
    std::vector<ListedMessage> take();
    // Whether the reading is over; then why it failed, if it did.
    bool done() const { return done_.load(std::memory_order_acquire); }
    QString failure() const;

    void record(const sifterly::MessageRecord& message) noexcept override;

private:
    mutable std::mutex mutex_;
    std::vector<ListedMessage> read_;
    QString failure_;
    std::atomic<bool> done_{false};
    std::atomic<bool> stop_{false};
    std::jthread thread_;
};

class MessagesDialog final : public QDialog {
    Q_OBJECT

public:
    // Lists the messages of the mailbox `path`, read as `decoding` and
    // `format` say (as the count that found them).
    MessagesDialog(const QString& path, sifterly::Decoding decoding,
                   std::optional<sifterly::Format> format, QWidget* parent = nullptr);

    // The numbers of the rows chosen when "Extract Chosen" was pressed, in
    // ascending order.
    const std::vector<std::int64_t>& chosen() const { return chosen_; }

    // For tests: whether all rows are in.
    bool filled() const { return filled_; }
    MessageListModel& model() { return model_; }
    QTableView* table() const { return table_; }

private:
    void takeRows();
    void showStatus();
    void openMessage();
    void extractChosen();

    std::string path_;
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
    bool filled_ = false;
};
