// The window as it opens: title, headlines, controls and their places, tab
// order, the busy state routines, the Process Log and the Quit shortcut.

#include "support.h"

#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

using support::Window;

// Qt Test runs the private slots in declaration order, with init() before and cleanup() after each
// one, so the tests share nothing but a window that is built afresh. A slot whose name ends in
// _data fills a table first, and the slot of the same name without that ending then runs once per
// row and reads it with QFETCH.
class TestForm : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensWithTitleAndHeadlines();
    void opensIdle();
    void opensWithOnlyTheSereneBarsShown();
    void windowIsFixedAtTheTopLeftCorner();
    void noControlHasTheFocus();
    void controls_data();
    void controls();
    void texts_data();
    void texts();
    void tabOrder();
    void aScreenReaderHearsEveryControlByName();
    void formReferenceIsTheWindow();
    void busyStateRoutines();
    void logAppendsLinesAndKeepsWhatTheUserTyped();
    void ctrlQClosesTheWindow();

private:
    // Owns the window under test. One star gives the Window holder, a second gives the TForm1
    // inside it, which is why the tests write **window for the form and (*window)-> for a call on
    // it.
    std::unique_ptr<Window> window;
};

void TestForm::init()
{
    // A new form per test means that text, log lines or enabled states left by one test can't
    // reach the next.
    window = std::make_unique<Window>();
    (*window)->show();
    // Keyboard focus belongs to the active window, so the focus and key tests need this wait. When
    // it times out, init() fails and Qt Test skips the test function.
    QVERIFY(QTest::qWaitForWindowActive(window->form.get()));
}

void TestForm::cleanup()
{
    // Harmless when the test has already let the window go, as formReferenceIsTheWindow() does:
    // resetting an empty unique_ptr does nothing.
    window.reset();
}

void TestForm::opensWithTitleAndHeadlines()
{
    TForm1& form = **window;
    QCOMPARE(form.windowTitle(), QStringLiteral("Ostrelle Sifterly for MAC"));
    QCOMPARE(form.Label8->text(), QStringLiteral("Ostrelle Sifterly"));
    QCOMPARE(form.Label1->text(), QStringLiteral("Ostrelle Sifterly for MAC"));
    QVERIFY(form.Label8->font().bold());
    QVERIFY(form.Label1->font().bold());
}

