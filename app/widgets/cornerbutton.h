#pragma once

#include <QPushButton>

// A push button hanging from the edge above it: the top corners are square,
// the bottom corners rounded with the given radius.
class CornerButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(qreal radius READ radius WRITE setRadius)

public:
    explicit CornerButton(QWidget* parent = nullptr);

    qreal radius() const { return radius_; }
    void setRadius(qreal radius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius_ = 3;
};
