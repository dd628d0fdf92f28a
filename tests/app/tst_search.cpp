// The Messages… search on its own thread: whatever comes in between (rows
// read, keystrokes, another column sorted by), the rows shown in the end are
// those a plain filter and a stable sort give for the last search; the text
// of messages is searched as their view decodes it; dates are shown and
// searched in local time.

#include "message_search.h"
#include "messages.h"
#include "support.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <ctime>
#include <random>
#include <tuple>

// Compares the threaded search with simple reference code. The helpers below make random rows,
// compute the rows a plain filter and sort would leave, and read back what the search shows; the
// first test sets the last two against each other at random moments. The others check decoded
// message texts, through the whole dialog, and dates.
class TestSearch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void whatIsShownIsTheLastSearchWhateverCameBetween();
    void theTextIsSearchedAsItIsDecoded();
    void datesInLocalTime();
};

namespace {

ListedMessage row(std::mt19937& random, std::int64_t number)
{
    // Few senders and subjects, so that many rows are equal in a column, and letters outside
    // ASCII, so that ignoring case is tested beyond A to Z.
    static const char* const senders[] = {"Ana", "bob", "Carla Ölund", "dan", "Émile"};
    static const char* const words[] = {"report", "Lunch", "re: report", "Grüße", "invoice"};
    ListedMessage message;
    message.number = number;
    message.offset = number * 100;
    message.size = 50 + random() % 40; // many alike: ties keep the order read
    // About one message in five has no date, which the sort by date must place as well.
    if (random() % 5 != 0)
        message.date = 1'700'000'000 + static_cast<std::int64_t>(random() % 1000) * 3600;
    message.from = senders[random() % 5];
    message.subject = std::string(words[random() % 5]) + " " + std::to_string(random() % 7);
    return message;
}

// What a plain filter and a stable sort show.
std::vector<std::int64_t> expected(const std::vector<ListedMessage>& all, const std::string& text,
                                   int column, Qt::SortOrder order)
{
    std::vector<ListedMessage> kept;
    // Lower case is taken through QString because it knows Unicode: "ö" must find "Ölund", which a
    // byte by byte conversion of UTF-8 would miss.
    const std::string folded = QString::fromStdString(text).toLower().toStdString();
    const auto holds = [&](const std::string& field) {
        return QString::fromStdString(field).toLower().toStdString().find(folded)
            != std::string::npos;
    };
    // Only sender and subject are compared, though the search looks at dates too: none of the
    // texts the test uses can occur in a date. An empty text keeps every row.
    for (const ListedMessage& m : all)
        if (folded.empty() || holds(m.from) || holds(m.subject))
            kept.push_back(m);
    const auto key = [&](const ListedMessage& m) {
        switch (column) {
        case MessageListModel::Date:
            // A message without a date counts as older than any other: first in ascending order,
            // last in descending.
            return QVariant::fromValue(m.date.value_or(INT64_MIN));
        case MessageListModel::From:
            // Names sort by their bytes, not by the rules of a language: "Ana", "Carla Ölund",
            // "bob", "dan", "Émile".
            return QVariant(QByteArray::fromStdString(m.from));
        case MessageListModel::Subject:
            return QVariant(QByteArray::fromStdString(m.subject));
        case MessageListModel::Size:
            return QVariant::fromValue(m.size);
        default:
            return QVariant::fromValue(m.number);
        }
    };
    std::stable_sort(kept.begin(), kept.end(), [&](const ListedMessage& a, const ListedMessage& b) {
        const QPartialOrdering o = QVariant::compare(key(a), key(b));
        // Descending asks for Greater instead of reversing an ascending result, so equal rows keep
        // the order they were read in, in both directions.
        return order == Qt::AscendingOrder ? o == QPartialOrdering::Less
                                           : o == QPartialOrdering::Greater;
    });
    std::vector<std::int64_t> numbers;
    for (const ListedMessage& m : kept)
        numbers.push_back(m.number);
    return numbers;
}

std::vector<std::int64_t> shown(const MessageSearch& search, const MessageListModel& model)
{
    std::vector<std::int64_t> numbers;
    // Goes through sourceRow(), because a row of the search is a position in the filtered and
    // sorted list and not a row of the model.
    for (int r = 0; r < search.rowCount(); ++r)
        numbers.push_back(model.message(search.sourceRow(r)).number);
    return numbers;
}

} // namespace

void TestSearch::initTestCase()
{
    // Fixes the time zone for the whole program, before any test shows a date; otherwise the
    // results would depend on the machine.
    qputenv("TZ", "America/New_York");
    ::tzset();
}

