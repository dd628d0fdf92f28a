#include "busy.h"

#include <QApplication>
#include <QKeyEvent>
#include <QShortcut>

namespace {

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::Shortcut:
        return true;
    default:
        return false;
    }
}

} // namespace

TForm1::HeldInput::HeldInput(TForm1& form) : form_(form)
{
    qApp->installEventFilter(this);
}

TForm1::HeldInput::~HeldInput()
{
    qApp->removeEventFilter(this);
    for (auto& [receiver, event] : held_) {
        if (receiver)
            QCoreApplication::postEvent(receiver, event.release());
    }
}

bool TForm1::HeldInput::eventFilter(QObject* watched, QEvent* event)
{
    // Every event of the program passes here during a command: its type is
    // looked at first.
    const QEvent::Type type = event->type();
    const bool move = type == QEvent::MouseMove || type == QEvent::TabletMove;
    if (!move && !isUserInput(type))
        return false;
    // A modal box that the command shows (an error) takes its input as usual.
    if (QApplication::activeModalWidget() != nullptr)
        return false;
    if (move)
        return true;
    if (type == QEvent::Shortcut && watched == form_.quit_)
        return false;
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            if (type == QEvent::KeyPress)
                form_.requestStop();
            return true;
        }
    }
    held_.emplace_back(watched, event->clone());
    return true;
}

TForm1::Busy::Busy(TForm1& form) : form_(form)
{
    if (form_.running_++ == 0) {
        form_.stopRequested_ = false;
        held_.emplace(form_);
        // Disabling the focused button moves the focus on; it comes back.
        focus_ = form_.focusWidget();
    }
    DisableButtons();
}

TForm1::Busy::~Busy()
{
    EnableButtons();
    if (!extractable_)
        form_.Button2->setEnabled(false);
    // The list is of the counted mailbox.
    form_.cbMessages->setEnabled(extractable_);
    if (--form_.running_ > 0)
        return;
    if (focus_ && focus_->isEnabled() && focus_->isVisible())
        focus_->setFocus();
    held_.reset();
    form_.stopRequested_ = false;
    if (form_.closeRequested_) {
        form_.closeRequested_ = false;
        form_.close();
    }
}

void DisableButtons()
{
    Form1->Button1->setEnabled(false);
    Form1->Button2->setEnabled(false);
    Form1->Button3->setEnabled(false);
    Form1->cbMessages->setEnabled(false);
    Form1->btnBrowseOpen->setEnabled(false);
    // The options of the command that works cannot change under it.
    Form1->cbOptions->setEnabled(false);
    Form1->AniIndicator1->setAnimating(true);
}

void EnableButtons()
{
    Form1->Button1->setEnabled(true);
    Form1->Button2->setEnabled(true);
    Form1->Button3->setEnabled(true);
    Form1->btnBrowseOpen->setEnabled(true);
    Form1->cbOptions->setEnabled(true);
    Form1->AniIndicator1->setAnimating(false);
}
