#pragma once

// The rows of the Messages… list that are shown: those whose date, sender or
// subject (and, where asked, text) holds the search text, in the order
// chosen. Searching and sorting go on a thread of their own, so a keystroke
// is answered at once, however many rows there are: a new one abandons the
// search before it, and the rows found come in as they are found.

#include "message_list.h"

#include <QAbstractTableModel>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Which rows a search looks at, and how.
struct SearchWanted {
    std::string folded; // the search text, in lower case; all rows where empty
    bool texts = false; // the messages' text too
    int column = 0; // sorted by, as MessageListModel numbers the columns
    Qt::SortOrder order = Qt::AscendingOrder;
    bool operator==(const SearchWanted&) const = default;
};

// The text of a message as its view shows it, lowered, read on the search's
// thread; the paths of the list's mailboxes are given as they stood when the
// search began.
using MessageText
    = std::function<std::string(const ListedMessage&, const std::vector<std::string>& paths)>;

class MessageSearch final : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit MessageSearch(MessageListModel& source, QObject* parent = nullptr);
    ~MessageSearch() override;

    void setText(const QString& text);
    // Whether the messages' text is searched too, read by `text`.
    void setTextsSearched(bool searched);
    void setMessageText(MessageText text) { messageText_ = std::move(text); }
    void sort(int column, Qt::SortOrder order) override;

    // The source's row shown as `row`.
    int sourceRow(int row) const { return shown_[static_cast<std::size_t>(row)]; }
    // Whether a search or a sort is still at work; how many messages it has
    // looked at the text of.
    bool searching() const { return searching_; }
    std::int64_t textsRead() const { return textsRead_; }
    // Why the text of a message could not be searched, if it could not.
    const QString& failure() const { return failure_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    // A search ended, or rows came in or went.
    void progressed();

private:
    struct Job {
        std::uint64_t generation = 0;
        SearchWanted wanted;
        MessageRows rows;
        std::vector<std::string> paths;
        int from = 0; // the rows before it were looked at: only later ones are added
        MessageText text;
    };
    struct Found {
        std::uint64_t generation = 0;
        bool fresh = false; // the rows shown until now go
        bool done = false;
        std::int64_t textsRead = 0;
        std::vector<int> rows;
        std::string failure; // why a message's text could not be read
    };
    class Abandoned {};

    void sourceRowsAdded(int first, int last);
    void start(int from);
    void work();
    void run(const Job& job);
    // The source rows in the order `wanted` sorts them, kept for the next
    // search. Throws Abandoned.
    const std::vector<int>& ordered(const Job& job);
    void post(Found found);
    void receive(const Found& found);
    bool abandoned(const Job& job) const;

    MessageListModel& source_;
    SearchWanted wanted_;
    MessageText messageText_;
    std::vector<int> shown_;
    std::uint64_t generation_ = 0; // of the job whose rows are shown
    bool searching_ = false;
    bool rowsWaiting_ = false; // rows came in during a search, to be looked at after
    int covered_ = 0; // the source rows the last search looked at
    std::int64_t textsRead_ = 0;
    QString failure_;

    // Shared with the search's thread.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Job> next_;
    std::atomic<std::uint64_t> latest_{0};
    bool ending_ = false;
    // The search's thread's own: the last order made.
    std::vector<int> order_;
    SearchWanted orderedBy_;
    int orderedRows_ = 0;
    std::jthread thread_; // last: joined first
};
