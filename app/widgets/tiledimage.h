#pragma once

#include <QPixmap>
#include <QWidget>

// Shows a picture repeated at its own size over the whole widget, turned by
// the rotation angle about the widget's centre.
class TiledImage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QPixmap picture READ picture WRITE setPicture)
    Q_PROPERTY(qreal rotationAngle READ rotationAngle WRITE setRotationAngle)

public:
    explicit TiledImage(QWidget* parent = nullptr);

    QPixmap picture() const { return picture_; }
    void setPicture(const QPixmap& picture);
    qreal rotationAngle() const { return rotationAngle_; }
    void setRotationAngle(qreal degrees);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap picture_;
    qreal rotationAngle_ = 0;
};
