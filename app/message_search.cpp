/*
 * Filters and sorts the source list on a worker thread and serves the outcome as a table model. A
 * new text, column or order makes start() number a job and leave it in next_; work() takes it,
 * run() walks its rows, and post() sends batches back to receive() in the object's own thread,
 * where shown_ is changed. A batch whose number is no longer generation_ is dropped, so an older
 * search cannot mix with a newer one. mutex_ guards next_ and ending_, while latest_ tells a
 * running job that it has been replaced.
 */
#include "message_search.h"

#include "base/text.h"
#include "headers/selection.h"

#include <algorithm>
#include <numeric>

namespace {

// How many rows are looked at between two checks for a newer search, and
// between two hand-overs of the rows found.
constexpr int checkEvery = 4096;
constexpr int handOverEvery = 65536;
constexpr int textsHandOverEvery = 256;

// Where this holds no sort is needed, and rows read later go at the end without moving those
// shown. Descending does not qualify: a new row would belong at the top.
bool natural(const SearchWanted& wanted)
{
    // A collection's numbers sort mailbox by mailbox: the order read.
    return wanted.order == Qt::AscendingOrder
        && (wanted.column == MessageListModel::Number
            || wanted.column == MessageListModel::Mailbox);
}

bool before(const ListedMessage& a, const ListedMessage& b, int column)
{
    switch (column) {
    case MessageListModel::Date:
        // An undated message counts as the earliest: it leads an ascending list and ends a
        // descending one.
        return a.date.value_or(INT64_MIN) < b.date.value_or(INT64_MIN);
    case MessageListModel::From:
        return a.from < b.from;
    case MessageListModel::Subject:
        return a.subject < b.subject;
    case MessageListModel::Size:
        return a.size < b.size;
    default:
        // Number and Mailbox both land here. The mailbox comes first in the pair, so (0, 9) stands
        // before (1, 1).
        return std::pair(a.mailbox, a.number) < std::pair(b.mailbox, b.number);
    }
}

// Whether `text` holds `folded`, in any case: byte by byte where the search
// text is ASCII, ASCII letters in any case.
class Needle {
public:
    // The search text is kept by reference and must outlive the needle; in run() it belongs to the
    // job. dateLike_ spares formatting dates for a text with other characters: "2024-05" is tried
    // against them, "may" is not.
    explicit Needle(const std::string& folded)
        : folded_(folded),
          ascii_(std::all_of(folded.begin(), folded.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; })),
          dateLike_(folded.find_first_not_of("0123456789-: +") == std::string::npos)
    {
    }

    bool in(std::string_view text) const
    {
        // A search text beyond ASCII needs the whole of `text` folded as it was itself, at the
        // cost of a new string for each call.
        if (!ascii_)
            return sifterly::folded(text).find(folded_) != std::string::npos;
        const auto lower
            = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
        return std::search(text.begin(), text.end(), folded_.begin(), folded_.end(),
                           [&](char a, char b) { return lower(a) == b; })
            != text.end();
    }

    // Whether the list's row shows it: its date as shown, sender or subject.
    bool inRow(const ListedMessage& message) const
    {
        return in(message.from) || in(message.subject)
            || (dateLike_ && message.date && in(localDate(*message.date)));
    }

private:
    const std::string& folded_;
    bool ascii_;
    bool dateLike_;
};

} // namespace

MessageSearch::MessageSearch(MessageListModel& source, QObject* parent)
    : QAbstractTableModel(parent),
      source_(source),
      thread_([this] { work(); })
{
    connect(&source_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { sourceRowsAdded(first, last); });
}

