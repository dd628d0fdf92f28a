#pragma once

// What the window tests share: sample mailboxes, file helpers, and a form
// whose failures are collected instead of shown in a modal box.

#include "unit1.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace support {

// Message k of the sample mailboxes: opens with the marker, and each one has
// its own length and text.
inline QByteArray message(int k)
{
    QByteArray text = "From Windows " + QByteArray::number(k) + "\r\nSubject: message "
        + QByteArray::number(k) + "\r\n\r\n";
    for (int line = 0; line < k % 4 + 1; ++line)
        text
            += "Line " + QByteArray::number(line) + " of message " + QByteArray::number(k) + "\r\n";
    return text;
}

inline QByteArray mailbox(int messages)
{
    QByteArray bytes;
    for (int k = 1; k <= messages; ++k)
        bytes += message(k);
    return bytes;
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

inline QStringList logLines(const TForm1& form)
{
    const QString text = form.Memo1->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// The source box after an edit was committed (Return or the focus leaving).
inline void commitSource(TForm1& form, const QString& path)
{
    form.Edit1->setText(path);
    form.Edit1Change();
}

// The four command buttons and the busy indicator, in the order
// Count Items, Extract, target Browse, source Browse, indicator turning.
inline QList<bool> busyControls(const TForm1& form)
{
    return {form.Button1->isEnabled(),   form.Button2->isEnabled(),
            form.Button3->isEnabled(),   form.btnBrowseOpen->isEnabled(),
            form.cbOptions->isEnabled(), form.AniIndicator1->isAnimating()};
}
inline const QList<bool> busy{false, false, false, false, false, true};

// Runs `during` in every event-loop turn while it lives: a zero timer fires
// once per turn, and a command's turns are the only ones inside it.
struct TurnProbe {
    explicit TurnProbe(std::function<void()> during = {}) : during(std::move(during))
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            ++turns;
            if (this->during)
                this->during();
        });
        timer.start(0);
    }
    QTimer timer;
    int turns = 0;
    std::function<void()> during;
};

// A form whose failures land in `errors`; `onError` runs while a failure is
// being shown, as a message box would be open then.
struct Window {
    Window() : form(std::make_unique<TForm1>())
    {
        form->setErrorReporter([this](QWidget*, const QString& message) {
            errors << message;
            if (onError)
                onError();
        });
    }
    TForm1* operator->() const { return form.get(); }
    TForm1& operator*() const { return *form; }

    std::unique_ptr<TForm1> form;
    QStringList errors;
    std::function<void()> onError;
};

} // namespace support
