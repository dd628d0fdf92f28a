/*
 * Paints a rounded box and a downward triangle as one outline, whose size follows the two callout
 * properties; each setter schedules a repaint.
 */
#include "calloutpanel.h"

#include <QPainter>
#include <QPainterPath>

CalloutPanel::CalloutPanel(QWidget* parent) : QWidget(parent) {}

void CalloutPanel::setCalloutWidth(int width)
{
    calloutWidth_ = width;
    update();
}

void CalloutPanel::setCalloutLength(int length)
{
    calloutLength_ = length;
    update();
}

void CalloutPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // At height 100 and length 11 the body ends at 88.5 and the tip is at 99.5.
    const QRectF body = box.adjusted(0, 0, 0, -calloutLength_);
    const qreal middle = box.center().x();

    QPainterPath outline;
    outline.addRoundedRect(body, 4, 4);
    QPainterPath pointer;
    // The base starts one pixel inside the body so that the shapes overlap and united() leaves no
    // line between them.
    pointer.moveTo(middle - calloutWidth_ / 2.0, body.bottom() - 1);
    pointer.lineTo(middle + calloutWidth_ / 2.0, body.bottom() - 1);
    pointer.lineTo(middle, box.bottom());
    pointer.closeSubpath();
    outline = outline.united(pointer);

    painter.fillPath(outline, palette().color(QPalette::Base));
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawPath(outline);
}
