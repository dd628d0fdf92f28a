/*
 * Draws a ring of spokes and, while a timer runs, moves the bright one a place per tick. The timer
 * is itself the on/off state, so starting or stopping it also decides how the next paint looks.
 */
#include "aniindicator.h"

#include <QPainter>
#include <QTimerEvent>

#include <algorithm>

namespace {

constexpr int stepMilliseconds = 80;

} // namespace

AniIndicator::AniIndicator(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AniIndicator::setAnimating(bool on)
{
    // Starting a running timer again would restart its interval, so repeated calls could hold back
    // the next step.
    if (on == isAnimating())
        return;
    if (on)
        timer_.start(stepMilliseconds, this);
    else
        timer_.stop();
    update();
}

void AniIndicator::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timer_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    step_ = (step_ + 1) % spokes;
    update();
}

void AniIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const qreal outer = std::min(width(), height()) / 2.0 - 2.0;
    const qreal inner = outer * 0.5;
    QPen pen(palette().color(QPalette::WindowText));
    pen.setWidthF(std::max(2.0, outer / 6.0));
    pen.setCapStyle(Qt::RoundCap);

    painter.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < spokes; ++i) {
        // Spokes behind the bright one fade out, clockwise.
        const int behind = (step_ - i + spokes) % spokes;
        // With step_ 3, spoke 3 has opacity 1.0, spoke 2 about 0.93, and spoke 4, which is 11
        // behind, about 0.22.
        const qreal opacity = isAnimating() ? 1.0 - 0.85 * behind / spokes : 0.2;
        QColor colour = pen.color();
        colour.setAlphaF(opacity);
        pen.setColor(colour);
        painter.setPen(pen);
        painter.save();
        painter.rotate(360.0 * i / spokes);
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer));
        painter.restore();
    }
}