void TestForm::opensIdle()
{
    TForm1& form = **window;
    // Six flags in the fixed order busyControls() returns. The first two are false here and turn
    // true only in busyStateRoutines(), after EnableButtons(); the other four read the same in
    // both places.
    QCOMPARE(support::busyControls(form), (QList<bool>{false, false, true, true, true, false}));
    QCOMPARE(form.Label2->text(), QStringLiteral("0"));
    QCOMPARE(form.Label3->text(), QStringLiteral("0"));
    QVERIFY(form.Edit1->text().isEmpty());
    QVERIFY(form.Edit2->text().isEmpty());
    QVERIFY(form.Memo1->toPlainText().isEmpty());
    QVERIFY(!form.panelAbout->isVisible());
    for (QProgressBar* bar : {form.ProgressBar1, form.ProgressBar2}) {
        QCOMPARE(bar->value(), 0);
        QCOMPARE(bar->maximum(), 100);
        QVERIFY(!bar->isTextVisible());
    }
    QVERIFY(!form.Memo1->isReadOnly());
    // A long hint is read whole, not cut at the right edge.
    QCOMPARE(form.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

void TestForm::opensWithOnlyTheSereneBarsShown()
{
    const QStringList bars{"imgBottomOrange", "imgTopOrange",     "imgBottomGreen",  "imgTopGreen",
                           "imgTopMagenta",   "imgBottomMagenta", "imgBottomSerene", "imgTopSerene",
                           "imgBottomCyan",   "imgTopCyan"};
    for (const QString& name : bars) {
        auto* bar = (*window)->findChild<TiledImage*>(name);
        QVERIFY2(bar != nullptr, qPrintable(name));
        // isVisible() is true only when the parents are shown too, so this relies on init() having
        // shown the form. The name alone decides what is expected: two of the ten bars end in
        // Serene, the other eight must be hidden.
        QCOMPARE(bar->isVisible(), name.endsWith(QLatin1String("Serene")));
        // A bar at the top is its bottom counterpart turned by half a circle; the five imgTop
        // names expect 180 degrees, the five imgBottom names 0.
        QCOMPARE(bar->rotationAngle(), name.startsWith(QLatin1String("imgTop")) ? 180.0 : 0.0);
    }
}

void TestForm::windowIsFixedAtTheTopLeftCorner()
{
    TForm1& form = **window;
    QCOMPARE(form.size(), QSize(555, 417));
    // Minimum and maximum both equal to the size are what stops the user from resizing the window;
    // the size alone would only set how it opens.
    QCOMPARE(form.minimumSize(), QSize(555, 417));
    QCOMPARE(form.maximumSize(), QSize(555, 417));
    // For a top-level window pos() includes the frame, so it is the frame's corner that must be at
    // 0,0.
    QCOMPARE(form.pos(), QPoint(0, 0));
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(form.windowFlags() & Qt::WindowCloseButtonHint);
}

void TestForm::noControlHasTheFocus()
{
    QWidget* focus = QApplication::focusWidget();
    // Either nothing has the focus or the form itself does. The message names the control that
    // took it, and the conditional keeps a null focus from being dereferenced.
    QVERIFY2(focus == nullptr || focus == window->form.get(),
             qPrintable(focus ? focus->objectName() : QString()));
}

void TestForm::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");

    // The control's name doubles as the row's tag, so a failure report says which control is out
    // of place.
    const auto row = [](const char* name, const char* kind, const char* parent, QRect geometry) {
        QTest::newRow(name) << QString(name) << QString(kind) << QString(parent) << geometry;
    };
    // Rectangles are x, y, width, height, counted from the parent's corner and not the window's.
    // Button4 at 96,104 in panelAbout, itself at 144,136, therefore sits at 240,240 in the window.
    row("Edit1", "QLineEdit", "Form1", {10, 92, 449, 22});
    row("Edit2", "QLineEdit", "Form1", {10, 132, 449, 22});
    row("Button1", "QPushButton", "Form1", {466, 172, 80, 22});
    row("Button2", "QPushButton", "Form1", {465, 211, 80, 22});
    row("Label2", "QLabel", "Form1", {387, 157, 72, 15});
    row("Label3", "QLabel", "Form1", {378, 196, 81, 15});
    row("Label4", "QLabel", "Form1", {10, 76, 120, 15});
    row("Button3", "QPushButton", "Form1", {466, 132, 80, 22});
    row("Label5", "QLabel", "Form1", {10, 116, 120, 15});
    row("Label6", "QLabel", "Form1", {10, 156, 73, 15});
    row("Label7", "QLabel", "Form1", {10, 195, 97, 15});
    row("Panel1", "QFrame", "Form1", {0, 0, 555, 65});
    row("Label8", "QLabel", "Panel1", {64, 13, 369, 15});
    row("Label9", "QLabel", "Panel1", {64, 26, 481, 25});
    row("cbAbout", "CornerButton", "Panel1", {466, 0, 79, 22});
    row("ProgressBar1", "QProgressBar", "Form1", {10, 172, 449, 20});
    row("ProgressBar2", "QProgressBar", "Form1", {10, 212, 449, 20});
    row("btnBrowseOpen", "QPushButton", "Form1", {467, 92, 80, 22});
    row("AniIndicator1", "AniIndicator", "Form1", {5, 3, 57, 58});
    row("GroupBox1", "QGroupBox", "Form1", {9, 239, 537, 169});
    row("Memo1", "QPlainTextEdit", "GroupBox1", {9, 16, 519, 144});
    // The bars reach past both sides on purpose of the numbers: from x = -7 a width of 570 ends at
    // 563, beyond the 555 of the window. At y = 414 a height of 3 ends exactly at the bottom edge,
    // 417.
    row("imgBottomOrange", "TiledImage", "Form1", {-7, 414, 570, 3});
    row("imgTopOrange", "TiledImage", "Form1", {-8, 63, 571, 3});
    row("imgBottomGreen", "TiledImage", "Form1", {-7, 414, 570, 4});
    row("imgTopGreen", "TiledImage", "Form1", {-7, 63, 570, 4});
    row("imgTopMagenta", "TiledImage", "Form1", {-7, 63, 570, 4});
    row("imgBottomMagenta", "TiledImage", "Form1", {-7, 414, 570, 3});
    row("imgBottomSerene", "TiledImage", "Form1", {-7, 414, 570, 3});
    row("imgTopSerene", "TiledImage", "Form1", {-15, 64, 570, 3});
    row("imgBottomCyan", "TiledImage", "Form1", {-7, 414, 570, 3});
    row("imgTopCyan", "TiledImage", "Form1", {-15, 63, 570, 4});
    row("panelAbout", "CalloutPanel", "Form1", {144, 136, 273, 153});
    row("Button4", "QPushButton", "panelAbout", {96, 104, 80, 22});
    row("Label1", "QLabel", "panelAbout", {8, 24, 257, 15});
    row("Label10", "QLabel", "panelAbout", {40, 28, 193, 57});
    row("Label11", "LinkLabel", "panelAbout", {40, 75, 193, 15});
}

void TestForm::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);

    // findChild() searches all levels and finds hidden widgets too, so the closed About panel and
    // its contents are checked like the rest.
    auto* control = (*window)->findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    // inherits() also accepts a subclass of the named kind; on failure the message gives the class
    // actually found.
    QVERIFY2(control->inherits(qPrintable(kind)), control->metaObject()->className());
    QCOMPARE(control->parentWidget()->objectName(), parent);
    QCOMPARE(control->geometry(), geometry);
    if (auto* label = qobject_cast<QLabel*>(control)) {
        QVERIFY(label->wordWrap());
        // The mask leaves out the horizontal half of the alignment, which texts() checks against
        // its own column.
        QCOMPARE(label->alignment() & Qt::AlignVertical_Mask, Qt::AlignVCenter);
    }
}

