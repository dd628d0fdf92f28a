#pragma once

// The window's options: what the command line can do besides what the form's
// own controls do, remembered between runs, and the small dialog that sets
// them. At their defaults the window splits as the form alone does.

#include "split.h"

#include <QDialog>
#include <QString>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSettings;

struct WindowOptions {
    enum class Kind {
        automatic,
        marker,
        mbox,
        mboxrd,
    };
    enum class Names {
        numbered, // 1-email.eml, the form's own names
        dated, // "{date}_{n}_{subject}.eml"
        custom, // the template below
    };

    Kind kind = Kind::automatic;
    // False: compressed data is split as it is.
    bool decompress = true;
    Names names = Names::numbered;
    QString customTemplate = QStringLiteral("{n}-{subject}.eml");
    // Each file gets its message's date.
    bool times = false;
    // Each file is also found in labels/LABEL/ for each of its Gmail labels.
    bool labels = false;
    // An index of the files, IndexName in the target directory.
    bool index = false;
    // A message the same as one written before in the extraction is not
    // written again.
    bool once = false;
    // The target directory is a BagIt bag, the files in its data/.
    bool bag = false;
    // The files are flushed to the disk before the log says they are written.
    bool sync = false;

    bool operator==(const WindowOptions&) const = default;

    // The format told, or none for the one the mailbox's first bytes tell.
    std::optional<sifterly::Format> format() const;
    // How the mailbox's bytes are decoded.
    sifterly::Decoding decoding() const;
    // The template that the names follow.
    QString nameTemplate() const;

    // As they were last saved; the defaults for what was not.
    static WindowOptions load(QSettings& settings);
    void save(QSettings& settings) const;
};

// Where the window keeps its options: sifterly/sifterly.conf in the user's
// configuration folder ($XDG_CONFIG_HOME, ~/.config).
QSettings& windowSettings();

// The index the window writes, in the target directory beside the messages.
inline constexpr const char* IndexName = "index.csv";

// Sets the window's options. Shows the name the first message of the chosen
// mailbox would get, or what is wrong with the template, as it is typed.
class OptionsDialog : public QDialog {
    Q_OBJECT

public:
    OptionsDialog(const WindowOptions& options, std::optional<sifterly::MessageHeaders> first,
                  QWidget* parent = nullptr);

    WindowOptions options() const;

private:
    void showName();

    std::optional<sifterly::MessageHeaders> first_;
    QComboBox* kind_;
    QCheckBox* asIs_;
    QRadioButton* numbered_;
    QRadioButton* dated_;
    QRadioButton* custom_;
    QLineEdit* template_;
    QLabel* preview_;
    QCheckBox* times_;
    QCheckBox* labels_;
    QCheckBox* index_;
    QCheckBox* once_;
    QCheckBox* bag_;
    QCheckBox* sync_;
    QPushButton* ok_;
};
