/*
 * Turns the user's choices into the format, decoding and name template of a split, carries them to
 * and from QSettings, and edits them in a dialog. The dialog copies a WindowOptions into its
 * controls when built, and options() gathers a new one from them, so the caller's own value stays
 * as it was. Each change of the naming controls goes through that same gathering to showName(),
 * which tries the template out and enables or disables OK. Enumerators, saved names and combo box
 * items are matched by position, so their orders must agree.
 */
#include "options.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

#include <array>
#include <utility>

namespace {

// The names under which the choices are saved.
constexpr std::array kindNames{"automatic", "marker", "mbox", "mboxrd"};
// An entry's position is its enumerator's value: "dated" stands at 1, as Names::dated does. A new
// enumerator needs its entry at the same place here, or save() writes the wrong name or indexes
// past the end.
constexpr std::array nameNames{"numbered", "dated", "custom"};

// Shared by nameTemplate() and the dialog's radio button, so the label shows the template that is
// used.
constexpr const char* datedTemplate = "{date}_{n}_{subject}.eml";

// Finds the saved text in the list and casts its index to the enumeration: "mbox" is at index 2 of
// kindNames, which gives Kind::mbox. N comes from the array, so the index stays within the list.
template <typename Enum, std::size_t N>
Enum loadChoice(QSettings& settings, const char* key, const std::array<const char*, N>& names,
                Enum fallback)
{
    const QString saved = settings.value(QLatin1String(key)).toString();
    for (std::size_t i = 0; i < N; ++i)
        if (saved == QLatin1String(names[i]))
            return static_cast<Enum>(i);
    // Reached when the key was never saved or holds a text that is not in the list, such as one
    // edited by hand.
    return fallback;
}

// Names message number 1. The headers may be null, which showName() passes when the template reads
// none or when no first message is known.
QString nameOf(const sifterly::NameTemplate& names, const sifterly::MessageHeaders* first)
{
    return QString::fromUtf8(names.name(1, first));
}

} // namespace

std::optional<sifterly::Format> WindowOptions::format() const
{
    switch (kind) {
    case Kind::marker:
        return sifterly::Format::marker;
    case Kind::mbox:
        return sifterly::Format::mbox;
    case Kind::mboxrd:
        return sifterly::Format::mboxrd;
    // Leaves the switch for the empty result, which tells the splitter no format.
    case Kind::automatic:
        break;
    }
    return std::nullopt;
}

sifterly::Decoding WindowOptions::decoding() const
{
    // The compression stays untold while decompress is on; turned off, it is told as none, and
    // compressed bytes are then split as they are. The memory limit is the library's default in
    // both cases.
    sifterly::Decoding told{std::nullopt, sifterly::default_memory_limit()};
    if (!decompress)
        told.compression = sifterly::Compression::none;
    return told;
}

QString WindowOptions::nameTemplate() const
{
    switch (names) {
    case Names::dated:
        return QLatin1String(datedTemplate);
    case Names::custom:
        // Returned just as typed. Whether it can name files shows when a NameTemplate is built
        // from it, which throws BadNameTemplate if not.
        return customTemplate;
    case Names::numbered:
        break;
    }
    return QStringLiteral("{n}-email.eml");
}

WindowOptions WindowOptions::load(QSettings& settings)
{
    // Starts from the defaults in the struct and passes each as the fallback for its own key, so a
    // default is changed in one place, and settings saved before an option existed still load.
    WindowOptions options;
    options.kind = loadChoice(settings, "kind", kindNames, options.kind);
    options.decompress = settings.value(QStringLiteral("decompress"), options.decompress).toBool();
    options.names = loadChoice(settings, "names", nameNames, options.names);
    options.customTemplate
        = settings.value(QStringLiteral("template"), options.customTemplate).toString();
    options.times = settings.value(QStringLiteral("times"), options.times).toBool();
    options.labels = settings.value(QStringLiteral("labels"), options.labels).toBool();
    options.index = settings.value(QStringLiteral("index"), options.index).toBool();
    options.once = settings.value(QStringLiteral("once"), options.once).toBool();
    options.bag = settings.value(QStringLiteral("bag"), options.bag).toBool();
    options.sync = settings.value(QStringLiteral("sync"), options.sync).toBool();
    return options;
}