void TestForm::texts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("horizontal");

    // An empty alignment stands for controls that aren't labels. texts() reads the column only in
    // its label branch, so the zero is never compared.
    const auto row = [](const char* name, const char* text, Qt::Alignment horizontal) {
        QTest::newRow(name) << QString(name) << QString(text) << int(horizontal);
    };
    row("Button1", "Count Items", {});
    row("Button2", "Extract", {});
    row("Button3", "Browse", {});
    row("btnBrowseOpen", "Browse", {});
    row("cbAbout", "About", {});
    row("Button4", "OK", {});
    row("Label2", "0", Qt::AlignRight);
    row("Label3", "0", Qt::AlignRight);
    row("Label4", "Source Mailbox File", Qt::AlignLeft);
    row("Label5", "Target Directory", Qt::AlignLeft);
    row("Label6", "Items Found", Qt::AlignLeft);
    row("Label7", "Items Extracted", Qt::AlignLeft);
    row("Label9",
        "The program allows to extract emails from mailbox files and save them to separate EML "
        "format.",
        Qt::AlignLeft);
    row("Label1", "Ostrelle Sifterly for MAC", Qt::AlignHCenter);
    // The blanks around the title are part of the text compared here, unlike the accessible name
    // "Process Log" looked for in the screen reader test.
    row("GroupBox1", " Process Log ", {});
}

void TestForm::texts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(int, horizontal);

    QObject* control = (*window)->findChild<QObject*>(name);
    QVERIFY(control != nullptr);
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        QCOMPARE(button->text(), text);
    } else if (auto* box = qobject_cast<QGroupBox*>(control)) {
        QCOMPARE(box->title(), text);
    } else {
        // Whatever is neither button nor group box must be a label. As the labels wrap, a caption
        // too wide for its box shows up as extra height: a box 15 high allows 16, too little for a
        // second line. Label9 holds a long sentence and is left out of that check.
        auto* label = qobject_cast<QLabel*>(control);
        QVERIFY(label != nullptr);
        QCOMPARE(label->text(), text);
        QCOMPARE(int(label->alignment() & Qt::AlignHorizontal_Mask), horizontal);
        // Every caption keeps to its line within the box the form gives it.
        if (label->objectName() != QLatin1String("Label9"))
            QVERIFY2(label->heightForWidth(label->width()) <= label->height() + 1,
                     qPrintable(QString::number(label->heightForWidth(label->width()))));
    }
}

void TestForm::tabOrder()
{
    TForm1& form = **window;
    QStringList chain;
    // The focus chain is a ring, so the walk ends when it is back at Edit1. The test stands at the
    // bottom of the loop because at the top it would be met before the first step.
    QWidget* widget = form.Edit1;
    do {
        // The chain also holds widgets that Tab passes by, such as labels, and these are dropped
        // by policy. Hidden or disabled ones stay in, which is why Button4 on the closed panel and
        // the disabled buttons are listed.
        if (widget->focusPolicy() & Qt::TabFocus)
            chain << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != form.Edit1);
    QCOMPARE(chain,
             (QStringList{"Edit1", "Edit2", "Button1", "Button2", "Button3", "cbAbout", "cbOptions",
                          "cbMessages", "btnBrowseOpen", "Memo1", "Button4"}));
}

