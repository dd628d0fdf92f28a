/*
 * Reads one message on reader_ and shows its headers, text and attachments in a dialog. The
 * constructor builds the widgets with their buttons disabled and starts the thread last; the
 * thread queues present() on the GUI thread with either a Read or a failure. From then on read_ is
 * what showBody() and saveInto() work from, and while it is null both return without doing
 * anything. Messages over readWhole are not parsed: just the start of their source is shown.
 */
#include "message_view.h"

#include "message_list.h"

#include "files/file_error.h"
#include "files/saved_files.h"
#include "headers/names.h"
#include "split.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QShortcut>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// What is shown of the bytes as they stand.
constexpr std::int64_t sourceShown = std::int64_t{1} << 20;
// Messages up to this size are read whole for their text and attachments;
// of a larger one only the source's first bytes are shown.
constexpr std::int64_t readWhole = std::int64_t{256} << 20;

// Holds HTML without loading anything it names, near or far: no image, no
// style sheet, no file (a document's own loader would read local files).
class SealedDocument final : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

QString text(const std::string& utf8)
{
    // The size is passed along, so a zero byte in the message does not end the text early.
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace

MessageView::MessageView(MessagePlace place, const QString& title, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    resize(720, 560);

    auto* fields = new QFormLayout;
    const auto field = [&](const QString& name) {
        auto* shown = new QLineEdit(this);
        shown->setReadOnly(true);
        shown->setAccessibleName(name);
        fields->addRow(name + QLatin1Char(':'), shown);
        return shown;
    };
    from_ = field(QStringLiteral("From"));
    to_ = field(QStringLiteral("To"));
    cc_ = field(QStringLiteral("Cc"));
    date_ = field(QStringLiteral("Date"));
    subject_ = field(QStringLiteral("Subject"));

    body_ = new QTextBrowser(this);
    // Done before any text is set, since setDocument replaces the document and what it holds.
    // body_ is its parent and deletes it.
    body_->setDocument(new SealedDocument(body_));
    body_->setAccessibleName(QStringLiteral("Message text"));
    // Links are shown, not followed.
    body_->setOpenLinks(false);
    body_->setTabChangesFocus(true);
    body_->setPlainText(QStringLiteral("Reading the message…"));

    attachmentsLabel_ = new QLabel(QStringLiteral("&Attachments:"), this);
    attachments_ = new QTreeWidget(this);
    attachments_->setAccessibleName(QStringLiteral("Attachments"));
    attachmentsLabel_->setBuddy(attachments_);
    attachments_->setHeaderLabels(
        {QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Size")});
    attachments_->setRootIsDecorated(false);
    attachments_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    attachments_->setMaximumHeight(120);
    attachments_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    attachmentsLabel_->hide();
    attachments_->hide();

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("viewStatus"));
    status_->hide();

    save_ = new QPushButton(QStringLiteral("Save…"), this);
    save_->setToolTip(QStringLiteral("Save the chosen attachments into a folder (Ctrl+S)"));
    saveAll_ = new QPushButton(QStringLiteral("Save All…"), this);
    saveAll_->setToolTip(QStringLiteral("Save every attachment into a folder"));
    source_ = new QPushButton(QStringLiteral("Show Source"), this);
    source_->setCheckable(true);
    source_->setToolTip(QStringLiteral("Show the message's bytes as they stand (Ctrl+U)"));
    // There is nothing to save or switch to until present() brings a message; after a failed
    // reading the buttons stay disabled.
    for (QPushButton* button : {save_, saveAll_, source_})
        button->setEnabled(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->addButton(save_, QDialogButtonBox::ActionRole);
    buttons->addButton(saveAll_, QDialogButtonBox::ActionRole);
    buttons->addButton(source_, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] { save(false); });
    connect(saveAll_, &QPushButton::clicked, this, [this] { save(true); });
    connect(source_, &QPushButton::toggled, this, &MessageView::showBody);
    // save_ follows the selection alone, which is why present() enables the other two buttons and
    // leaves this one.
    connect(attachments_, &QTreeWidget::itemSelectionChanged, this,
            [this] { save_->setEnabled(!attachments_->selectedItems().isEmpty()); });
    connect(attachments_, &QTreeWidget::itemActivated, this, [this] { save(false); });
    const auto shortcut = [this](QKeySequence keys, QPushButton* button) {
        // The shortcut clicks the button instead of calling its action, so Ctrl+U flips the
        // checked state that showBody() reads.
        connect(new QShortcut(keys, this), &QShortcut::activated, button, [button] {
            if (button->isEnabled())
                button->click();
        });
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_S), save_);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_U), source_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(body_, 1);
    layout->addWidget(attachmentsLabel_);
    layout->addWidget(attachments_);
    layout->addWidget(status_);
    layout->addWidget(buttons);

    // Started after every widget present() touches has been made. The place is moved in, so the
    // thread does not depend on the caller's copy.
    reader_ = std::jthread([this, place = std::move(place)](std::stop_token stop) {
        auto read = std::make_shared<Read>();
        QString failure;
        try {
            sifterly::Mailbox mailbox(place.path);
            mailbox.decode_as(place.decoding);
            const sifterly::SplitJob job(std::move(mailbox), place.format);
            read->size = place.size;
            // A message of 5 MiB is asked for whole; one of 300 MiB is over readWhole, so just 1
            // MiB is asked for.
            const std::int64_t wanted = place.size <= readWhole ? place.size : sourceShown;
            // A place with a member names a mailbox inside an archive, and the offset then counts
            // within that mailbox, not within the file at path.
            std::string bytes = place.member.empty()
                ? job.bytes_at(place.offset, place.size, wanted, stop)
                : job.bytes_at(place.member, place.offset, place.size, wanted, stop);
            // Parsed before the bytes are cut below, since attachments may lie anywhere in them.
            // For a larger message read->message stays empty, and so do the header fields.
            if (place.size <= readWhole)
                read->message = sifterly::read_message(bytes);
            // The source kept for display is at most 1 MiB: of a 5 MiB message the first fifth
            // stays, and the rest is freed of use once parsed.
            bytes.resize(static_cast<std::size_t>(std::min(wanted, sourceShown)));
            read->source = std::move(bytes);
        } catch (const sifterly::Stopped&) {
            // The reading was told to stop because the view is going away, so nothing is posted to
            // it.
            return;
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
            // A null pointer is how present() tells a failure from a message.
            read.reset();
        }
        // Widgets may be touched in the GUI thread alone, so the result is queued there. The
        // shared pointer lets the lambda be copied without copying the message.
        QMetaObject::invokeMethod(
            this, [this, read, failure] { present(read, failure); }, Qt::QueuedConnection);
    });
}

