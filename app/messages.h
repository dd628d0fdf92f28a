#pragma once

// The Messages… list: a mailbox's messages, or those of every mailbox of a
// collection, read as the index reads them, listed, sorted, searched, shown
// one at a time, and chosen for extraction.

#include "collection/collection.h"
#include "files/mailbox.h"
#include "files/records.h"
#include "message_list.h"
#include "message_search.h"

#include <QDialog>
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

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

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
    const MessageSearch& search() const { return search_; }
    QTableView* table() const { return table_; }

private:
    void takeRows();
    void showStatus();
    void openMessage();
    void extractChosen();
    // Whether a row chosen is of a mailbox inside an archive, which is not
    // extracted from the list.
    bool archivedChosen() const;

    const bool collection_;
    sifterly::Decoding decoding_;
    std::optional<sifterly::Format> format_;
    MessageListModel model_;
    MessageSearch search_;
    MessageReader reader_;
    QTimer timer_;
    QLineEdit* searchField_ = nullptr;
    QCheckBox* textsBox_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* extract_ = nullptr;
    std::vector<std::int64_t> chosen_;
    ChosenInMailboxes chosenIn_;
    bool filled_ = false;
};