void TestSearch::whatIsShownIsTheLastSearchWhateverCameBetween()
{
    const std::string texts[] = {"", "re", "REPORT 3", "ö", "lunch", "zzz", "a"};
    const int columns[] = {MessageListModel::Number, MessageListModel::Date, MessageListModel::From,
                           MessageListModel::Subject, MessageListModel::Size};
    // Each seed gives the same steps in every run, so a failure can be repeated.
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        MessageListModel model;
        model.appendMailboxes({{{}, {}}});
        MessageSearch search(model);
        // These four mirror what the search has been told: the rows, the text, the column and the
        // order. Each step changes the mirror and the search alike.
        std::vector<ListedMessage> all;
        std::string text;
        int column = MessageListModel::Number;
        Qt::SortOrder order = Qt::AscendingOrder;
        // Steps of each kind in an order of the seed's, some waited for, most
        // not: a search abandoned, rows come during a sort, and so on.
        for (int step = 0; step < 40; ++step) {
            switch (random() % 4) {
            case 0: {
                std::vector<ListedMessage> block;
                // From 0 to 2999 rows, so an empty block is among the cases.
                const int n = static_cast<int>(random() % 3000);
                for (int i = 0; i < n; ++i)
                    block.push_back(row(random, static_cast<std::int64_t>(all.size()) + 1 + i));
                // Copied here before the block is moved into the model, which may leave it empty.
                all.insert(all.end(), block.begin(), block.end());
                model.append(std::move(block));
                break;
            }
            case 1:
                text = texts[random() % std::size(texts)];
                search.setText(QString::fromStdString(text));
                break;
            case 2:
                column = columns[random() % std::size(columns)];
                order = random() % 2 ? Qt::AscendingOrder : Qt::DescendingOrder;
                search.sort(column, order);
                break;
            default:
                // Rows are compared only when the search has settled; in between it may still show
                // an earlier state.
                QVERIFY(QTest::qWaitFor([&] { return !search.searching(); }));
                QCOMPARE(shown(search, model), expected(all, text, column, order));
            }
        }
        // The last step may have started a search, so the end is waited for and compared once
        // more.
        QVERIFY(QTest::qWaitFor([&] { return !search.searching(); }));
        QCOMPARE(shown(search, model), expected(all, text, column, order));
    }
}

