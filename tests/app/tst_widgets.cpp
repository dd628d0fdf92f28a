// The small widgets that stand in for controls Qt lacks: the colour bars and
// their ramps, the busy indicator, the corner button, the callout panel and
// the clickable label.

#include "support.h"

#include <QSignalSpy>
#include <QtTest>

using support::Window;

class TestWidgets : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void barsShowTheirRamps_data();
    void barsShowTheirRamps();
    void indicatorIsStillAndFaintWhileOff();
    void indicatorTurnsWhileOn();
    void cornerButtonRoundsOnlyItsBottomCorners();
    void calloutPanelPointsDownFromTheMiddleOfItsBottomEdge();
    void linkLabelClicks_data();
    void linkLabelClicks();

private:
    std::unique_ptr<Window> window;
};

namespace {

QList<QRgb> column(QWidget* widget, int x)
{
    const QImage image = widget->grab().toImage();
    QList<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        colours << (image.pixel(x, y) & 0xFFFFFF);
    return colours;
}

// How dark the darkest pixel is: the spokes are drawn in the text colour.
int ink(const QImage& image)
{
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    return 255 - darkest;
}

} // namespace

void TestWidgets::init()
{
    window = std::make_unique<Window>();
    (*window)->show();
    QVERIFY(QTest::qWaitForWindowExposed(window->form.get()));
}

void TestWidgets::cleanup()
{
    window.reset();
}

void TestWidgets::barsShowTheirRamps_data()
{
    QTest::addColumn<QString>("bar");
    QTest::addColumn<QList<QRgb>>("rows"); // top to bottom as drawn

    // Bottom bars show the ramp as it is; the top bars turned by 180 degrees,
    // so that row 1 faces the middle of the window in both.
    QTest::newRow("bottom serene")
        << "imgBottomSerene" << QList<QRgb>{0xF49AF1, 0xFA0294, 0xFA02B1};
    QTest::newRow("top serene") << "imgTopSerene" << QList<QRgb>{0xFA02B1, 0xFA0294, 0xF49AF1};
    QTest::newRow("bottom orange")
        << "imgBottomOrange" << QList<QRgb>{0xFFE71A, 0xFF983A, 0xFF535B};
    QTest::newRow("bottom magenta")
        << "imgBottomMagenta" << QList<QRgb>{0xFF3D3D, 0xFF5555, 0xFFB8B8};
    QTest::newRow("bottom cyan") << "imgBottomCyan" << QList<QRgb>{0x02DAFA, 0x0090FF, 0x0042FF};
    // Four rows high: the three-row picture is tiled, so row 1 comes again.
    QTest::newRow("bottom green, tiled")
        << "imgBottomGreen" << QList<QRgb>{0x9BF49A, 0x53DA3F, 0x03FF01, 0x9BF49A};
}

void TestWidgets::barsShowTheirRamps()
{
    QFETCH(QString, bar);
    QFETCH(QList<QRgb>, rows);
    auto* image = (*window)->findChild<TiledImage*>(bar);
    QVERIFY(image != nullptr);
    QCOMPARE(image->picture().size(), QSize(1, 3));
    for (int x : {0, 300, image->width() - 1})
        QCOMPARE(column(image, x), rows);
}

void TestWidgets::indicatorIsStillAndFaintWhileOff()
{
    AniIndicator* indicator = (*window)->AniIndicator1;
    const QImage still = indicator->grab().toImage();
    const int step = indicator->step();
    QTest::qWait(250);
    QCOMPARE(indicator->step(), step);
    QCOMPARE(indicator->grab().toImage(), still);

    indicator->setAnimating(true);
    QVERIFY(ink(indicator->grab().toImage()) > 2 * ink(still));
}

void TestWidgets::indicatorTurnsWhileOn()
{
    AniIndicator* indicator = (*window)->AniIndicator1;
    indicator->setAnimating(true);
    const QImage before = indicator->grab().toImage();
    const int step = indicator->step();
    QTRY_VERIFY(indicator->step() != step);
    QVERIFY(indicator->grab().toImage() != before);
    indicator->setAnimating(false);
    QVERIFY(!indicator->isAnimating());
}

void TestWidgets::cornerButtonRoundsOnlyItsBottomCorners()
{
    CornerButton* button = (*window)->cbAbout;
    QCOMPARE(button->radius(), 3.0);
    const QImage image = button->grab().toImage();
    const int right = image.width() - 1;
    const int bottom = image.height() - 1;
    // The outline passes through a square corner; a rounded one leaves the
    // corner pixel to the background.
    const int background = qGray((*window)->palette().color(QPalette::Window).rgb());
    const auto outlined = [&](int x, int y) { return qGray(image.pixel(x, y)) < background - 20; };
    QVERIFY(outlined(0, 0));
    QVERIFY(outlined(right, 0));
    QVERIFY(!outlined(0, bottom));
    QVERIFY(!outlined(right, bottom));
    QVERIFY(outlined(right / 2, bottom));
    QVERIFY(outlined(0, bottom / 2));
}

void TestWidgets::calloutPanelPointsDownFromTheMiddleOfItsBottomEdge()
{
    CalloutPanel* panel = (*window)->panelAbout;
    QCOMPARE(panel->calloutWidth(), 23);
    QCOMPARE(panel->calloutLength(), 11);
    const QImage image = panel->grab().toImage();
    const QRgb fill = image.pixel(image.width() / 2, image.height() / 2);
    const int pointerRow = image.height() - 6;
    QCOMPARE(image.pixel(image.width() / 2, pointerRow), fill);
    QVERIFY(image.pixel(image.width() / 2 - 11, pointerRow) != fill);
    QVERIFY(image.pixel(20, pointerRow) != fill);
}

void TestWidgets::linkLabelClicks_data()
{
    QTest::addColumn<QPoint>("release");
    QTest::addColumn<int>("clicks");
    QTest::newRow("released inside") << QPoint(20, 5) << 1;
    QTest::newRow("released outside") << QPoint(20, 40) << 0;
}

void TestWidgets::linkLabelClicks()
{
    QFETCH(QPoint, release);
    QFETCH(int, clicks);
    LinkLabel label;
    label.resize(100, 15);
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    QSignalSpy spy(&label, &LinkLabel::clicked);
    QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(20, 5));
    QTest::mouseRelease(&label, Qt::LeftButton, {}, release);
    QCOMPARE(spy.count(), clicks);
}

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