void WindowOptions::save(QSettings& settings) const
{
    // The two enumerations are saved by name, not by number, so saved settings keep their meaning
    // if the enumerators and their names are reordered together. The keys must be those load()
    // reads.
    settings.setValue(QStringLiteral("kind"),
                      QLatin1String(kindNames[static_cast<std::size_t>(kind)]));
    settings.setValue(QStringLiteral("decompress"), decompress);
    settings.setValue(QStringLiteral("names"),
                      QLatin1String(nameNames[static_cast<std::size_t>(names)]));
    settings.setValue(QStringLiteral("template"), customTemplate);
    settings.setValue(QStringLiteral("times"), times);
    settings.setValue(QStringLiteral("labels"), labels);
    settings.setValue(QStringLiteral("index"), index);
    settings.setValue(QStringLiteral("once"), once);
    settings.setValue(QStringLiteral("bag"), bag);
    settings.setValue(QStringLiteral("sync"), sync);
    // Writes the values out now, without waiting for QSettings to do it later from the event loop
    // or in its destructor.
    settings.sync();
}

QSettings& windowSettings()
{
    // Made at the first call and kept until the program ends, so all callers share one object and
    // the reference stays valid.
    static QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                              QStringLiteral("sifterly"), QStringLiteral("sifterly"));
    return settings;
}

OptionsDialog::OptionsDialog(const WindowOptions& options,
                             std::optional<sifterly::MessageHeaders> first, QWidget* parent)
    : QDialog(parent),
      first_(std::move(first))
{
    setWindowTitle(QStringLiteral("Options"));

    auto* mailbox = new QGroupBox(QStringLiteral("Mailbox"), this);
    kind_ = new QComboBox(mailbox);
    kind_->setObjectName(QStringLiteral("kindBox"));
    // The items follow the order of WindowOptions::Kind, because the index is cast to and from it:
    // Kind::mbox, 2, selects the third item.
    kind_->addItems({QStringLiteral("Automatic: as its first bytes tell"),
                     QStringLiteral("Marker: a message begins at each \"From Windows\""),
                     QStringLiteral("mbox: a message follows each From_ line"),
                     QStringLiteral("mboxrd: mbox, with \">From \" lines unquoted")});
    kind_->setCurrentIndex(static_cast<int>(options.kind));
    asIs_ = new QCheckBox(
        QStringLiteral("Split compressed data as it is, without decompressing it"), mailbox);
    asIs_->setObjectName(QStringLiteral("asIsBox"));
    // The box asks the opposite of the option, so the value is inverted here and inverted back in
    // options().
    asIs_->setChecked(!options.decompress);
    auto* mailboxLayout = new QFormLayout(mailbox);
    mailboxLayout->addRow(QStringLiteral("Kind:"), kind_);
    mailboxLayout->addRow(asIs_);

    auto* names = new QGroupBox(QStringLiteral("File names"), this);
    numbered_ = new QRadioButton(QStringLiteral("Numbered: 1-email.eml, 2-email.eml, ..."), names);
    numbered_->setObjectName(QStringLiteral("numberedButton"));
    dated_ = new QRadioButton(
        QStringLiteral("Date, number and subject: %1").arg(QLatin1String(datedTemplate)), names);
    dated_->setObjectName(QStringLiteral("datedButton"));
    custom_ = new QRadioButton(QStringLiteral("Template:"), names);
    custom_->setObjectName(QStringLiteral("customButton"));
    // Gives the three buttons one signal to connect to, and keeps one of them checked at a time.
    auto* group = new QButtonGroup(names);
    for (QRadioButton* button : {numbered_, dated_, custom_})
        group->addButton(button);
    (options.names == WindowOptions::Names::dated        ? dated_
         : options.names == WindowOptions::Names::custom ? custom_
                                                         : numbered_)
        ->setChecked(true);
    template_ = new QLineEdit(options.customTemplate, names);
    template_->setObjectName(QStringLiteral("templateEdit"));
    template_->setAccessibleName(QStringLiteral("Template"));
    auto* fields = new QLabel(QStringLiteral("Fields: {n} (required; {n:6} pads it to 6 digits), "
                                             "{date}, {subject}, {from}"),
                              names);
    preview_ = new QLabel(names);
    preview_->setObjectName(QStringLiteral("previewLabel"));
    preview_->setWordWrap(true);
    // The name can hold a subject or sender taken from a message; as plain text, any markup in it
    // is shown and not interpreted.
    preview_->setTextFormat(Qt::PlainText);
    auto* namesLayout = new QVBoxLayout(names);
    namesLayout->addWidget(numbered_);
    namesLayout->addWidget(dated_);
    auto* customRow = new QHBoxLayout;
    customRow->addWidget(custom_);
    customRow->addWidget(template_, 1);
    namesLayout->addLayout(customRow);
    namesLayout->addWidget(fields);
    namesLayout->addWidget(preview_);

    auto* also = new QGroupBox(QStringLiteral("Also"), this);
    times_ = new QCheckBox(QStringLiteral("Give each file its message's date"), also);
    times_->setObjectName(QStringLiteral("timesBox"));
    times_->setChecked(options.times);
    labels_ = new QCheckBox(
        QStringLiteral("Put each file in a folder of each of its Gmail labels: labels/LABEL/"),
        also);
    labels_->setObjectName(QStringLiteral("labelsBox"));
    labels_->setChecked(options.labels);
    index_ = new QCheckBox(QStringLiteral("Write an index of the files: %1 in the target directory")
                               .arg(QLatin1String(IndexName)),
                           also);
    index_->setObjectName(QStringLiteral("indexBox"));
    index_->setChecked(options.index);
    once_ = new QCheckBox(
        QStringLiteral("Write each message once, leaving out copies of one written before"), also);
    once_->setObjectName(QStringLiteral("onceBox"));
    once_->setChecked(options.once);
    bag_
        = new QCheckBox(QStringLiteral("Make the target directory a BagIt bag: the files in data/, "
                                       "with SHA-256 manifests"),
                        also);
    bag_->setObjectName(QStringLiteral("bagBox"));
    bag_->setChecked(options.bag);
    sync_ = new QCheckBox(
        QStringLiteral("Flush the files to the disk before saying they are written"), also);
    sync_->setObjectName(QStringLiteral("syncBox"));
    sync_->setChecked(options.sync);
    auto* alsoLayout = new QVBoxLayout(also);
    alsoLayout->addWidget(times_);
    alsoLayout->addWidget(labels_);
    alsoLayout->addWidget(index_);
    alsoLayout->addWidget(once_);
    alsoLayout->addWidget(bag_);
    alsoLayout->addWidget(sync_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mailbox);
    layout->addWidget(names);
    layout->addWidget(also);
    layout->addWidget(buttons);

    // Connected after the controls have their first values, as showName() uses the template field,
    // the preview and OK, and reads every box through options(). Choosing another button toggles
    // two of them, so showName() runs for each.
    connect(group, &QButtonGroup::buttonToggled, this, [this] { showName(); });
    connect(template_, &QLineEdit::textChanged, this, [this] { showName(); });
    showName();
}

