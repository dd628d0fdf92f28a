/*
 * Checks three pure text functions against tables of input and expected output: the target
 * proposed for a source, the closing delimiter, and the trimming of box text. Each _data slot
 * fills a table and its partner compares one call for each row. The tests share no state and may
 * run in any order.
 */
#include "chooser.h"

#include <QTest>

// The box text rules as the window sees them: QString in, QString out, with
// the core's path rules behind the conversion.
class TestTextRules : public QObject {
    Q_OBJECT

private slots:
    void proposedTarget_data();
    void proposedTarget();
    void withTrailingDelimiter_data();
    void withTrailingDelimiter();
    void trimmed_data();
    void trimmed();
};

// The proposal is the source path with ".extracted/" added, after a closing delimiter is dropped:
// "/Mail/" becomes "/Mail.extracted/".
void TestTextRules::proposedTarget_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");

    QTest::newRow("nested file keeps its extension") << "/Volumes/Data/Mail/Inbox.mbx"
                                                     << "/Volumes/Data/Mail/Inbox.mbx.extracted/";
    QTest::newRow("file directly under the root") << "/Inbox"
                                                  << "/Inbox.extracted/";
    QTest::newRow("no delimiter: empty directory part becomes the root") << "Inbox.mbx"
                                                                         << "/Inbox.mbx.extracted/";
    // Delimiters inside the path are not tidied up, so the proposal keeps the source's own
    // spelling.
    QTest::newRow("doubled delimiter stays") << "/a//Inbox"
                                             << "/a//Inbox.extracted/";
    QTest::newRow("non-ASCII directory") << "/Users/anna/Données/Boîte.mbx"
                                         << "/Users/anna/Données/Boîte.mbx.extracted/";
    // QString holds this character as two QChars, a surrogate pair, which has to survive the
    // conversion to the core's text and back.
    QTest::newRow("character outside the BMP")
        << QString::fromUtf8("/Mail/\xF0\x9F\x93\xAC.mbx")
        << QString::fromUtf8("/Mail/\xF0\x9F\x93\xAC.mbx.extracted/");
    QTest::newRow("path ending in a delimiter") << "/Mail/"
                                                << "/Mail.extracted/";
    QTest::newRow("blanks inside names stay") << "/My Mail/In box"
                                              << "/My Mail/In box.extracted/";
}

void TestTextRules::proposedTarget()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QCOMPARE(chooser::proposedTarget(source), target);
}

// A delimiter is added only where the last character is not one, so a second call would change
// nothing.
void TestTextRules::withTrailingDelimiter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("delimiter appended") << "/Volumes/Backup/Out"
                                        << "/Volumes/Backup/Out/";
    QTest::newRow("already ends in one") << "/Volumes/Backup/Out/"
                                         << "/Volumes/Backup/Out/";
    QTest::newRow("root unchanged") << "/"
                                    << "/";
    QTest::newRow("empty becomes the root") << ""
                                            << "/";
    QTest::newRow("non-ASCII name unchanged") << "/Volumes/Données"
                                              << "/Volumes/Données/";
    // This rule does not trim: the last character is a blank, so the delimiter goes after it.
    QTest::newRow("trailing blank is not a delimiter") << "/Out "
                                                       << "/Out /";
}

void TestTextRules::withTrailingDelimiter()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(chooser::withTrailingDelimiter(text), expected);
}

// Only codes 0 to 32 are removed, and only at the ends. QString::trimmed() would not do: it also
// strips Unicode spaces such as U+00A0, and it leaves control codes such as NUL.
void TestTextRules::trimmed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QString controls;
    // Appended one by one because the first code is NUL, which would end a C string literal. The
    // loop includes 32, giving 33 characters.
    for (char16_t code = 0; code <= 32; ++code)
        controls += QChar(code);

    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("only blanks") << "   "
                                 << "";
    QTest::newRow("every code 0 to 32 on both sides")
        << controls + "/Mail/Inbox" + controls << "/Mail/Inbox";
    QTest::newRow("NUL at the end") << QString("/Inbox") + QChar(u'\0') << "/Inbox";
    QTest::newRow("inner blanks and controls kept") << " a \t b "
                                                    << "a \t b";
    QTest::newRow("DEL (127) kept") << "\x7f/Inbox\x7f"
                                    << "\x7f/Inbox\x7f";
    QTest::newRow("no-break space U+00A0 kept") << "\u00A0/Inbox\u00A0"
                                                << "\u00A0/Inbox\u00A0";
    QTest::newRow("next line U+0085 kept") << "/Inbox\u0085"
                                           << "/Inbox\u0085";
    // Trimming stops at the first character above 32, so the outer blanks go and the wide spaces
    // behind them stay.
    QTest::newRow("em space U+2003 and ideographic space U+3000 kept") << " \u2003/Inbox\u3000 "
                                                                       << "\u2003/Inbox\u3000";
}

void TestTextRules::trimmed()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(chooser::trimmed(text), expected);
}

// Only strings are handled, so no application object is created.
QTEST_APPLESS_MAIN(TestTextRules)
#include "tst_textrules.moc"
