#pragma once

// The rows of the Messages… list: one per message, held in blocks that are
// only ever added, so that a search on a thread of its own reads the rows
// while more come in.

#include <QAbstractTableModel>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    // an archive, whose messages are only listed and opened, from the
    // archive's start.
    std::string path;
    std::string archive = {}; // the archive file that holds it, if any
};

// The chosen messages of a collection: their numbers in each mailbox file,
// ascending.
using ChosenInMailboxes = std::map<std::string, std::vector<std::int64_t>>;

// The rows as they stand at one moment: what is added later is not seen.
// Copied in the time it takes to copy a pointer per block.
class MessageRows {
public:
    int size() const noexcept { return count_; }
    const ListedMessage& operator[](int row) const;
    void append(std::vector<ListedMessage> rows);
    // Calls `each` with every row, in order.
    template <typename Each>
    void each(Each each) const
    {
        for (const auto& block : blocks_)
            for (const ListedMessage& row : *block)
                each(row);
    }

private:
    std::vector<std::shared_ptr<const std::vector<ListedMessage>>> blocks_;
    std::vector<int> starts_; // the first row of each block
    int count_ = 0;
};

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
    const ListedMessage& message(int row) const { return rows_[row]; }
    // The rows as they stand now.
    const MessageRows& rows() const { return rows_; }
    const std::vector<ListedMailbox>& mailboxes() const { return mailboxes_; }
    const ListedMailbox& mailboxOf(const ListedMessage& message) const
    {
        return mailboxes_[static_cast<std::size_t>(message.mailbox)];
    }

private:
    MessageRows rows_;
    std::vector<ListedMailbox> mailboxes_;
};

// A date as the list shows it, in local time; `seconds` when the zone is
// shown too, as the message's view does.
std::string localDate(std::int64_t seconds, bool withSeconds = false);
