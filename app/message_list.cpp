/*
 * Stores the list's rows in blocks and hands them to Qt's view cell by cell. MessageRows finds a
 * row through the first row number of its block, and MessageListModel announces added rows and
 * makes text from them on request. A row names its mailbox by an unchecked index, so the mailboxes
 * must be appended before the rows that refer to them are shown.
 */
#include "message_list.h"

#include "headers/dates.h"

#include <algorithm>
#include <ctime>

const ListedMessage& MessageRows::operator[](int row) const
{
    // The last block that starts at or before the row holds it. With blocks of 3 and 2 rows the
    // starts are 0 and 3, so row 4 is item 1 of the second block. The row must be from 0 to size()
    // - 1.
    const auto block = std::upper_bound(starts_.begin(), starts_.end(), row) - 1;
    const auto k = static_cast<std::size_t>(block - starts_.begin());
    return (*blocks_[k])[static_cast<std::size_t>(row - *block)];
}

void MessageRows::append(std::vector<ListedMessage> rows)
{
    if (rows.empty())
        return;
    // The old count is the new block's first row, so it is stored before the count grows.
    starts_.push_back(count_);
    count_ += static_cast<int>(rows.size());
    blocks_.push_back(std::make_shared<const std::vector<ListedMessage>>(std::move(rows)));
}

std::string localDate(std::int64_t seconds, bool withSeconds)
{
    const auto time = static_cast<std::time_t>(seconds);
    std::tm local{};
    char shown[64];
    // A time that has no local form, or text that does not fit the buffer, falls back to the ISO
    // 8601 form.
    if (!::localtime_r(&time, &local)
        || std::strftime(shown, sizeof shown,
                         withSeconds ? "%Y-%m-%d %H:%M:%S %z" : "%Y-%m-%d %H:%M", &local)
            == 0)
        return sifterly::iso8601(seconds);
    return shown;
}

int MessageListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : rows_.size();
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
    const ListedMessage& row = message(index.row());
    // The date in UTC too, as a message's header may give it.
    if (role == Qt::ToolTipRole && index.column() == Date && row.date)
        return QString::fromStdString(sifterly::iso8601(*row.date));
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Number:
        return QVariant::fromValue<qlonglong>(row.number);
    case Date:
        return row.date ? QString::fromStdString(localDate(*row.date)) : QString();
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
    // In the order of the Column values, which index this array.
    static const char* const names[] = {"Number", "Date", "From", "Subject", "Size", "Mailbox"};
    return section >= 0 && section < Columns ? QString::fromLatin1(names[section]) : QVariant();
}

void MessageListModel::append(std::vector<ListedMessage> rows)
{
    // An empty batch would make the last row below the first, which beginInsertRows does not
    // allow.
    if (rows.empty())
        return;
    const int first = rowCount();
    // The last row is inclusive: 2 rows added to 3 are announced as 3 to 4, before the rows
    // change.
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    rows_.append(std::move(rows));
    endInsertRows();
}

void MessageListModel::appendMailboxes(std::vector<ListedMailbox> mailboxes)
{
    // Added at the end, so indexes held by earlier rows stay right.
    std::move(mailboxes.begin(), mailboxes.end(), std::back_inserter(mailboxes_));
}
