// The passkeys table with 1,000 rows, driven as a user would: columns that fit, sorting by a
// heading, the filter line, "Save as CSV…", and deletion of the row chosen in a sorted, filtered
// table. The fake tool lists the device; the fake osascript takes the hand-off.
#include "credentials/passkey_report.h"
#include "support.h"
#include "ui/dialogs.h"
#include "windows/passkeys_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCollator>
#include <QCryptographicHash>
#include <QLabel>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolTip>
#include <QTreeWidget>
#include <QtTest>

using namespace Qt::StringLiterals;
using Rows = QList<QStringList>;

namespace {

const QString secret_pin = u"pin-SECRET-4711"_s;
constexpr int row_count = 1000;

// Row i: 100 relying parties of 10 passkeys each, listed from rp99 down; user names count up
// against the report's order, so that no column's sort is the report's order.
QString domain_of(int i)
{
    return u"rp%1.example"_s.arg(99 - i / 10);
}
QString id_of(int i)
{
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256).toBase64());
}
QString user_of(int i)
{
    // Row 0 holds a name that needs quoting in CSV, and a letter outside ASCII.
    return i == 0 ? u"Zoë \"Z\", Jr."_s : u"user"_s + QString::number(row_count - i).rightJustified(4, u'0');
}

Rows report_rows()
{
    Rows rows;
    for (int i = 0; i < row_count; ++i)
        rows << QStringList{domain_of(i), id_of(i), user_of(i)};
    return rows;
}

QList<credentials::PasskeyRow> window_rows()
{
    QList<credentials::PasskeyRow> rows;
    for (int i = 0; i < row_count; ++i)
        rows.append({domain_of(i), id_of(i), user_of(i)});
    return rows;
}

// The rows as the table shows them, top to bottom.
Rows shown(QTreeWidget* table)
{
    Rows rows;
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = table->topLevelItem(i);
        if (!item->isHidden())
            rows << QStringList{item->text(0), item->text(1), item->text(2)};
    }
    return rows;
}

