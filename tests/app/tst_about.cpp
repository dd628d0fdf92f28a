// The About panel: shown by "About", hidden by "OK", its content, and the web
// address that opens the maker's page without a word in the log.

#include "maker.h"
#include "support.h"

#include <QDesktopServices>
#include <QUrl>
#include <QtTest>

using support::Window;

// Takes the place of the browser for the link's scheme.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // Has to stay a slot with a single QUrl argument: setUrlHandler is given its name as a string
    // and finds it through the meta-object.
    void open(const QUrl& url) { urls << url; }
};

// Qt Test runs the test slots in the order declared, with init and cleanup around each, so no test
// sees the panel or the log of the one before.
class TestAbout : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void aboutShowsAndOkHidesWithoutToggling();
    void buttonsAreBoundInTheForm();
    void escapeClosesThePanelAsOkDoes();
    void panelLiesAboveTheControlsItCovers();
    void panelShowsTheMakersValues();
    void linkOpensTheMakersPageAndLogsNothing();

private:
    std::unique_ptr<Window> window;
    UrlCatcher catcher;
    QString scheme;
};

void TestAbout::init()
{
    window = std::make_unique<Window>();
    (*window)->show();
    QVERIFY(QTest::qWaitForWindowExposed(window->form.get()));
    // Taken from the maker's address itself, so the handler still catches the link if that address
    // changes its scheme. Kept in a field for cleanup to unregister the same one.
    scheme = QUrl(QString::fromUtf8(makerUrl)).scheme();
    // The catcher lives as long as the test object, unlike the window, so what an earlier test
    // caught must be dropped.
    catcher.urls.clear();
    QDesktopServices::setUrlHandler(scheme, &catcher, "open");
}

void TestAbout::cleanup()
{
    QDesktopServices::unsetUrlHandler(scheme);
    window.reset();
}

void TestAbout::aboutShowsAndOkHidesWithoutToggling()
{
    // The first star goes through the unique_ptr, the second is Window's own operator that yields
    // the form.
    TForm1& form = **window;
    QVERIFY(!form.panelAbout->isVisible());
    form.cbAboutClick();
    QVERIFY(form.panelAbout->isVisible());
    // A second About on an open panel must leave it open, just as a second OK below must leave a
    // closed one closed.
    form.cbAboutClick();
    QVERIFY(form.panelAbout->isVisible());
    form.Button4Click();
    QVERIFY(!form.panelAbout->isVisible());
    form.Button4Click();
    QVERIFY(!form.panelAbout->isVisible());
    form.cbAboutClick();
    QVERIFY(form.panelAbout->isVisible());
    QCOMPARE(form.Label1->text(), form.windowTitle());
    QVERIFY(form.Memo1->toPlainText().isEmpty());
}

void TestAbout::buttonsAreBoundInTheForm()
{
    TForm1& form = **window;
    // Real clicks, where the test above calls the handlers directly: this one fails if a button is
    // not connected to its handler.
    QTest::mouseClick(form.cbAbout, Qt::LeftButton);
    QVERIFY(form.panelAbout->isVisible());
    QTest::mouseClick(form.Button4, Qt::LeftButton);
    QVERIFY(!form.panelAbout->isVisible());
}

void TestAbout::escapeClosesThePanelAsOkDoes()
{
    TForm1& form = **window;
    // The focus starts here so that the check after Escape can tell that it came back.
    form.cbAbout->setFocus();
    QTest::keyClick(form.cbAbout, Qt::Key_Space);
    QVERIFY(form.panelAbout->isVisible());
    // The keyboard is in the panel, on OK.
    QCOMPARE(QApplication::focusWidget(), form.Button4);
    QTest::keyClick(form.Button4, Qt::Key_Escape);
    QVERIFY(!form.panelAbout->isVisible());
    QCOMPARE(QApplication::focusWidget(), form.cbAbout);
    // Escape from another control, and with the panel closed.
    form.cbAboutClick();
    form.Edit1->setFocus();
    QTest::keyClick(form.Edit1, Qt::Key_Escape);
    QVERIFY(!form.panelAbout->isVisible());
    QTest::keyClick(form.Edit1, Qt::Key_Escape);
    QVERIFY(!form.panelAbout->isVisible());
    QVERIFY(form.Memo1->toPlainText().isEmpty());
}

void TestAbout::panelLiesAboveTheControlsItCovers()
{
    TForm1& form = **window;
    // geometry() counts from the parent and childAt() from the form. The check on the next line
    // proves that the point hits Edit2 while the panel is hidden, so a different hit later is the
    // panel's doing.
    const QPoint overEdit2 = form.Edit2->geometry().center();
    QCOMPARE(form.childAt(overEdit2), form.Edit2);
    form.cbAboutClick();
    QWidget* top = form.childAt(overEdit2);
    // The point may fall on something inside the panel instead of its bare surface; both mean that
    // Edit2 is covered.
    QVERIFY(top == form.panelAbout || form.panelAbout->isAncestorOf(top));
}

void TestAbout::panelShowsTheMakersValues()
{
    TForm1& form = **window;
    QCOMPARE(form.Label10->text(), QString::fromUtf8(makerCredit));
    QCOMPARE(form.Label11->text(), QString::fromUtf8(makerAddress));
    // The mask drops the vertical flags, which would otherwise make the comparison fail.
    QCOMPARE(form.Label10->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QCOMPARE(form.Label11->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QVERIFY(form.Label11->font().bold());
    QVERIFY(form.Label11->font().underline());
    QCOMPARE(form.Label11->palette().color(QPalette::WindowText), QColor(0x00, 0x00, 0x80));
    QCOMPARE(form.Label11->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(form.Button4->text(), QStringLiteral("OK"));
    // Which program this is, as --version says it.
    QCOMPARE(form.labelVersion->text(), QStringLiteral("Version " SIFTERLY_VERSION));
    QVERIFY(form.panelAbout->rect().contains(form.labelVersion->geometry()));
    QVERIFY(!form.labelVersion->geometry().intersects(form.Button4->geometry()));
}

void TestAbout::linkOpensTheMakersPageAndLogsNothing()
{
    TForm1& form = **window;
    // A known line goes in first, so the check below notices a cleared log as well as an added
    // line.
    form.appendLog(QStringLiteral("before"));
    form.cbAboutClick();
    QTest::mouseClick(form.Label11, Qt::LeftButton);
    // Comparing the whole list also catches an address that is opened twice by one click.
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl(QString::fromUtf8(makerUrl))});
    QCOMPARE(support::logLines(form), QStringList{"before"});
    QVERIFY(form.panelAbout->isVisible());
    QVERIFY(window->errors.isEmpty());
}

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
