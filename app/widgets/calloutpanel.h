#pragma once

#include <QWidget>

// A panel with a pointer in the middle of its bottom edge, pointing down at
// what it talks about. The pointer takes the bottom `calloutLength` rows of
// the widget; children belong in the body above it.
class CalloutPanel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int calloutWidth READ calloutWidth WRITE setCalloutWidth)
    Q_PROPERTY(int calloutLength READ calloutLength WRITE setCalloutLength)

public:
    explicit CalloutPanel(QWidget* parent = nullptr);

    int calloutWidth() const { return calloutWidth_; }
    void setCalloutWidth(int width);
    int calloutLength() const { return calloutLength_; }
    void setCalloutLength(int length);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int calloutWidth_ = 23;
    int calloutLength_ = 11;
};
