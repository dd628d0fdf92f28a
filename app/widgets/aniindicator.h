#pragma once

#include <QBasicTimer>
#include <QWidget>

// The busy indicator: a ring of spokes. While it animates, a bright spoke runs
// round the ring with a fading tail; otherwise the ring is drawn faint and still.
// Its switch is separate from QWidget's enabled state, which stays untouched.
class AniIndicator : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool animating READ isAnimating WRITE setAnimating)

public:
    explicit AniIndicator(QWidget* parent = nullptr);

    void setAnimating(bool on);
    bool isAnimating() const { return timer_.isActive(); }
    // The spoke that is brightest now; advances while animating.
    int step() const { return step_; }

    static constexpr int spokes = 12;

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QBasicTimer timer_;
    int step_ = 0;
};