void click_heading(QTreeWidget* table, int column)
{
    QHeaderView* header = table->header();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// The first shown row whose cells hold text, clicked.
QString click_first_shown(QTreeWidget* table)
{
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = table->topLevelItem(i);
        if (item->isHidden())
            continue;
        table->scrollToItem(item);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(item).center());
        return item->text(1);
    }
    return {};
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TstPasskeysTable : public QObject {
    Q_OBJECT
    fixture::MainWindowTest harness{{secret_pin}};
    // The fixture's parts, under the names the tests use.
    dialogs::Recorder& recorder = harness.recorder;
    fixture::FakeTool*& fake = harness.fake;
    fixture::FakeOsascript*& osascript = harness.osascript;
    QWidget*& root = harness.root;
    QPointer<QWidget> window;
    QTreeWidget* table = nullptr;
    QLineEdit* filter = nullptr;

    QStringList boxes() const
    {
        QStringList texts;
        for (const dialogs::Shown& box : recorder.shown)
            texts << box.title + u'|' + box.text;
        return texts;
    }
    void type_filter(const QString& text)
    {
        QTest::keySequence(window, QKeySequence::Find);
        QVERIFY(filter->isVisible());
        QVERIFY(filter->hasFocus());
        QTest::keyClicks(filter, text);
    }

private slots:
    void initTestCase() { fixture::use_fake_osascript(); }
    void init()
    {
        harness.start();
        harness.open("/dev/hidraw1: vendor=0x1050, product=0x0407 (Yubico YubiKey)\n");
        fixture::hold_pin(secret_pin);
        window = windows::show_output_in_new_window(window_rows(),
                                                    {u"1"_s, u"/dev/hidraw1"_s, u"Device [1] : Yubico YubiKey"_s});
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QApplication::setActiveWindow(window);
        table = window->findChild<QTreeWidget*>();
        filter = window->findChild<QLineEdit*>(u"passkeys_filter"_s);
        QVERIFY(table && filter);
    }
    void cleanup() { harness.finish(); }

    void columns_fit_the_default_width()
    {
        QTRY_COMPARE(window->size(), fixture::fitted({800, 650}, window));
        QHeaderView* header = table->header();
        const int width = table->viewport()->width();
        // Every column starts and ends inside the table; User reaches its right edge.
        for (int column = 0; column < 3; ++column) {
            QVERIFY2(header->sectionViewportPosition(column) + header->sectionSize(column) <= width,
                     qPrintable(u"column %1"_s.arg(column)));
        }
        QCOMPARE(header->sectionViewportPosition(2) + header->sectionSize(2), width);
        QVERIFY(header->sectionSize(0) > table->fontMetrics().horizontalAdvance(domain_of(0)));
        QVERIFY(header->sectionSize(2) > header->sectionSize(0));
        // The credential IDs do not fit their column: the cell is elided in the middle, and its
        // tooltip shows the whole ID.
        QTreeWidgetItem* first = table->topLevelItem(0);
        QVERIFY(table->fontMetrics().horizontalAdvance(id_of(0)) > header->sectionSize(1));
        QCOMPARE(table->textElideMode(), Qt::ElideMiddle);
        const QPoint cell = table->visualItemRect(first).topLeft() + QPoint(header->sectionViewportPosition(1) + 20, 5);
        QHelpEvent help(QEvent::ToolTip, cell, table->viewport()->mapToGlobal(cell));
        QCoreApplication::sendEvent(table->viewport(), &help);
        QTRY_COMPARE(QToolTip::text(), id_of(0));
        QToolTip::hideText();
    }

    // Qt measures a column's first 1,000 rows; a longer domain after them gets the width it gets
    // when it comes alone.
    void domain_column_fits_a_long_domain_after_the_first_thousand_rows()
    {
        const QList<credentials::PasskeyRow> late{{u"login.a-longer-relying-party.example"_s, u"ID"_s, u"late"_s}};
        auto domain_width = [](const QList<credentials::PasskeyRow>& rows) {
            QPointer<QWidget> shown = windows::show_output_in_new_window(
                rows, {u"1"_s, u"/dev/hidraw1"_s, u"Device [1] : Yubico YubiKey"_s});
            const int width = shown->findChild<QTreeWidget*>()->columnWidth(0);
            shown->close();
            return width;
        };
        const int alone = domain_width(late);
        QVERIFY(alone > table->columnWidth(0));
        QCOMPARE(domain_width(window_rows() + late), alone);
    }

    void rows_keep_the_report_order_until_a_heading_is_clicked_data()
    {
        QTest::addColumn<int>("column");
        QTest::newRow("Domain") << 0;
        QTest::newRow("Credential ID") << 1;
        QTest::newRow("User") << 2;
    }
    void rows_keep_the_report_order_until_a_heading_is_clicked()
    {
        QFETCH(int, column);
        const Rows report = report_rows();
        QCOMPARE(shown(table), report);
        QVERIFY(!table->header()->isSortIndicatorShown() || table->header()->sortIndicatorSection() < 0);

        // Natural, case-blind order: numbers by their value, letters whatever their case.
        QCollator natural{QLocale(QLocale::English)};
        natural.setNumericMode(true);
        natural.setCaseSensitivity(Qt::CaseInsensitive);
        Rows ascending = report;
        std::stable_sort(ascending.begin(), ascending.end(), [&](const QStringList& a, const QStringList& b) {
            return natural.compare(a[column], b[column]) < 0;
        });
        QVERIFY(ascending != report);
        click_heading(table, column);
        QCOMPARE(table->header()->sortIndicatorSection(), column);
        QCOMPARE(shown(table), ascending);
        click_heading(table, column);
        QCOMPARE(table->header()->sortIndicatorOrder(), Qt::DescendingOrder);
        const Rows descending = shown(table);
        for (int i = 1; i < descending.size(); ++i)
            QVERIFY(natural.compare(descending[i - 1][column], descending[i][column]) >= 0);
    }

    // rp2 before rp10, and "Zoë" among the users by its letter, not after every lower-case one.
    void sorting_is_natural_and_case_blind()
    {
        click_heading(table, 0);
        QStringList domains;
        for (const QStringList& row : shown(table))
            if (domains.isEmpty() || domains.last() != row[0])
                domains << row[0];
        QCOMPARE(domains.mid(0, 3), (QStringList{u"rp0.example"_s, u"rp1.example"_s, u"rp2.example"_s}));
        QCOMPARE(domains.indexOf(u"rp10.example"_s), 10);
        click_heading(table, 2);
        QCOMPARE(shown(table).last()[2], user_of(0));
        QCOMPARE(shown(table).first()[2], u"user0001"_s);
    }

    void filter_line_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QList<int>>("rows"); // of the report, in its order
        QList<int> rp42;
        for (int i = 570; i < 580; ++i)
            rp42 << i;
        QTest::newRow("a domain, other letter case") << u"RP42.Ex"_s << rp42;
        QTest::newRow("part of a credential ID") << id_of(123).mid(10, 12) << QList<int>{123};
        QTest::newRow("a user") << u"user0877"_s << QList<int>{123};
        QTest::newRow("a letter outside ASCII, upper case") << u"ZOË"_s << QList<int>{0};
        QTest::newRow("nothing matches") << u"no such passkey"_s << QList<int>{};
    }
    void filter_line()
    {
        QFETCH(QString, typed);
        QFETCH(QList<int>, rows);
        const QRect table_before = table->geometry();
        QVERIFY(!filter->isVisible());

        type_filter(typed);
        Rows expected;
        for (int i : rows)
            expected << report_rows()[i];
        QCOMPARE(filter->text(), typed);
        QCOMPARE(shown(table), expected);
        QVERIFY(table->geometry().top() > filter->geometry().bottom());

        // Escape clears and hides the line; the layout is the one without it, all rows back.
        QTest::keyClick(filter, Qt::Key_Escape);
        QVERIFY(!filter->isVisible());
        QCOMPARE(filter->text(), QString());
        QTRY_COMPARE(table->geometry(), table_before);
        QCOMPARE(shown(table).size(), row_count);
        QVERIFY(window->isVisible());
    }

    // Escape with the filter line shown closes the line, also when the table has the focus; only
    // the next Escape closes the window. The count follows the filter.
    void escape_closes_the_filter_first_and_the_count_follows()
    {
        const QLabel* count = window->findChild<QLabel*>(u"passkeys_count"_s);
        QVERIFY(count);
        QCOMPARE(count->text(), u"1,000 passkeys"_s);
        type_filter(u"rp42."_s);
        QCOMPARE(count->text(), u"1,000 passkeys, 10 shown"_s);
        click_first_shown(table);
        QVERIFY(table->hasFocus());
        QTest::keyClick(table, Qt::Key_Escape);
        QVERIFY(!filter->isVisible());
        QVERIFY(window->isVisible());
        QCOMPARE(count->text(), u"1,000 passkeys"_s);
        QTest::keyClick(table, Qt::Key_Escape);
        QTRY_VERIFY(!window);
    }

    // Ctrl+C and the context menu's "Copy Credential ID" put the selected row's ID on the clipboard.
    void copy_credential_id()
    {
        QApplication::clipboard()->clear();
        const QString chosen = click_first_shown(table);
        QTest::keySequence(table, QKeySequence::Copy);
        QCOMPARE(QApplication::clipboard()->text(), chosen);
        QApplication::clipboard()->clear();
        const QList<QAction*> menu = table->actions();
        const auto item = std::find_if(menu.begin(), menu.end(),
                                       [](QAction* a) { return a->text() == u"Copy Credential ID"_s; });
        QVERIFY(item != menu.end());
        (*item)->trigger();
        QCOMPARE(QApplication::clipboard()->text(), chosen);
    }

    void save_as_csv_writes_the_rows_as_shown_data()
    {
        QTest::addColumn<bool>("from_menu");
        QTest::newRow("Ctrl+S") << false;
        QTest::newRow("context menu") << true;
    }
    void save_as_csv_writes_the_rows_as_shown()
    {
        QFETCH(bool, from_menu);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"passkeys.csv"_s);
        click_heading(table, 2);
        type_filter(u"rp99."_s);
        recorder.answers << path;
        if (from_menu) {
            QTimer::singleShot(0, [] {
                if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
                    for (QAction* action : menu->actions())
                        if (action->text() == u"Save as CSV…"_s)
                            action->trigger();
                if (QWidget* popup = QApplication::activePopupWidget())
                    popup->close();
            });
            const QPoint at = table->viewport()->rect().center();
            QContextMenuEvent menu(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
            QCoreApplication::sendEvent(table->viewport(), &menu);
        } else {
            QTest::keySequence(window, QKeySequence::Save);
        }
        QCOMPARE(boxes(), (QStringList{u"Save as CSV|"_s + QDir::home().filePath(u"passkeys.csv"_s),
                                       u"Save as CSV|10 passkeys saved to "_s + path + u'.'}));

        // rp99 holds rows 0 to 9; sorted by user, case-blind, row 0 ("Zoë …") comes last.
        QByteArray expected = "Domain,Credential ID,User\r\n";
        for (int i = 9; i >= 1; --i)
            expected += "rp99.example," + id_of(i).toLatin1() + "," + user_of(i).toLatin1() + "\r\n";
        expected += "rp99.example," + id_of(0).toLatin1() + ",\"Zo\xc3\xab \"\"Z\"\", Jr.\"\r\n";
        const QByteArray written = read_file(path);
        QCOMPARE(written, expected);
        QVERIFY(!written.contains(secret_pin.toUtf8()));
    }

    void save_as_csv_cancelled_or_failing_data()
    {
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<QStringList>("boxes");
        const QString prompt = u"Save as CSV|"_s + QDir::home().filePath(u"passkeys.csv"_s);
        QTest::newRow("cancelled") << std::optional<QString>() << QStringList{prompt};
        QTest::newRow("folder missing") << std::optional<QString>(u"/nonexistent-folder/p.csv"_s)
                                        << QStringList{prompt, u"Error|The passkeys could not be saved to "
                                                               "/nonexistent-folder/p.csv: "_s};
    }
    void save_as_csv_cancelled_or_failing()
    {
        QFETCH(std::optional<QString>, answer);
        QFETCH(QStringList, boxes);
        recorder.answers << answer;
        QTest::keySequence(window, QKeySequence::Save);
        const QStringList shown_boxes = this->boxes();
        QCOMPARE(shown_boxes.size(), boxes.size());
        for (qsizetype i = 0; i < boxes.size(); ++i)
            QVERIFY2(shown_boxes[i].startsWith(boxes[i]), qPrintable(shown_boxes[i]));
        QVERIFY(window->isVisible());
    }

    // The credential handed to Terminal is the one in the row the user clicked, whatever the
    // sorting and filtering did to the rows' order.
    void delete_acts_on_the_row_chosen_in_a_sorted_filtered_table()
    {
        click_heading(table, 2);
        click_heading(table, 2);
        // rp4, rp14, ... rp94; no credential ID holds a ".".
        type_filter(u"4.EXAMPLE"_s);
        QCOMPARE(shown(table).size(), 100);
        const QString chosen = click_first_shown(table);
        QCOMPARE(chosen, id_of(50)); // rp94.example's first row: user0950, the highest user shown
        fixture::click(fixture::button_in(window, u"delete passkey"_s));
        QVERIFY(osascript->wait_for_calls(1));
        const QString script = osascript->calls().first().at(1);
        QVERIFY2(script.contains(u"'-D' '-i' '%1' '/dev/hidraw1'"_s.arg(chosen)), qPrintable(script));
        QVERIFY(!script.contains(secret_pin));
    }

    // A row that the filter hid is no longer selected: "delete passkey" does nothing.
    void delete_ignores_a_row_the_filter_hid()
    {
        click_first_shown(table);
        QCOMPARE(table->selectedItems().size(), 1);
        type_filter(u"rp5"_s);
        QCOMPARE(table->selectedItems().size(), 0);
        fixture::click(fixture::button_in(window, u"delete passkey"_s));
        QVERIFY(window && window->isVisible());
        QTest::qWait(200);
        QCOMPARE(osascript->calls().size(), 0);
    }
};

QTEST_MAIN(TstPasskeysTable)
#include "tst_passkeys_table.moc"