// What a screen reader finds in the window: every control, number and bar
// has a name that says what it is (not a bare "0", not two alike "Browse").
void TestForm::aScreenReaderHearsEveryControlByName()
{
    // Only these roles must carry a name; a node of another role is passed over, yet its children
    // are still visited.
    const QSet<QAccessible::Role> named{
        QAccessible::EditableText, QAccessible::PushButton, QAccessible::Button,
        QAccessible::ProgressBar,  QAccessible::StaticText,
    };
    QStringList names;
    QStringList unnamed;
    // A std::function, since the lambda calls itself and needs a name to capture.
    const std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        for (int i = 0; i < node->childCount(); ++i) {
            // An invisible node is skipped with all below it, so the closed About panel adds no
            // names.
            QAccessibleInterface* child = node->child(i);
            if (!child || child->state().invisible)
                continue;
            const QString name = child->text(QAccessible::Name);
            if (named.contains(child->role())) {
                // A name that parses as a number counts as missing: "0" is reported, "Items Found"
                // isn't. An empty name fails to parse, hence the separate test for it.
                bool number = false;
                name.toLongLong(&number);
                if (name.trimmed().isEmpty() || number)
                    unnamed << child->object()->objectName() + QStringLiteral(" \"") + name
                            + QStringLiteral("\"");
                // Plain labels need a name but may repeat that of the control they describe, so
                // they stay out of the uniqueness check.
                if (child->role() != QAccessible::StaticText)
                    names << name;
            }
            walk(child);
        }
    };
    walk(QAccessible::queryAccessibleInterface(window->form.get()));
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
    for (const QString& name :
         {QStringLiteral("Source Mailbox File"), QStringLiteral("Target Directory"),
          QStringLiteral("Browse for the Source Mailbox File"),
          QStringLiteral("Browse for the Target Directory"), QStringLiteral("Count Items"),
          QStringLiteral("Extract"), QStringLiteral("Process Log")})
        QVERIFY2(names.count(name) == 1, qPrintable(name));
    // A set drops duplicates, so equal sizes mean that no two controls share a name, including
    // those not listed above.
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());
}

void TestForm::formReferenceIsTheWindow()
{
    QCOMPARE(Form1, window->form.get());
    // Destroying the window must also clear the global Form1, or code that tests it would follow a
    // dangling pointer.
    window.reset();
    QCOMPARE(Form1, nullptr);
}

void TestForm::busyStateRoutines()
{
    TForm1& form = **window;
    form.Edit1->setText(QStringLiteral("kept"));
    // The two routines take no argument; the checks find their effect in the window just opened.
    DisableButtons();
    QCOMPARE(support::busyControls(form), support::busy);
    // Only the command buttons change: the boxes, the log and About stay usable.
    QVERIFY(form.Edit1->isEnabled() && form.Edit2->isEnabled() && form.Memo1->isEnabled());
    QVERIFY(form.cbAbout->isEnabled());
    EnableButtons();
    // EnableButtons() doesn't bring back the opening state: the first two flags were false in
    // opensIdle() and are true now.
    QCOMPARE(support::busyControls(form), (QList<bool>{true, true, true, true, true, false}));
    QCOMPARE(form.Edit1->text(), QStringLiteral("kept"));
}

void TestForm::logAppendsLinesAndKeepsWhatTheUserTyped()
{
    TForm1& form = **window;
    form.appendLog(QStringLiteral("first"));
    // Puts the typed text right behind "first". With no line break between them the two share a
    // line, and the next appendLog() starts a new one; an empty string still adds a line.
    form.Memo1->moveCursor(QTextCursor::End);
    QTest::keyClicks(form.Memo1, QStringLiteral("typed"));
    form.appendLog(QStringLiteral("second"));
    form.appendLog(QString());
    QCOMPARE(support::logLines(form), (QStringList{"firsttyped", "second", ""}));
    // Tab moves on (to the About panel's OK, when it shows) instead of typing.
    form.cbAboutClick();
    form.Memo1->setFocus();
    // Tab must leave the log as it was and hand the focus to Button4, which follows Memo1 in the
    // tab order and can take it only while its panel is shown.
    QTest::keyClick(form.Memo1, Qt::Key_Tab);
    QCOMPARE(support::logLines(form), (QStringList{"firsttyped", "second", ""}));
    QCOMPARE(QApplication::focusWidget(), form.Button4);
}

void TestForm::ctrlQClosesTheWindow()
{
    TForm1& form = **window;
    QTest::keyClick(&form, Qt::Key_Q, Qt::ControlModifier);
    // Polls instead of checking once, so a close that is handled later in the event loop also
    // passes.
    QTRY_VERIFY(!form.isVisible());
}

QTEST_MAIN(TestForm)
#include "tst_form.moc"
