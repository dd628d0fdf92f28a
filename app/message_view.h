#pragma once

// One message of the Messages… list shown as a person reads it: its headers
// decoded, its text, its attachments listed and saved; "Show Source" shows
// its bytes as they stand. It is read on a thread of its own, so a large
// message, or one late in a compressed mailbox, never stops the window.

#include "files/mailbox.h"
#include "format/mbox.h"
#include "mime/readable_message.h"

#include <QDialog>

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

class QLabel;
class QLineEdit;
class QPushButton;
class QTextBrowser;
class QTreeWidget;

// Where the message stands: a mailbox file, read as the list read it.
struct MessagePlace {
    std::string path;
    sifterly::Decoding decoding = {};
    std::optional<sifterly::Format> format = std::nullopt;
    std::int64_t offset = 0;
    std::int64_t size = 0;
    // Of a mailbox inside the archive `path`: the mailbox, as a record of
    // its messages names it.
    std::string member = {};
};

class MessageView final : public QDialog {
    Q_OBJECT

public:
    MessageView(MessagePlace place, const QString& title, QWidget* parent = nullptr);
    ~MessageView() override;

    // For tests: whether the message has been read (or failed to be).
    bool ready() const { return read_ != nullptr || !failure_.isEmpty(); }
    QTextBrowser* body() const { return body_; }
    QTreeWidget* attachments() const { return attachments_; }
    // Saves the attachments chosen in the list (all where `all`) into
    // `folder`, adding to `saved` the name each was saved under. Throws
    // FileError for the first that could not be saved.
    void saveInto(const QString& folder, bool all, QStringList& saved);

private:
    struct Read {
        sifterly::ReadableMessage message;
        std::string source; // its first bytes, for "Show Source"
        std::int64_t size = 0;
    };
    void present(std::shared_ptr<Read> read, const QString& failure);
    void showBody();
    void save(bool all);

    std::shared_ptr<Read> read_;
    QString failure_;
    QLineEdit* from_ = nullptr;
    QLineEdit* to_ = nullptr;
    QLineEdit* cc_ = nullptr;
    QLineEdit* date_ = nullptr;
    QLineEdit* subject_ = nullptr;
    QTextBrowser* body_ = nullptr;
    QLabel* attachmentsLabel_ = nullptr;
    QTreeWidget* attachments_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* saveAll_ = nullptr;
    QPushButton* source_ = nullptr;
    QLabel* status_ = nullptr;
    std::jthread reader_; // last: stopped and joined first
};
