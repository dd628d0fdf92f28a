/*
 * Each setter stores its value and schedules a repaint, and the paint handler builds the picture
 * from those two fields alone.
 */
#include "tiledimage.h"

#include <QPainter>

TiledImage::TiledImage(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TiledImage::setPicture(const QPixmap& picture)
{
    picture_ = picture;
    update();
}

void TiledImage::setRotationAngle(qreal degrees)
{
    rotationAngle_ = degrees;
    update();
}

void TiledImage::paintEvent(QPaintEvent*)
{
    if (picture_.isNull())
        return;
    QPainter painter(this);
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.rotate(rotationAngle_);
    // Moving the origin back makes the turn pivot on the centre instead of the top-left corner.
    painter.translate(-centre);
    painter.drawTiledPixmap(rect(), picture_);
}