void TestSearch::theTextIsSearchedAsItIsDecoded()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // "Kaffeemaschine kaputt" in base64, and in quoted-printable latin-1.
    QByteArray box = support::mailbox(3);
    box += "From Windows 4\r\nSubject: four\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           "S2FmZmVlbWFzY2hpbmUga2FwdXR0Cg==\r\n";
    // "=FC" is "ü" in iso-8859-1, so the word "Mühle" can be found only when both the transfer
    // encoding and the charset are undone.
    box += "From Windows 5\r\nSubject: five\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=iso-8859-1\r\n"
           "Content-Transfer-Encoding: quoted-printable\r\n\r\nDie M=FChle ist kaputt.\r\n";
    const QString path = dir.filePath(QStringLiteral("box.mbx"));
    QVERIFY(support::writeFile(path, box));
    MessagesDialog dialog({.path = path.toStdString()});
    dialog.show();
    // The dialog reads the mailbox while events run; the rows are complete only once filled() is
    // true.
    QTRY_VERIFY(dialog.filled());
    auto* field = dialog.findChild<QLineEdit*>();
    auto* texts = dialog.findChild<QCheckBox*>();
    auto* status = dialog.findChild<QLabel*>(QStringLiteral("statusLabel"));
    QVERIFY(field && texts && status);
    const auto shownNumbers = [&] {
        QStringList numbers;
        for (int r = 0; r < dialog.search().rowCount(); ++r)
            numbers << dialog.search().index(r, MessageListModel::Number).data().toString();
        return numbers.join(QLatin1Char(' '));
    };
    const auto settled
        = [&] { return QTest::qWaitFor([&] { return !dialog.search().searching(); }); };

    field->setText(QStringLiteral("kaputt"));
    QVERIFY(settled());
    // Without the box ticked only the list's own fields are searched, and "kaputt" stands in none
    // of them.
    QCOMPARE(shownNumbers(), QString());
    texts->setChecked(true);
    QVERIFY(settled());
    QCOMPARE(shownNumbers(), QStringLiteral("4 5"));
    // Upper case against "Mühle" in the message: case is ignored in decoded texts as in the
    // headers.
    field->setText(QStringLiteral("MÜHLE"));
    QVERIFY(settled());
    QCOMPARE(shownNumbers(), QStringLiteral("5"));
    QCOMPARE(status->text(), QStringLiteral("5 messages; 1 shown."));
    // The headers still count; the bodies of 1 to 3 hold "of message".
    field->setText(QStringLiteral("of message 2"));
    QVERIFY(settled());
    QCOMPARE(shownNumbers(), QStringLiteral("2"));
    texts->setChecked(false);
    QVERIFY(settled());
    // With the box cleared again the same words find nothing, so the match above came from the
    // body.
    QCOMPARE(shownNumbers(), QString());

    // Sorted otherwise, the texts are still read in the mailbox's order.
    dialog.table()->sortByColumn(MessageListModel::Subject, Qt::DescendingOrder);
    texts->setChecked(true);
    field->setText(QStringLiteral("kaputt"));
    QVERIFY(settled());
    QCOMPARE(shownNumbers(), QStringLiteral("4 5")); // "four" before "five", descending

    // A compressed mailbox's texts are read on from one message to the next,
    // in any order the list is sorted in.
    const QString gz = dir.filePath(QStringLiteral("box.mbx.gz"));
    QProcess gzip;
    // With -c gzip writes to its standard output and leaves the plain mailbox in place; the output
    // is redirected to the file before the process starts.
    gzip.setStandardOutputFile(gz);
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c"), path});
    QVERIFY(gzip.waitForFinished(60000) && gzip.exitCode() == 0);
    MessagesDialog compressed(
        {.path = gz.toStdString(), .decoding = {.memory_limit = sifterly::default_memory_limit()}});
    QTRY_VERIFY(compressed.filled());
    compressed.findChild<QCheckBox*>()->setChecked(true);
    const auto compressedNumbers = [&] {
        QStringList numbers;
        for (int r = 0; r < compressed.search().rowCount(); ++r)
            numbers << compressed.search().index(r, MessageListModel::Number).data().toString();
        return numbers.join(QLatin1Char(' '));
    };
    // The expected numbers are in the order shown. By subject ascending, "five" comes before
    // "four", hence "5 4".
    for (const auto& [column, order, found] :
         {std::tuple(MessageListModel::Number, Qt::AscendingOrder, "4 5"),
          std::tuple(MessageListModel::Number, Qt::DescendingOrder, "5 4"),
          std::tuple(MessageListModel::Subject, Qt::AscendingOrder, "5 4")}) {
        compressed.table()->sortByColumn(column, order);
        // Emptied first because setting a text that is already there emits no change; this way
        // each order gets a search of its own.
        compressed.findChild<QLineEdit*>()->setText(QString());
        compressed.findChild<QLineEdit*>()->setText(QStringLiteral("kaputt"));
        QTRY_VERIFY(!compressed.search().searching());
        QCOMPARE(compressedNumbers(), QString::fromLatin1(found));
        QCOMPARE(compressed.findChild<QLabel*>(QStringLiteral("statusLabel"))->text(),
                 QStringLiteral("5 messages; 2 shown."));
    }
}

void TestSearch::datesInLocalTime()
{
    MessageListModel model;
    model.appendMailboxes({{{}, {}}});
    // 2025-03-04 02:30 UTC is the evening before in New York.
    model.append({{.number = 1, .date = 1741055400, .from = "a", .subject = "s"},
                  {.number = 2, .date = 1741141800, .from = "b", .subject = "t"}});
    QCOMPARE(model.index(0, MessageListModel::Date).data().toString(),
             QStringLiteral("2025-03-03 21:30"));
    // The tooltip gives the same moment in UTC, with the "Z" that says so.
    QCOMPARE(model.index(0, MessageListModel::Date).data(Qt::ToolTipRole).toString(),
             QStringLiteral("2025-03-04T02:30:00Z"));
    MessageSearch search(model);
    // The local dates are 3 and 4 March, the UTC ones 4 and 5 March. One row for "2025-03-03"
    // therefore shows that the search uses the date as displayed; by UTC there would be none.
    search.setText(QStringLiteral("2025-03-03"));
    QVERIFY(QTest::qWaitFor([&] { return !search.searching(); }));
    QCOMPARE(search.rowCount(), 1);
    QCOMPARE(search.index(0, MessageListModel::Number).data().toInt(), 1);
}

QTEST_MAIN(TestSearch)
#include "tst_search.moc"