// Destroying reader_ requests the stop and waits for the thread. A present() still queued is then
// discarded by Qt along with the object.
MessageView::~MessageView() = default;

void MessageView::present(std::shared_ptr<Read> read, const QString& failure)
{
    // read_ stays null here, and failure_ is what makes ready() true.
    if (!read) {
        failure_ = failure;
        body_->setPlainText(QStringLiteral("The message cannot be shown: %1").arg(failure));
        return;
    }
    read_ = std::move(read);
    const sifterly::MessageHeaders& headers = read_->message.headers;
    from_->setText(text(headers.from));
    to_->setText(text(headers.to));
    cc_->setText(text(headers.cc));
    if (headers.date) {
        // The field shows the local date; the tooltip gives the same moment in ISO 8601 form.
        date_->setText(QString::fromStdString(localDate(*headers.date, true)));
        date_->setToolTip(QString::fromStdString(sifterly::iso8601(*headers.date)));
    }
    subject_->setText(text(headers.subject));
    const auto& attached = read_->message.attachments;
    // Items are added in the order of the attachments, and saveInto() goes from an item's position
    // back to its attachment. Sorting the tree or leaving an item out would save the wrong one.
    for (const sifterly::Attachment& attachment : attached) {
        auto* item = new QTreeWidgetItem(attachments_);
        item->setText(
            0, attachment.name.empty() ? QStringLiteral("(no name)") : text(attachment.name));
        item->setText(1, text(attachment.type));
        item->setText(2, QLocale().formattedDataSize(static_cast<qint64>(attachment.bytes.size())));
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    }
    attachmentsLabel_->setVisible(!attached.empty());
    attachments_->setVisible(!attached.empty());
    saveAll_->setEnabled(!attached.empty());
    source_->setEnabled(true);
    if (read_->size > readWhole) {
        status_->setText(QStringLiteral("The message is %1 long: only the first bytes of its "
                                        "source are shown.")
                             .arg(QLocale().formattedDataSize(read_->size)));
        status_->show();
        // Checking the button fires toggled and so showBody(). It is then disabled, because such a
        // message has no parsed text to switch back to.
        source_->setChecked(true);
        source_->setEnabled(false);
    }
    // For a message within the limit nothing has been toggled, so this call replaces the "Reading"
    // line.
    showBody();
}

void MessageView::showBody()
{
    if (!read_)
        return;
    // The source wins while the button is checked; otherwise plain text is preferred, and HTML is
    // used where there is none.
    if (source_->isChecked()) {
        QString shown = text(read_->source);
        // A message of 3 MiB has 1048576 bytes kept of 3145728, so the line says 2097152 more.
        if (read_->size > static_cast<std::int64_t>(read_->source.size()))
            shown += QStringLiteral("\n[… the message goes on for %1 more bytes]")
                         .arg(read_->size - static_cast<std::int64_t>(read_->source.size()));
        body_->setPlainText(shown);
    } else if (const auto& message = read_->message; !message.text.empty())
        body_->setPlainText(text(message.text));
    else
        body_->setHtml(text(message.html));
}

void MessageView::saveInto(const QString& folder, bool all, QStringList& saved)
{
    if (!read_)
        return;
    const auto& attached = read_->message.attachments;
    for (int i = 0; i < attachments_->topLevelItemCount(); ++i) {
        if (!all && !attachments_->topLevelItem(i)->isSelected())
            continue;
        const sifterly::Attachment& attachment = attached[static_cast<std::size_t>(i)];
        // The name comes from the message itself, so it is not used as a file name directly;
        // "attachment" is handed over beside it.
        const std::string name = sifterly::safe_file_name(attachment.name, "attachment");
        // Each name is added as soon as its file is written. As `saved` is the caller's, the names
        // before a failure survive the exception.
        saved << text(sifterly::save_new_file(folder.toStdString(), name, attachment.bytes));
    }
}

void MessageView::save(bool all)
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, all ? QStringLiteral("Save All Attachments Into") : QStringLiteral("Save Into"));
    // An empty folder means the file dialog was cancelled; the status line stays as it was.
    if (folder.isEmpty())
        return;
    QStringList saved;
    QString shown;
    try {
        saveInto(folder, all, saved);
    } catch (const std::exception& error) {
        // Files saved before the failure remain, so both parts may be shown: "Not saved: … . Saved
        // into … : a.pdf."
        shown = QStringLiteral("Not saved: %1. ").arg(QString::fromUtf8(error.what()));
    }
    if (!saved.isEmpty())
        shown += QStringLiteral("Saved into %1: %2.").arg(folder, saved.join(QStringLiteral(", ")));
    // Trimming removes the space left after the failure when nothing was saved.
    status_->setText(shown.trimmed());
    status_->show();
}