MessageSearch::~MessageSearch()
{
    {
        // Set under the mutex, so a worker about to wait cannot miss the wake-up.
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    // Generations start at 1, so 0 matches no job and a running one gives up at its next check.
    latest_.store(0, std::memory_order_relaxed);
    wake_.notify_one();
}

void MessageSearch::setText(const QString& text)
{
    std::string folded = sifterly::folded(text.toStdString());
    // Compared after folding: changing "Re" to "RE" starts nothing.
    if (folded == wanted_.folded)
        return;
    wanted_.folded = std::move(folded);
    start(0);
}

void MessageSearch::setTextsSearched(bool searched)
{
    if (searched == wanted_.texts)
        return;
    wanted_.texts = searched;
    // Without a search text every row is shown either way, so the choice just waits in wanted_ for
    // the next search.
    if (!wanted_.folded.empty())
        start(0);
}

void MessageSearch::sort(int column, Qt::SortOrder order)
{
    wanted_.column = column;
    wanted_.order = order;
    start(0);
}

void MessageSearch::sourceRowsAdded(int first, int last)
{
    // The running job's rows were fixed when it started. New ones wait until receive() sees it
    // done, so a steady stream of rows cannot keep restarting it.
    if (searching_) {
        rowsWaiting_ = true;
        return;
    }
    if (natural(wanted_) && wanted_.folded.empty()) {
        // Every row is shown in the order read: no search needed.
        const int shown = rowCount();
        // With 100 rows shown and source rows 100 to 149 new, they become rows 100 to 149 here and
        // covered_ becomes 150.
        beginInsertRows({}, shown, shown + (last - first));
        for (int row = first; row <= last; ++row)
            shown_.push_back(row);
        endInsertRows();
        covered_ = last + 1;
        emit progressed();
        return;
    }
    // In natural order the rows before covered_ keep their result. In another order a new row may
    // belong between old ones, so everything is looked at again.
    start(natural(wanted_) ? covered_ : 0);
}

void MessageSearch::start(int from)
{
    // The job carries its own wanted, paths and reader, so the worker does not read these members
    // while the user changes them.
    Job job{++generation_, wanted_, source_.rows(), {}, from, messageText_};
    for (const ListedMailbox& mailbox : source_.mailboxes())
        job.paths.push_back(mailbox.path);
    covered_ = job.rows.size();
    searching_ = true;
    rowsWaiting_ = false;
    // A job that goes on from earlier rows keeps the failure those rows gave.
    if (from == 0)
        failure_.clear();
    latest_.store(generation_, std::memory_order_relaxed);
    {
        const std::lock_guard lock(mutex_);
        // This also replaces a job the worker has not taken yet: of several quick keystrokes just
        // the last need run.
        next_ = std::move(job);
    }
    wake_.notify_one();
    emit progressed();
}

void MessageSearch::work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return ending_ || next_.has_value(); });
            if (ending_)
                return;
            job = std::move(*next_);
            // A moved-from optional still holds a value; without the reset the next wait would
            // return at once with a spent job.
            next_.reset();
        }
        try {
            // Run with the mutex released, so that start() can leave the next job meanwhile.
            run(job);
        } catch (const Abandoned&) {
        }
    }
}

bool MessageSearch::abandoned(const Job& job) const
{
    return latest_.load(std::memory_order_relaxed) != job.generation;
}

const std::vector<int>& MessageSearch::ordered(const Job& job)
{
    const int n = job.rows.size();
    std::vector<const ListedMessage*> at;
    at.reserve(static_cast<std::size_t>(n));
    job.rows.each([&](const ListedMessage& message) { at.push_back(&message); });
    std::size_t compared = 0;
    const int column = job.wanted.column;
    const bool descending = job.wanted.order == Qt::DescendingOrder;
    const auto less = [&](int a, int b) {
        // Throwing from the comparison is the way out of a std::sort or a merge under way; it is
        // considered once in 65536 comparisons.
        if ((++compared % handOverEvery) == 0 && abandoned(job))
            throw Abandoned();
        const ListedMessage& x = *at[static_cast<std::size_t>(a)];
        const ListedMessage& y = *at[static_cast<std::size_t>(b)];
        if (descending ? before(y, x, column) : before(x, y, column))
            return true;
        // Alike: in the order read.
        return !(descending ? before(x, y, column) : before(y, x, column)) && a < b;
    };
    // The search text plays no part in the order, so a new text reuses the last one. This relies
    // on earlier rows keeping their numbers, with new rows added after them.
    const bool extends = orderedBy_.column == column && orderedBy_.order == job.wanted.order
        && orderedRows_ > 0 && orderedRows_ <= n;
    const int known = extends ? orderedRows_ : 0;
    if (known == n)
        return order_;
    // Abandoned half way, the order is made again next time.
    orderedRows_ = 0;
    // With 1000 rows ordered and 1200 now, rows 1000 to 1199 are sorted alone and then merged into
    // the rest.
    std::vector<int> added(static_cast<std::size_t>(n - known));
    std::iota(added.begin(), added.end(), known);
    std::sort(added.begin(), added.end(), less);
    if (known == 0)
        order_ = std::move(added);
    else {
        const auto middle = static_cast<std::ptrdiff_t>(order_.size());
        order_.insert(order_.end(), added.begin(), added.end());
        std::inplace_merge(order_.begin(), order_.begin() + middle, order_.end(), less);
    }
    orderedBy_ = job.wanted;
    orderedRows_ = n;
    return order_;
}

