#pragma once

// The window while a command works: its buttons, and the input that waits.

#include "unit1.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

// While a command works, input waits for it: it is held and sent again once
// the command has returned, so no handler runs inside a command and clicks
// act on the state it leaves. Escape and Ctrl+Q are the exceptions: they ask
// the command to stop at once. Pointer moves are dropped; they would only be
// stale by then.
class TForm1::HeldInput final : public QObject {
public:
    explicit HeldInput(TForm1& form);
    ~HeldInput() override;
    HeldInput(const HeldInput&) = delete;
    HeldInput& operator=(const HeldInput&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TForm1& form_;
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> held_;
};

// The busy state of a command, left on every way out of it. "Extract" comes
// back only where the command says the table holds messages. A close request
// made meanwhile stops the command and is carried out once it has returned.
class TForm1::Busy {
public:
    explicit Busy(TForm1& form);
    ~Busy();
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

    void leaveExtractEnabled() { extractable_ = true; }

private:
    TForm1& form_;
    std::optional<HeldInput> held_;
    QPointer<QWidget> focus_;
    bool extractable_ = false;
};