void OptionsDialog::showName()
{
    // The field can be edited just while its button is chosen; its text is kept when another is.
    template_->setEnabled(custom_->isChecked());
    const QString text = options().nameTemplate();
    try {
        // Building the template is the check: a bad one throws, and the lines below are skipped.
        const sifterly::NameTemplate names(text.toStdString());
        // Undoes the disabling that an earlier bad template caused.
        ok_->setEnabled(true);
        if (!names.reads_headers())
            preview_->setText(QStringLiteral("The first message: %1").arg(nameOf(names, nullptr)));
        else if (first_)
            preview_->setText(QStringLiteral("The first message of the mailbox: %1")
                                  .arg(nameOf(names, &*first_)));
        else
            preview_->setText(
                QStringLiteral("A message without headers: %1").arg(nameOf(names, nullptr)));
    } catch (const sifterly::BadNameTemplate& error) {
        // Keeps the dialog from being accepted with a template that cannot name files.
        ok_->setEnabled(false);
        preview_->setText(QStringLiteral("This template cannot name the files: %1.")
                              .arg(QString::fromUtf8(error.what())));
    }
    // A longer text wraps onto more lines than the dialog had room for when
    // it opened: it grows to show the text whole, once the layouts have
    // taken in the new text.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The call is queued, so the dialog may be hidden by the time it runs.
            if (!isVisible())
                return;
            // Makes the layout take in the new text now; the height asked for next would otherwise
            // be that of the old one.
            layout()->activate();
            const int needed = layout()->totalHeightForWidth(width());
            // Grows but does not shrink: at height 400, a need of 430 resizes it to 430, and a
            // later need of 400 leaves it there. The width is kept, since the needed height was
            // worked out for it.
            if (height() < needed)
                resize(width(), needed);
        },
        Qt::QueuedConnection);
}

WindowOptions OptionsDialog::options() const
{
    WindowOptions options;
    options.kind = static_cast<WindowOptions::Kind>(kind_->currentIndex());
    options.decompress = !asIs_->isChecked();
    // Numbered is what remains when neither of the other two buttons is checked.
    options.names = dated_->isChecked() ? WindowOptions::Names::dated
        : custom_->isChecked()          ? WindowOptions::Names::custom
                                        : WindowOptions::Names::numbered;
    // Read whichever naming is chosen, so a custom template survives a change to another naming
    // and is saved with the rest.
    options.customTemplate = template_->text();
    options.times = times_->isChecked();
    options.labels = labels_->isChecked();
    options.index = index_->isChecked();
    options.once = once_->isChecked();
    options.bag = bag_->isChecked();
    options.sync = sync_->isChecked();
    return options;
}