void MessageSearch::run(const Job& job)
{
    const bool inOrder = natural(job.wanted);
    const std::vector<int>* order = inOrder ? nullptr : &ordered(job);
    const Needle needle(job.wanted.folded);
    const bool texts = job.wanted.texts && job.text && !job.wanted.folded.empty();
    Found found{job.generation, job.from == 0};
    int textsSinceHandOver = 0;
    const auto holds = [&](int row) {
        const ListedMessage& message = job.rows[row];
        // The row is tried first, since its fields are at hand; a text is read just where the row
        // does not match.
        if (job.wanted.folded.empty() || needle.inRow(message))
            return true;
        if (!texts)
            return false;
        ++found.textsRead;
        ++textsSinceHandOver;
        try {
            return needle.in(job.text(message, job.paths));
        } catch (const std::exception& error) {
            // The first failure stands for the later ones. The message counts as not found and the
            // search goes on.
            if (found.failure.empty())
                found.failure = error.what();
            return false;
        }
    };
    const int n = job.rows.size();
    // The texts are read in the mailbox's order, the one a compressed
    // mailbox can be read in, however the rows are sorted; a message's text
    // takes long to read, so a newer search is looked for after each.
    std::vector<char> held;
    if (texts && !inOrder) {
        held.resize(static_cast<std::size_t>(n));
        for (int row = 0; row < n; ++row) {
            held[static_cast<std::size_t>(row)] = holds(row);
            if (abandoned(job))
                return;
            if (textsSinceHandOver >= textsHandOverEvery) {
                // This carries a count and no rows. As it is not fresh, the rows of the search
                // before stay shown until the first batch from the loop below.
                post(Found{job.generation, false, false, found.textsRead});
                textsSinceHandOver = 0;
            }
        }
    }
    int sinceHandOver = 0;
    for (int p = inOrder ? job.from : 0; p < n; ++p) {
        const int row = inOrder ? p : (*order)[static_cast<std::size_t>(p)];
        if (held.empty() ? holds(row) : held[static_cast<std::size_t>(row)] != 0)
            found.rows.push_back(row);
        if ((texts || p % checkEvery == 0) && abandoned(job))
            return;
        if (++sinceHandOver >= handOverEvery || textsSinceHandOver >= textsHandOverEvery) {
            const std::int64_t read = found.textsRead;
            // The replacement is not fresh, so later batches are added to the first, and it takes
            // over the running count of texts. Rows looked at are counted, not rows found: 150000
            // of them give hand-overs after 65536 and 131072, and the rest go with done.
            post(std::exchange(found, Found{job.generation, false, false, read}));
            sinceHandOver = 0;
            textsSinceHandOver = 0;
        }
    }
    found.done = true;
    post(std::move(found));
}

void MessageSearch::post(Found found)
{
    auto handed = std::make_shared<Found>(std::move(found));
    // Queued, because a model and its views must be changed in the thread they live in.
    QMetaObject::invokeMethod(
        this, [this, handed] { receive(*handed); }, Qt::QueuedConnection);
}

void MessageSearch::receive(const Found& found)
{
    // A batch may have been queued before start() made a newer job; its rows would belong to
    // another text or order.
    if (found.generation != generation_)
        return;
    if (found.fresh) {
        beginResetModel();
        shown_ = found.rows;
        endResetModel();
    } else if (!found.rows.empty()) {
        const int shown = rowCount();
        beginInsertRows({}, shown, shown + static_cast<int>(found.rows.size()) - 1);
        shown_.insert(shown_.end(), found.rows.begin(), found.rows.end());
        endInsertRows();
    }
    textsRead_ = found.textsRead;
    if (failure_.isEmpty() && !found.failure.empty())
        failure_ = QString::fromStdString(found.failure);
    if (found.done) {
        searching_ = false;
        // start() sets searching_ again before progressed is emitted below, so a listener does not
        // see a pause between the two jobs.
        if (rowsWaiting_)
            start(natural(wanted_) ? covered_ : 0);
    }
    emit progressed();
}

int MessageSearch::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int MessageSearch::columnCount(const QModelIndex& parent) const
{
    return source_.columnCount(parent);
}

QVariant MessageSearch::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    // Rows are translated through shown_, while columns are the source's own.
    return source_.data(source_.index(sourceRow(index.row()), index.column()), role);
}

QVariant MessageSearch::headerData(int section, Qt::Orientation orientation, int role) const
{
    return source_.headerData(section, orientation, role);
}
