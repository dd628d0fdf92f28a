/*
 * Replaces the push button's painting with its own outline, fill, text and focus frame, while
 * QPushButton still handles input and state.
 */
#include "cornerbutton.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>

CornerButton::CornerButton(QWidget* parent) : QPushButton(parent)
{
    // Hover repaints the button as the pointer enters or leaves, which the lighter fill in
    // paintEvent relies on.
    setAttribute(Qt::WA_Hover);
}

void CornerButton::setRadius(qreal radius)
{
    radius_ = radius;
    update();
}

void CornerButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal d = 2 * radius_;
    QPainterPath outline;
    outline.moveTo(box.topLeft());
    outline.lineTo(box.topRight());
    outline.lineTo(box.right(), box.bottom() - radius_);
    // Angles count anticlockwise from three o'clock, so a sweep of -90 runs clockwise: here from
    // the right side to the bottom, and in the second arc from 270 to the left side.
    outline.arcTo(QRectF(box.right() - d, box.bottom() - d, d, d), 0, -90);
    outline.lineTo(box.left() + radius_, box.bottom());
    outline.arcTo(QRectF(box.left(), box.bottom() - d, d, d), 270, -90);
    outline.closeSubpath();

    // Active is used even in an inactive window, so the colours change only with the enabled
    // state.
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    QColor fill = palette().color(group, QPalette::Button);
    if (isDown())
        fill = fill.darker(115);
    else if (underMouse() && isEnabled())
        fill = fill.lighter(106);
    painter.fillPath(outline, fill);
    painter.setPen(palette().color(group, QPalette::Mid));
    painter.drawPath(outline);

    painter.setPen(palette().color(group, QPalette::ButtonText));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(3, 2, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}
