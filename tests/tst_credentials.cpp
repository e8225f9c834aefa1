// Passkeys (discovery, the report, the passkeys window) and the Fingerprints window, driven through
// the real widgets with the fake tool and the fake osascript.
#include "credentials/passkey_report.h"
#include "support.h"
#include "ui/dialogs.h"
#include "ui/state.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QtTest>

using namespace Qt::StringLiterals;
using Calls = QList<QStringList>;
using Rows = QList<QStringList>;
using dialogs::Kind;
using fixture::button_in;

namespace {

// Drives passkey discovery, the passkey report and the Fingerprints window, and checks each
// outcome three ways: the argument lists the FakeTool recorded, the boxes the dialogs::Recorder
// caught, and widget geometry or contents. Each test calls open() to show the main window with a
// chosen device label and PIN, scripts FakeTool answers, then clicks real buttons. init builds a
// fresh FakeTool and FakeOsascript for every test. cleanup closes the main window, flushes
// deferred deletes and fails the test if the PIN reached any box. Tests that must see what a
// Terminal hand-off runs call run_handoffs() first, so the hand-off's shell text reaches the
// FakeTool as ordinary tool calls.
const QString secret_pin = u"pin-SECRET-4711"_s;
const QString pin_shown = u"<PIN>"_s;  // what comparisons print in its place
// discover() finds a new window only by this exact title, so a changed title makes every passkey
// test get nullptr.
const QString passkeys_title = u"Resident Keys / Passkeys"_s;
// The "-L" answer that open() installs; the expected calls show label number [1] resolving to
// /dev/hidraw1 and [2] to /dev/hidraw2, in listing order.
const QByteArray two_devices =
    "/dev/hidraw1: vendor=0x1050, product=0x0407 (Yubico YubiKey)\n"
    "/dev/hidraw2: vendor=0x096e, product=0x0866 (Feitian BioPass)\n";
// Any test opened with this label expects /dev/hidraw1 as the last argument of its tool calls.
const QString first_label = u"Device [1] : Yubico YubiKey"_s;
const QString second_label = u"Device [2] : Feitian BioPass"_s;

// Only visible top-level widgets count, so a window that was closed drops out at once, before its
// deferred delete has run.
QList<QWidget*> windows_titled(const QString& title)
{
    QList<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title)
            found << w;
    return found;
}

// Lets windows closed with WA_DeleteOnClose go.
void flush_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Reads columns 0 to 2 of each top-level item (domain, credential ID, user in the passkeys table);
// child items are never visited.
Rows table_rows(QTreeWidget* table)
{
    Rows rows;
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = table->topLevelItem(i);
        rows << QStringList{item->text(0), item->text(1), item->text(2)};
    }
    return rows;
}

QStringList list_entries(QListWidget* list)
{
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries << list->item(i)->text();
    return entries;
}

// QVERIFY inside this helper only returns from the helper, so a null button fails the test while
// the caller goes on. The button is enabled first, so a test can click one the UI keeps disabled.
void click(QWidget* button)
{
    QVERIFY(button);
    button->setEnabled(true);
    QTest::mouseClick(button, Qt::LeftButton);
}

// Clicks the centre of the row's visual rect inside the viewport, so the row must already be laid
// out; callers wait for the window to be exposed first.
void click_row(QTreeWidget* table, int row, Qt::KeyboardModifiers modifiers = {})
{
    const QRect rect = table->visualItemRect(table->topLevelItem(row));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, modifiers, rect.center());
}

// A text fit for failure output: the PIN never shows there.
QString safe(QString text) { return text.replace(secret_pin, pin_shown); }

// Each box becomes "title|text" with the PIN masked, which is the form the data tables use for
// their expected boxes.
QStringList boxes(const dialogs::Recorder& recorder)
{
    QStringList shown;
    for (const dialogs::Shown& box : recorder.shown)
        shown << safe(box.title + u'|' + box.text);
    return shown;
}

} // namespace

// Test slots paired with their *_data tables. The private helpers share the recorder, the
// FakeTool, the FakeOsascript and the main window that a test opened.
class TstCredentials : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void report_round_trip_data();
    void report_round_trip();
    void parse_report_data();
    void parse_report();

    void credential_lines_to_cells_data();
    void credential_lines_to_cells();
    void key_without_passkeys();
    void silent_relying_party();
    void second_listing_fails();
    void discovery_failures_data();
    void discovery_failures();
    void discovery_guards_data();
    void discovery_guards();
    void passkeys_window_layout();
    void delete_passkey_selection_data();
    void delete_passkey_selection();
    void delete_passkey_after_renumbering();
    void delete_passkey_shell_metacharacters();

    void fingerprint_listing_data();
    void fingerprint_listing();
    void fingerprints_guards_data();
    void fingerprints_guards();
    void fingerprints_window_layout();
    void template_id_data();
    void template_id();
    void rename_reaches_tool_as_one_argument();
    void rename_without_name_starts_nothing();
    void add_is_announced();
    void handoff_that_cannot_start_data();
    void handoff_that_cannot_start();
    void two_windows_use_newer_list();
    void newer_window_closed_data();
    void newer_window_closed();
    void refresh_reloads_with_current_pin();
    void refresh_after_main_refresh_runs_nothing();

private:
    // Catches every box the dialogs module shows and hands out the queued answers to prompts; init
    // clears it, and some tests clear it again mid-test before counting boxes.
    dialogs::Recorder recorder;
    // Answers are keyed by the leading arguments joined with '_', with spaces also turned into
    // '_', as the key for "b.example = x" shows; --pin-stdin and the device path are not part of a
    // key.
    fixture::FakeTool* fake = nullptr;
    fixture::FakeOsascript* osascript = nullptr;
    // Makes expect_no_earlier_handoff wait for the extra tool call that a running "Add" hand-off
    // makes.
    bool running_handoffs = false;
    // cleanup closes this window unless the test already closed it itself and set the pointer back
    // to null.
    QWidget* root = nullptr;

    // The "-L" answer must be in place before the main window opens, because opening it lists the
    // devices. The calls are then cleared, so a test sees only its own calls. Passing std::nullopt
    // as the PIN means no PIN has been given.
    void open(const QString& label = first_label, const std::optional<QString>& pin = secret_pin)
    {
        fake->answer(u"-L"_s, two_devices);
        root = fixture::open_main_window(&recorder);
        fake->clear_calls();
        ui::state().device_combobox->setEditText(label);
        ui::state().PIN = pin;
    }
    // The osascript stand-in runs the shell text, so the fake tool logs the arguments it got.
    void run_handoffs()
    {
        // Replaces the instance made in init; cleanup deletes whichever one is current.
        delete osascript;
        osascript = new fixture::FakeOsascript(/*run_shell_text=*/true);
        running_handoffs = true;
    }
    // Nothing went to Terminal so far: the hand-off of "Add", started last, is the first one logged.
    void expect_no_earlier_handoff(QWidget* fingerprints_window)
    {
        // Counted before the click, so the wait below expects exactly one tool call more than now.
        const qsizetype calls = fake->calls().size();
        click(button_in(fingerprints_window, u"Add"_s));
        QVERIFY(osascript->wait_for_calls(1));
        QCOMPARE(osascript->calls().size(), 1);
        // Only Add's script carries "Launching..." (see add_is_announced), so a single call that
        // contains it proves nothing reached osascript before the click.
        QVERIFY(osascript->calls().first().at(1).contains(u"Launching..."_s));
        // A running hand-off reaches the tool late; let it land before the test counts tool calls.
        if (running_handoffs)
            QVERIFY(wait_for_tool_calls(calls + 1));
    }
    Calls tool_calls() const { return fixture::masked(fake->calls(), secret_pin); }
    bool wait_for_tool_calls(int n)
    {
        // Polls the event loop for up to 10 s and returns false on timeout, so a hand-off that
        // never reaches the tool fails the QVERIFY around it.
        return QTest::qWaitFor([&] { return tool_calls().size() >= n; }, 10000);
    }
    QWidget* discover()
    {
        // The snapshot keeps a window left open by an earlier discover() from being returned;
        // nullptr means the click opened no window.
        const QList<QWidget*> before = windows_titled(passkeys_title);
        click(ui::state().passkeys_button);
        for (QWidget* w : windows_titled(passkeys_title))
            if (!before.contains(w))
                return w;
        return nullptr;
    }
    QWidget* open_fingerprints()
    {
        // Same snapshot rule as discover(); nullptr means the Fingerprints button opened no new
        // window.
        const QList<QWidget*> before = windows_titled(u"Fingerprints"_s);
        click(ui::state().fingerprints_button);
        for (QWidget* w : windows_titled(u"Fingerprints"_s))
            if (!before.contains(w))
                return w;
        return nullptr;
    }
};

void TstCredentials::initTestCase()
{
    fixture::use_fake_osascript();
    // The keep-open form ends by starting $SHELL; here that ends at once.
    qputenv("SHELL", "/bin/true");
}

void TstCredentials::init()
{
    // A fresh Recorder drops boxes and any unused answers left over from the previous test.
    recorder = {};
    fake = new fixture::FakeTool;
    osascript = new fixture::FakeOsascript;
    running_handoffs = false;
}

void TstCredentials::cleanup()
{
    if (root)
        fixture::close_main_window(root);
    root = nullptr;
    // Windows closed with WA_DeleteOnClose are destroyed here, so the next test's windows_titled
    // and ui::state().listbox never see them.
    flush_deletes();
    // Checks title and text of every box the test left in the recorder, including boxes a test
    // expected to see.
    for (const dialogs::Shown& box : recorder.shown)
        QVERIFY2(!box.text.contains(secret_pin) && !box.title.contains(secret_pin), "the PIN appeared in a box");
    delete fake;
    delete osascript;
}

// ---- the passkey report, built and read back ----

void TstCredentials::report_round_trip_data()
{
    // rp_ids[i] pairs with listings[i]; each pair becomes one block of the report.
    QTest::addColumn<QStringList>("rp_ids");
    QTest::addColumn<QStringList>("listings");
    QTest::addColumn<QString>("report");
    QTest::addColumn<Rows>("rows");
    // No relying parties: an empty report and no rows.
    QTest::newRow("none") << QStringList() << QStringList() << QString() << Rows();
    QTest::newRow("one credential")
        << QStringList{u"a.example"_s} << QStringList{u"00: ID1 alice"_s}
        << u"Domain: a.example\nCredential ID: ID1, User: alice "_s << Rows{{u"a.example"_s, u"ID1"_s, u"alice"_s}};
    // ID1's "(null)" user gives "User:  " (label, empty user, trailing space) and an empty user
    // cell; b.example's empty listing still writes a Domain block, but that block yields no row.
    QTest::newRow("empty block between")
        << QStringList{u"a.example"_s, u"b.example"_s, u"c.example"_s}
        << QStringList{u"00: ID1 (null)"_s, QString(), u"00: ID3 u\n01: ID4 v"_s}
        << u"Domain: a.example\nCredential ID: ID1, User:  \n\nDomain: b.example\n\n\n"
           "Domain: c.example\nCredential ID: ID3, User: u \nCredential ID: ID4, User: v "_s
        << Rows{{u"a.example"_s, u"ID1"_s, QString()}, {u"c.example"_s, u"ID3"_s, u"u"_s}, {u"c.example"_s, u"ID4"_s, u"v"_s}};
    // The identifier is written exactly as given, outer spaces included; only reading it back
    // trims it.
    QTest::newRow("identifier kept untrimmed, trimmed on reading")
        << QStringList{u" spaced.example "_s} << QStringList{u"00: ID1 alice"_s}
        << u"Domain:  spaced.example \nCredential ID: ID1, User: alice "_s
        << Rows{{u"spaced.example"_s, u"ID1"_s, u"alice"_s}};
}

void TstCredentials::report_round_trip()
{
    QFETCH(QStringList, rp_ids);
    QFETCH(QStringList, listings);
    QFETCH(QString, report);
    QFETCH(Rows, rows);
    QStringList blocks;
    // Builds each block from credential_lines of its listing, joins the blocks, then parses the
    // joined text, so the test checks building and reading together.
    for (qsizetype i = 0; i < rp_ids.size(); ++i)
        blocks << credentials::passkey_block(rp_ids.at(i), credentials::credential_lines(listings.at(i)));
    QCOMPARE(credentials::passkey_report(blocks), report);
    Rows parsed;
    for (const credentials::PasskeyRow& row : credentials::parse_passkey_report(report))
        parsed << QStringList{row.domain, row.credential_id, row.user};
    QCOMPARE(parsed, rows);
}

void TstCredentials::parse_report_data()
{
    QTest::addColumn<QString>("report");
    QTest::addColumn<Rows>("rows");
    // With an empty ID nothing is cut from the user, who keeps its inner space.
    QTest::newRow("empty credential ID") << u"Domain: d\nCredential ID: , User: bob x"_s << Rows{{u"d"_s, QString(), u"bob x"_s}};
    // Every non-overlapping "ab" is cut in a single left-to-right pass: "xaabby ab" becomes "xaby
    // " and then "xaby"; no second pass runs, which would leave "xy".
    QTest::newRow("ID cut from user once, left to right")
        << u"Domain: d\nCredential ID: ab, User: xaabby ab"_s << Rows{{u"d"_s, u"ab"_s, u"xaby"_s}};
    QTest::newRow("ID ends at a second label") << u"Credential ID: ab Credential ID: cd, User: u"_s
                                               << Rows{{QString(), u"ab"_s, u"u"_s}};
    QTest::newRow("user ends at a second label") << u"Credential ID: ab, User: u User: v"_s
                                                 << Rows{{QString(), u"ab"_s, u"u"_s}};
    QTest::newRow("domain ends at a second label") << u"Domain: d1 Domain: d2\nCredential ID: a, User: u"_s
                                                   << Rows{{u"d1"_s, u"a"_s, u"u"_s}};
    // A credential line needs both labels on the same line, and a Domain label preceded by a space
    // is skipped, so this report yields no rows.
    QTest::newRow("other lines skipped") << u"junk\nCredential ID: a\nUser: u\n Domain: x"_s << Rows();
    // U+2028 and vertical tab end lines just as "\n" does. The literal is split after \x0b so that
    // the hex escape does not swallow the 'C' that follows.
    QTest::newRow("line boundaries") << u"Domain: d\u2028Credential ID: a, User: u\x0b" "Credential ID: b, User: v"_s
                                     << Rows{{u"d"_s, u"a"_s, u"u"_s}, {u"d"_s, u"b"_s, u"v"_s}};
}

void TstCredentials::parse_report()
{
    QFETCH(QString, report);
    QFETCH(Rows, rows);
    Rows parsed;
    for (const credentials::PasskeyRow& row : credentials::parse_passkey_report(report))
        parsed << QStringList{row.domain, row.credential_id, row.user};
    QCOMPARE(parsed, rows);
}

// ---- passkey discovery and the passkeys window ----

void TstCredentials::credential_lines_to_cells_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<Rows>("rows");  // credential ID and user cells
    // Word counts include the leading "00:". In these cases the user cell takes word 3 alone,
    // words 3 and 4, or words 3 to 6, and drops any further words, as the rows show.
    QTest::newRow("3 words") << QByteArray("00: Y3JlZA== alice\n") << Rows{{u"Y3JlZA=="_s, u"alice"_s}};
    // A lone "(null)" user gives an empty cell; once more words follow it is kept as text.
    QTest::newRow("3 words, (null)") << QByteArray("00: ID (null)\n") << Rows{{u"ID"_s, QString()}};
    QTest::newRow("4 words, (null) kept") << QByteArray("00: ID (null) x\n") << Rows{{u"ID"_s, u"(null) x"_s}};
    QTest::newRow("4 words") << QByteArray("00: ID Alice Smith\n") << Rows{{u"ID"_s, u"Alice Smith"_s}};
    QTest::newRow("5 words, fifth shown nowhere") << QByteArray("00: ID Alice Smith fifth\n")
                                                  << Rows{{u"ID"_s, u"Alice Smith"_s}};
    QTest::newRow("6 words") << QByteArray("00: ID Alice Smith a@x.org home\n")
                             << Rows{{u"ID"_s, u"Alice Smith a@x.org home"_s}};
    QTest::newRow("7 words, seventh dropped") << QByteArray("00: ID a b c d e\n") << Rows{{u"ID"_s, u"a b c d"_s}};
    // An address with '@' in word 3 still ends up in the user cell here.
    QTest::newRow("@ moves to email") << QByteArray("00: ID bob@x.org\n") << Rows{{u"ID"_s, u"bob@x.org"_s}};
    QTest::newRow("@ in user drops words 5 and 6") << QByteArray("00: ID bob@x.org Bob e1 e2\n")
                                                   << Rows{{u"ID"_s, u"bob@x.org Bob"_s}};
    QTest::newRow("2 words skipped") << QByteArray("00: ID\n") << Rows();
    // Every copy of the ID inside the user is cut: "xABy-AB" leaves "xy-".
    QTest::newRow("user repeats the ID") << QByteArray("00: AB xABy-AB\n") << Rows{{u"AB"_s, u"xy-"_s}};
    // Runs of spaces and tabs collapse to one space, and the trailing "\r" and blanks go.
    QTest::newRow("runs of white space") << QByteArray("  00:\tID   alice\t\tsmith  \r\n")
                                         << Rows{{u"ID"_s, u"alice smith"_s}};
    // Blank lines are skipped and the remaining rows keep their listing order.
    QTest::newRow("blank lines, order kept") << QByteArray("\n   \n00: A u1\n\n01: B u2\n")
                                             << Rows{{u"A"_s, u"u1"_s}, {u"B"_s, u"u2"_s}};
}

// One relying party is answered. Each row's domain cell holds the text after " = " in the -r line,
// and the -k listing is keyed by that text.
void TstCredentials::credential_lines_to_cells()
{
    QFETCH(QByteArray, listing);
    QFETCH(Rows, rows);
    open();
    fake->answer(u"-L_-r"_s, "00: 3f2a = example.com\n");
    fake->answer(u"-L_-k_example.com"_s, listing);
    QWidget* window = discover();
    QVERIFY(window);
    Rows cells;
    for (const QStringList& row : table_rows(window->findChild<QTreeWidget*>()))
        cells << QStringList{row.at(1), row.at(2)};
    QCOMPARE(cells, rows);
    for (const QStringList& row : table_rows(window->findChild<QTreeWidget*>()))
        QCOMPARE(row.at(0), u"example.com"_s);
    QVERIFY(recorder.shown.isEmpty());
}

void TstCredentials::key_without_passkeys()
{
    open();
    // Lines with no text after " = " give no relying party, so only the -r call runs and the table
    // stays empty.
    fake->answer(u"-L_-r"_s, "no relying parties\nx =\n");
    QWidget* window = discover();
    QVERIFY(window);
    QCOMPARE(window->findChild<QTreeWidget*>()->topLevelItemCount(), 0);
    QCOMPARE(tool_calls(), (Calls{{u"-L"_s, u"-r"_s, u"--pin-stdin"_s, u"/dev/hidraw1"_s}}));
    // "delete passkey" on the empty table does nothing.
    click(button_in(window, u"delete passkey"_s));
    QVERIFY(window->isVisible());
    QVERIFY(recorder.shown.isEmpty());
}

void TstCredentials::silent_relying_party()
{
    open(second_label);
    // Everything after the first " = " is the identifier, so "b.example = x" stays whole in the -k
    // call and in the domain cell. a.example's empty listing costs a call but adds no row.
    fake->answer(u"-L_-r"_s, "00: aa = a.example\n01: bb = b.example = x\n");
    fake->answer(u"-L_-k_a.example"_s, "");
    fake->answer(u"-L_-k_b.example___x"_s, "00: ID2 bob\n");
    QWidget* window = discover();
    QVERIFY(window);
    QCOMPARE(table_rows(window->findChild<QTreeWidget*>()), (Rows{{u"b.example = x"_s, u"ID2"_s, u"bob"_s}}));
    const QString device = u"/dev/hidraw2"_s;
    // Every call passes the PIN through --pin-stdin, never as an argument, and puts the device
    // path last.
    QCOMPARE(tool_calls(), (Calls{{u"-L"_s, u"-r"_s, u"--pin-stdin"_s, device},
                                   {u"-L"_s, u"-k"_s, u"a.example"_s, u"--pin-stdin"_s, device},
                                   {u"-L"_s, u"-k"_s, u"b.example = x"_s, u"--pin-stdin"_s, device}}));
    // Each discovery opens one more window.
    QVERIFY(discover());
    QCOMPARE(windows_titled(passkeys_title).size(), 2);
}

void TstCredentials::second_listing_fails()
{
    open();
    fake->answer(u"-L_-r"_s, "00: aa = a.example\n01: bb = b.example\n02: cc = c.example\n");
    fake->answer(u"-L_-k_a.example"_s, "00: ID1 alice\n");
    // The third argument is the second stream, which the box shows after "Output:". The b.example
    // call exits with status 3, so discovery stops: c.example is never listed, three calls in all,
    // and no window opens.
    fake->answer(u"-L_-k_b.example"_s, "partial\n", "FIDO_ERR_PIN_INVALID\n", 3);
    QVERIFY(!discover());
    QCOMPARE(tool_calls().size(), 3);
    QCOMPARE(recorder.shown.size(), 1);
    const dialogs::Shown box = recorder.shown.first();
    QCOMPARE(box.kind, Kind::Error);
    QCOMPARE(box.title, u"Error"_s);
    QVERIFY2(box.text.startsWith(u"Command execution failed: "_s), qPrintable(safe(box.text)));
    QVERIFY2(box.text.contains(u"-L -k b.example --pin-stdin "_s), qPrintable(safe(box.text)));
    QVERIFY2(box.text.contains(u"status 3"_s), qPrintable(safe(box.text)));
    // The box ends with "\nOutput: " followed by that stream's text, not the "partial" text of the
    // first stream.
    QVERIFY2(box.text.endsWith(u"\nOutput: FIDO_ERR_PIN_INVALID\n"_s), qPrintable(safe(box.text)));
}

void TstCredentials::discovery_failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("output");  // what follows "Output: "
    QTest::newRow("tool missing") << u"missing"_s << u"(none: the tool could not be started)"_s;
    QTest::newRow("not UTF-8") << u"utf8"_s << u"(not shown: it was not valid UTF-8 text)"_s;
    QTest::newRow("tool repeats the PIN") << u"echo"_s << u"(not shown: it repeats the PIN)"_s;
}

void TstCredentials::discovery_failures()
{
    QFETCH(QString, kind);
    QFETCH(QString, output);
    open();
    // A path that cannot be started gives the "(none...)" output wording.
    if (kind == u"missing"_s)
        ui::state().FIDO2_TOKEN_CMD = u"/nonexistent/fido2-korvex"_s;
    else if (kind == u"utf8"_s)
        fake->answer(u"-L_-r"_s, "00: aa = \xff\n");
    else
        fake->answer(u"-L_-r"_s, "", (u"bad PIN "_s + secret_pin + u'\n').toUtf8(), 1);
    QVERIFY(!discover());
    QCOMPARE(recorder.shown.size(), 1);
    QVERIFY(recorder.shown.first().text.startsWith(u"Command execution failed: "_s));
    QVERIFY2(recorder.shown.first().text.endsWith(u"\nOutput: "_s + output), qPrintable(safe(recorder.shown.first().text)));
}

void TstCredentials::discovery_guards_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("pin");
    QTest::addColumn<QStringList>("shown");
    // A label with no digit gets a "Device Selected" box; a number beyond the two listed devices
    // gets "Invalid device selection"; a missing PIN gets no box at all.
    QTest::newRow("no device number") << u"No devices found."_s << true
                                      << QStringList{u"Device Selected|No digit found in the selected device"_s};
    QTest::newRow("no device string") << u"Device [7] : gone"_s << true << QStringList{u"Error|Invalid device selection"_s};
    QTest::newRow("no PIN") << first_label << false << QStringList();
}

void TstCredentials::discovery_guards()
{
    QFETCH(QString, label);
    QFETCH(bool, pin);
    QFETCH(QStringList, shown);
    open(label, pin ? std::optional<QString>(secret_pin) : std::nullopt);
    // None of the guard cases opens a window or runs the tool.
    QVERIFY(!discover());
    QCOMPARE(boxes(recorder), shown);
    QCOMPARE(tool_calls(), Calls());
}

void TstCredentials::passkeys_window_layout()
{
    open();
    QByteArray listing;
    // A hundred rows of long users make both scroll ranges non-zero, so the outer bars have
    // something to follow.
    for (int i = 0; i < 100; ++i)
        listing += "00: ID" + QByteArray::number(i) + " user" + QByteArray::number(i) + " " + QByteArray(200, 'w') + "\n";
    fake->answer(u"-L_-r"_s, "00: aa = example.com\n");
    fake->answer(u"-L_-k_example.com"_s, listing);
    QPointer<QWidget> window = discover();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The window is 800 by 650; the table's right edge at 789 leaves the same 10 px margin as its
    // top-left corner (800 - 10 - 1).
    QCOMPARE(window->size(), QSize(800, 650));
    QCOMPARE(window->parentWidget(), root);
    QVERIFY(!window->isModal());
    auto* table = window->findChild<QTreeWidget*>();
    QCOMPARE(table->headerItem()->text(0), u"Domain"_s);
    QCOMPARE(table->headerItem()->text(1), u"Credential ID"_s);
    QCOMPARE(table->headerItem()->text(2), u"User"_s);
    QVERIFY(!table->rootIsDecorated());
    QCOMPARE(table->selectionMode(), QAbstractItemView::ExtendedSelection);

    // Table 10 px in; under it the strip: vertical bar at the right edge as tall as the strip,
    // the button centred left of it with 10 px above and below, the horizontal bar along the bottom.
    auto* vertical = window->findChild<QScrollBar*>(u"passkeys_vertical_bar"_s);
    auto* horizontal = window->findChild<QScrollBar*>(u"passkeys_horizontal_bar"_s);
    QPushButton* button = button_in(window, u"delete passkey"_s);
    const QRect t = table->geometry();
    QCOMPARE(t.topLeft(), QPoint(10, 10));
    QCOMPARE(t.right(), 789);
    // The strip starts 10 px below the table; every other widget's position is derived from this
    // value.
    const int strip_top = t.bottom() + 1 + 10;
    QCOMPARE(vertical->geometry(), QRect(800 - vertical->width(), strip_top, vertical->width(), 650 - strip_top));
    QCOMPARE(button->geometry().top(), strip_top + 10);
    // The button is centred within the strip left of the vertical bar, allowing 1 px for odd
    // widths.
    QVERIFY(qAbs(button->geometry().center().x() - vertical->x() / 2) <= 1);
    QCOMPARE(horizontal->geometry(),
             QRect(0, 650 - horizontal->height(), vertical->x(), horizontal->height()));
    QCOMPARE(horizontal->y(), button->geometry().bottom() + 1 + 10);
    // The table's own bars stay hidden; the separate named bars take their place.
    QVERIFY(!table->verticalScrollBar()->isVisible());
    QVERIFY(!table->horizontalScrollBar()->isVisible());

    // Both bars scroll the table, and follow it.
    QVERIFY(vertical->maximum() > 0);
    QVERIFY(horizontal->maximum() > 0);
    // Moving an outer bar moves the table, and scrolling the table moves the outer bar, in both
    // directions.
    QCOMPARE(vertical->maximum(), table->verticalScrollBar()->maximum());
    vertical->setValue(vertical->maximum());
    QCOMPARE(table->verticalScrollBar()->value(), vertical->maximum());
    horizontal->setValue(horizontal->maximum() / 2);
    QCOMPARE(table->horizontalScrollBar()->value(), horizontal->maximum() / 2);
    table->scrollToTop();
    QCOMPARE(vertical->value(), 0);

    // The window is parented to the main window, so closing the main window destroys it, and the
    // QPointer turns null.
    fixture::close_main_window(root);
    root = nullptr;
    QVERIFY(!window);
}

void TstCredentials::delete_passkey_selection_data()
{
    QTest::addColumn<QList<int>>("selected");
    QTest::newRow("no row") << QList<int>();
    QTest::newRow("two rows") << QList<int>{0, 2};
    QTest::newRow("one row") << QList<int>{1};
}

void TstCredentials::delete_passkey_selection()
{
    QFETCH(QList<int>, selected);
    open(second_label);
    fake->answer(u"-L_-r"_s, "00: aa = a.example\n");
    fake->answer(u"-L_-k_a.example"_s, "00: ID0 u0\n01: ID1 u1\n02: ID2 u2\n");
    QPointer<QWidget> window = discover();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto* table = window->findChild<QTreeWidget*>();
    for (int row : selected)
        click_row(table, row, row == selected.first() ? Qt::NoModifier : Qt::ControlModifier);
    QCOMPARE(table->selectedItems().size(), selected.size());
    click(button_in(window, u"delete passkey"_s));
    flush_deletes();
    QVERIFY(recorder.shown.isEmpty());
    // With no row or with two rows selected, the click does nothing: no box, and the window stays
    // open.
    if (selected.size() != 1) {
        QVERIFY(window && window->isVisible());
        return;
    }
    // With exactly one row selected, the window closes and one osascript call follows. Its script
    // brings Terminal forward ("activate") and passes each argument in single quotes, with no PIN.
    QVERIFY(!window);
    QVERIFY(osascript->wait_for_calls(1));
    const QStringList call = osascript->calls().first();
    QCOMPARE(call.size(), 2);
    QVERIFY(call.at(1).contains(u"activate"_s));
    QVERIFY2(call.at(1).contains(u"'-D' '-i' 'ID1' '/dev/hidraw2'"_s), qPrintable(safe(call.at(1))));
    QVERIFY(!call.at(1).contains(secret_pin));
}

void TstCredentials::delete_passkey_after_renumbering()
{
    run_handoffs();
    open(second_label);
    fake->answer(u"-L_-r"_s, "00: aa = a.example\n");
    fake->answer(u"-L_-k_a.example"_s, "00: ID0 u0\n");
    QPointer<QWidget> window = discover();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto* table = window->findChild<QTreeWidget*>();
    QPushButton* refresh = root->findChild<QPushButton*>(u"refresh_button"_s);

    // Device 2 is gone: the window says so and stays.
    fake->answer(u"-L"_s, "/dev/hidraw9: (Other)\n");
    click(refresh);
    // The row is selected once; the selection stays for the second delete below.
    click_row(table, 0);
    click(button_in(window, u"delete passkey"_s));
    flush_deletes();
    QCOMPARE(boxes(recorder), QStringList{u"Error|Invalid device selection"_s});
    QVERIFY(window && window->isVisible());

    // Whatever device has number 2 now is the one the deletion goes to.
    fake->answer(u"-L"_s, "/dev/hidraw5: (A)\n/dev/hidraw7: (B)\n");
    click(refresh);
    fake->clear_calls();
    click(button_in(window, u"delete passkey"_s));
    flush_deletes();
    QVERIFY(!window);
    QVERIFY(wait_for_tool_calls(1));
    QCOMPARE(tool_calls(), (Calls{{u"-D"_s, u"-i"_s, u"ID0"_s, u"/dev/hidraw7"_s}}));
}

void TstCredentials::delete_passkey_shell_metacharacters()
{
    run_handoffs();
    open();
    // Quotes, command substitution, backticks, redirection and glob characters must all reach the
    // tool as one argument, exactly as they appear in the table.
    const QString id = uR"(a'b"c;$(touch${IFS}oops)`id`|&<>*\d!)"_s;
    fake->answer(u"-L_-r"_s, "00: aa = a.example\n");
    fake->answer(u"-L_-k_a.example"_s, (u"00: "_s + id + u" alice\n"_s).toUtf8());
    QWidget* window = discover();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto* table = window->findChild<QTreeWidget*>();
    QCOMPARE(table_rows(table), (Rows{{u"a.example"_s, id, u"alice"_s}}));
    click_row(table, 0);
    fake->clear_calls();
    click(button_in(window, u"delete passkey"_s));
    QVERIFY(wait_for_tool_calls(1));
    // The ID arrives unchanged as a single argument, so the hand-off's shell quoting held for
    // every character.
    QCOMPARE(tool_calls(), (Calls{{u"-D"_s, u"-i"_s, id, u"/dev/hidraw1"_s}}));
}

// ---- the Fingerprints window ----

void TstCredentials::fingerprint_listing_data()
{
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("two templates") << QByteArray("00: 4a2b: Index\n01: 7c3d: (null)\n") << 0
                                   << QStringList{u"00: 4a2b: Index"_s, u"01: 7c3d: (null)"_s} << QStringList();
    // The output is trimmed as a whole and then split at "\n" only: an inner blank line becomes an
    // empty entry, while the vertical tab and the trailing spaces stay inside entries.
    QTest::newRow("trimmed as a whole, split at line feeds only")
        << QByteArray("\n \n00: a: x  \n\n   01: b: y\x0b z\n\n") << 0
        << QStringList{u"00: a: x  "_s, QString(), u"   01: b: y\x0b z"_s} << QStringList();
    // Splitting an empty output still yields one entry, the empty string.
    QTest::newRow("empty output gives one blank entry") << QByteArray() << 0 << QStringList{QString()} << QStringList();
    // A non-zero status empties the list even though the output holds an entry, and shows a
    // warning titled Error.
    QTest::newRow("failure: warning, then an empty list")
        << QByteArray("00: a: x\n") << 1 << QStringList() << QStringList{u"Error|No fingerprints enrolled"_s};
}

void TstCredentials::fingerprint_listing()
{
    QFETCH(QByteArray, out);
    QFETCH(int, status);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, shown);
    open();
    // The third argument is the error stream; the status comes from the data row.
    fake->answer(u"-L_-e"_s, out, "FIDO_ERR_NOT_FOUND\n", status);
    QWidget* window = open_fingerprints();
    QVERIFY(window);
    QCOMPARE(list_entries(window->findChild<QListWidget*>()), entries);
    QCOMPARE(boxes(recorder), shown);
    if (!shown.isEmpty())
        QCOMPARE(recorder.shown.first().kind, Kind::Warning);
    // ui::state().listbox tracks the list of the newest Fingerprints window.
    QCOMPARE(ui::state().listbox.data(), window->findChild<QListWidget*>());
    QCOMPARE(tool_calls(), (Calls{{u"-L"_s, u"-e"_s, u"--pin-stdin"_s, u"/dev/hidraw1"_s}}));
}

void TstCredentials::fingerprints_guards_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("pin");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("shown");  // prefix of the one box, or empty for none
    // Unlike discovery, a label with no digit opens no Fingerprints window and shows no box.
    QTest::newRow("no device number") << u"typed"_s << true << QString() << QString();
    QTest::newRow("no device string") << u"[3]"_s << true << QString() << u"Error|Invalid device selection"_s;
    QTest::newRow("no PIN") << first_label << false << QString() << QString();
    // When the tool cannot start, no call gets recorded and the one box starts with "An error
    // occurred: ".
    QTest::newRow("tool missing") << first_label << true << u"/nonexistent/fido2-korvex"_s << u"Error|An error occurred: "_s;
}

void TstCredentials::fingerprints_guards()
{
    QFETCH(QString, label);
    QFETCH(bool, pin);
    QFETCH(QString, tool);
    QFETCH(QString, shown);
    open(label, pin ? std::optional<QString>(secret_pin) : std::nullopt);
    if (!tool.isEmpty())
        ui::state().FIDO2_TOKEN_CMD = tool;
    QVERIFY(!open_fingerprints());
    QCOMPARE(recorder.shown.size(), shown.isEmpty() ? 0 : 1);
    if (!shown.isEmpty())
        QVERIFY(boxes(recorder).first().startsWith(shown));
    QCOMPARE(tool_calls().size(), 0);
}

void TstCredentials::fingerprints_window_layout()
{
    open(second_label);
    QPointer<QWidget> window = open_fingerprints();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->parentWidget(), root);
    QVERIFY(!window->isModal());
    auto* label = window->findChild<QLabel*>();
    // The label names the device by the combo text that was current when the window opened.
    QCOMPARE(label->text(), u"List of Fingerprints for "_s + second_label + u':');
    auto* list = window->findChild<QListWidget*>();
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    // The list is at least 50 widths of '0' wide.
    QVERIFY(list->width() >= list->fontMetrics().horizontalAdvance(u'0') * 50);
    QCOMPARE(label->y(), 10);
    QCOMPARE(list->x(), 10);
    QCOMPARE(list->x() + list->width(), window->width() - 10);
    // Spacing: 10 px margins, 20 px below the label, 20 px below the list, 10 px between the
    // buttons in the order Add, Delete, Rename, Refresh, and 10 px below them to the window's
    // bottom.
    QCOMPARE(list->y(), label->y() + label->height() + 20);
    QList<QPushButton*> row;
    for (const QString& text : {u"Add"_s, u"Delete"_s, u"Rename"_s, u"Refresh"_s})
        row << button_in(window, text);
    for (int i = 0; i < row.size(); ++i) {
        QVERIFY(row.at(i));
        QCOMPARE(row.at(i)->y(), list->y() + list->height() + 20);
        if (i > 0)
            QCOMPARE(row.at(i)->x(), row.at(i - 1)->x() + row.at(i - 1)->width() + 10);
    }
    QCOMPARE(window->height(), row.first()->y() + row.first()->height() + 10);
    fixture::close_main_window(root);
    root = nullptr;
    QVERIFY(!window);
    // Destroying the window also clears ui::state().listbox, which other windows' buttons rely on.
    QVERIFY(!ui::state().listbox);
}

void TstCredentials::template_id_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("id");  // empty: Delete and Rename fail
    QTest::newRow("between two colons") << u"00: 4a2b: Index"_s << u"4a2b"_s;
    QTest::newRow("after the only colon") << u"00: 4a2b"_s << u"4a2b"_s;
    // The ID is the first word after the first colon, bounded by blanks or the next colon: "x:\t
    // id2  more: name: z" gives "id2".
    QTest::newRow("first word only") << u"x:\t id2  more: name: z"_s << u"id2"_s;
    QTest::newRow("no colon") << u"no colon here"_s << QString();
    // Nothing but blanks after the first colon, or no colon at all, gives no ID.
    QTest::newRow("blank between the colons") << u"00:   : name"_s << QString();
    QTest::newRow("nothing between the colons") << u"00:: name"_s << QString();
    QTest::newRow("blank after the only colon") << u"00:   "_s << QString();
}

void TstCredentials::template_id()
{
    QFETCH(QString, entry);
    QFETCH(QString, id);
    run_handoffs();
    open();
    // The extra line keeps the entry under test from being the last line; the whole output is
    // trimmed, so "00:   " as the last line would lose its trailing blanks.
    fake->answer(u"-L_-e"_s, (entry + u"\nlast: zz: end"_s).toUtf8());
    QWidget* window = open_fingerprints();
    QVERIFY(window);
    window->findChild<QListWidget*>()->item(0)->setSelected(true);
    for (const QString& button : {u"Delete"_s, u"Rename"_s}) {
        fake->clear_calls();
        // The recorder is reset on each pass, so Delete never uses the name answer queued for
        // Rename.
        recorder = {};
        recorder.answers << u"name"_s;
        click(button_in(window, button));
        // Without an ID, both buttons show one error box naming the missing template ID, and
        // nothing runs.
        if (id.isEmpty()) {
            QCOMPARE(recorder.shown.size(), 1);
            QCOMPARE(recorder.shown.first().kind, Kind::Error);
            QVERIFY(recorder.shown.first().text.startsWith(u"An error occurred: "_s));
            QVERIFY(recorder.shown.first().text.contains(u"no template ID"_s));
            continue;
        }
        QVERIFY(wait_for_tool_calls(1));
        // Delete and Rename pass the ID after "-i", and Rename also passes the name after "-n",
        // with no PIN in either command.
        const QStringList expected = button == u"Delete"_s
            ? QStringList{u"-D"_s, u"-e"_s, u"-i"_s, id, u"/dev/hidraw1"_s}
            : QStringList{u"-S"_s, u"-e"_s, u"-i"_s, id, u"-n"_s, u"name"_s, u"/dev/hidraw1"_s};
        QCOMPARE(tool_calls(), Calls{expected});
    }
    // An entry without an ID hands nothing to Terminal.
    if (id.isEmpty())
        expect_no_earlier_handoff(window);
}

void TstCredentials::rename_reaches_tool_as_one_argument()
{
    run_handoffs();
    open();
    fake->answer(u"-L_-e"_s, "00: 4a2b: Index\n");
    QWidget* window = open_fingerprints();
    window->findChild<QListWidget*>()->item(0)->setSelected(true);
    // Quotes, ';', $HOME and backticks must reach the tool as one literal argument.
    const QString name = uR"(my "left"; thumb $HOME `id` 'x')"_s;
    recorder.answers << name;
    fake->clear_calls();
    click(button_in(window, u"Rename"_s));
    // The name prompt is the only box shown.
    QCOMPARE(boxes(recorder), QStringList{u"Template Name|Enter a friendly name for the finger:"_s});
    QVERIFY(wait_for_tool_calls(1));
    QCOMPARE(tool_calls(),
             (Calls{{u"-S"_s, u"-e"_s, u"-i"_s, u"4a2b"_s, u"-n"_s, name, u"/dev/hidraw1"_s}}));
    // Rename's script is not announced with "Launching...", and the PIN is not in it.
    QVERIFY(!osascript->calls().first().at(1).contains(u"Launching..."_s));
    QVERIFY(!osascript->calls().first().at(1).contains(secret_pin));
}

void TstCredentials::rename_without_name_starts_nothing()
{
    open();
    fake->answer(u"-L_-e"_s, "00: 4a2b: Index\n");
    QWidget* window = open_fingerprints();
    window->findChild<QListWidget*>()->item(0)->setSelected(true);
    // An empty name and a cancelled prompt (nullopt) both stop Rename; each click shows just its
    // prompt, two boxes in all.
    recorder.answers << QString() << std::nullopt;
    click(button_in(window, u"Rename"_s));
    click(button_in(window, u"Rename"_s));
    QCOMPARE(recorder.shown.size(), 2);
    // Delete with nothing selected only raises the window.
    window->findChild<QListWidget*>()->clearSelection();
    // Delete with nothing selected shows no box and runs nothing.
    click(button_in(window, u"Delete"_s));
    QCOMPARE(recorder.shown.size(), 2);
    expect_no_earlier_handoff(window);
}

void TstCredentials::add_is_announced()
{
    run_handoffs();
    open();
    QWidget* window = open_fingerprints();
    fake->clear_calls();
    click(button_in(window, u"Add"_s));
    QVERIFY(wait_for_tool_calls(1));
    // Add sends only "-S -e" and the device, with no PIN.
    QCOMPARE(tool_calls(), (Calls{{u"-S"_s, u"-e"_s, u"/dev/hidraw1"_s}}));
    const QString script = osascript->calls().first().at(1);
    QVERIFY(script.contains(u"Launching..."_s));
    // Add's script carries the "Launching..." announcement but, unlike the delete passkey script,
    // no "activate".
    QVERIFY(!script.contains(u"activate"_s));
    QVERIFY(recorder.shown.isEmpty());
}

void TstCredentials::handoff_that_cannot_start_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("prefix");
    // Add and delete passkey show the hand-off's own error box; its wording is not theirs.
    QTest::newRow("Add") << u"Add"_s << QString();
    QTest::newRow("Delete") << u"Delete"_s << u"An error occurred: "_s;
    QTest::newRow("Rename") << u"Rename"_s << u"An error occurred: "_s;
    QTest::newRow("delete passkey") << u"delete passkey"_s << QString();
}

void TstCredentials::handoff_that_cannot_start()
{
    QFETCH(QString, button);
    QFETCH(QString, prefix);
    open();
    fake->answer(u"-L_-e"_s, "00: 4a2b: Index\n");
    fake->answer(u"-L_-r"_s, "00: aa = a.example\n");
    fake->answer(u"-L_-k_a.example"_s, "00: ID0 u0\n");
    QWidget* window = button == u"delete passkey"_s ? discover() : open_fingerprints();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The Fingerprints window holds a list and the passkeys window a tree; the first entry is
    // selected in whichever this one is.
    if (auto* list = window->findChild<QListWidget*>())
        list->item(0)->setSelected(true);
    else
        window->findChild<QTreeWidget*>()->topLevelItem(0)->setSelected(true);
    recorder.answers << u"name"_s;
    const QByteArray path = qgetenv("PATH");
    // With PATH pointing nowhere the hand-off cannot find its program. The old PATH is put back
    // right after the click, so later steps and tests see it again.
    qputenv("PATH", "/nonexistent");
    click(button_in(window, button));
    qputenv("PATH", path);
    const QStringList shown = boxes(recorder);
    // Rename shows its name prompt before the failure box, so it shows two boxes; the other
    // buttons show one.
    QCOMPARE(shown.size(), button == u"Rename"_s ? 2 : 1);  // Rename asks for the name first
    QVERIFY2(shown.last().startsWith(u"Error|"_s + prefix), qPrintable(shown.last()));
    QCOMPARE(recorder.shown.last().kind, Kind::Error);
}

void TstCredentials::two_windows_use_newer_list()
{
    run_handoffs();
    open();
    // The fifth argument also keys the answer by device path, so each device lists a different
    // template.
    fake->answer(u"-L_-e"_s, "00: aaaa: one\n", {}, 0, u"/dev/hidraw1"_s);
    fake->answer(u"-L_-e"_s, "00: bbbb: two\n", {}, 0, u"/dev/hidraw2"_s);
    QWidget* older = open_fingerprints();
    ui::state().device_combobox->setEditText(second_label);
    QWidget* newer = open_fingerprints();
    QVERIFY(older && newer && older != newer);
    // Opening the second window made its list the current one.
    QCOMPARE(ui::state().listbox.data(), newer->findChild<QListWidget*>());
    newer->findChild<QListWidget*>()->item(0)->setSelected(true);
    fake->clear_calls();
    click(button_in(older, u"Delete"_s));
    QVERIFY(wait_for_tool_calls(1));
    // The older window's Delete takes the ID from the newest list (bbbb) but keeps its own device
    // (/dev/hidraw1).
    QCOMPARE(tool_calls(), (Calls{{u"-D"_s, u"-e"_s, u"-i"_s, u"bbbb"_s, u"/dev/hidraw1"_s}}));
}

void TstCredentials::newer_window_closed_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("status");  // of the listing Refresh runs
    QTest::addColumn<QStringList>("shown");
    const QString closed = u"Error|An error occurred: the fingerprint list was closed"_s;
    QTest::newRow("Delete") << u"Delete"_s << 0 << QStringList{closed};
    QTest::newRow("Rename") << u"Rename"_s << 0 << QStringList{closed};
    QTest::newRow("Refresh") << u"Refresh"_s << 0 << QStringList{closed};
    QTest::newRow("Refresh, listing fails") << u"Refresh"_s << 1 << QStringList{u"Error|No fingerprints"_s, closed};
}

void TstCredentials::newer_window_closed()
{
    QFETCH(QString, button);
    QFETCH(int, status);
    QFETCH(QStringList, shown);
    run_handoffs();
    open();
    fake->answer(u"-L_-e"_s, "00: aaaa: one\n");
    QWidget* older = open_fingerprints();
    QWidget* newer = open_fingerprints();
    newer->findChild<QListWidget*>()->item(0)->setSelected(true);
    newer->close();
    flush_deletes();
    // Closing the newest window leaves no current list, although the older window is still open.
    QVERIFY(!ui::state().listbox);

    fake->answer(u"-L_-e"_s, "00: aaaa: one\n", {}, status);
    fake->clear_calls();
    recorder.answers << u"name"_s;
    click(button_in(older, button));
    // Only Refresh runs the listing before it notices the closed list; Delete and Rename stop
    // first, and Rename stops before its name prompt, since no prompt box appears.
    QCOMPARE(tool_calls().size(), button == u"Refresh"_s ? 1 : 0);
    QCOMPARE(boxes(recorder).size(), shown.size());
    for (int i = 0; i < shown.size(); ++i)
        QVERIFY2(boxes(recorder).at(i).startsWith(shown.at(i)), qPrintable(boxes(recorder).at(i)));
    // None of the failed buttons sent anything to Terminal.
    expect_no_earlier_handoff(older);

    // A new window's list is the current one again; the older window's device goes with it.
    recorder = {};
    fake->answer(u"-L_-e"_s, "00: aaaa: one\n");
    QWidget* newest = open_fingerprints();
    newest->findChild<QListWidget*>()->item(0)->setSelected(true);
    fake->clear_calls();
    click(button_in(older, u"Delete"_s));
    QVERIFY(wait_for_tool_calls(1));
    // A newly opened window's list is current again, and the older window's Delete works against
    // it.
    QCOMPARE(tool_calls(), (Calls{{u"-D"_s, u"-e"_s, u"-i"_s, u"aaaa"_s, u"/dev/hidraw1"_s}}));
    QVERIFY(recorder.shown.isEmpty());
}

void TstCredentials::refresh_reloads_with_current_pin()
{
    // The first PIN differs from secret_pin, so the test can show that Refresh reads the PIN at
    // the moment it runs.
    open(first_label, u"0000"_s);
    fake->answer(u"-L_-e"_s, "00: aaaa: one\n");
    QWidget* window = open_fingerprints();
    auto* list = window->findChild<QListWidget*>();

    // Another key chosen and its PIN given: Refresh lists the window's own key with that PIN.
    ui::state().device_combobox->setEditText(second_label);
    ui::state().PIN = secret_pin;
    fake->answer(u"-L_-e"_s, "00: aaaa: one\n01: cccc: three\n");
    fake->clear_calls();
    click(button_in(window, u"Refresh"_s));
    // Refresh keeps the window's own device (/dev/hidraw1), not the combo's new selection.
    QCOMPARE(tool_calls(), (Calls{{u"-L"_s, u"-e"_s, u"--pin-stdin"_s, u"/dev/hidraw1"_s}}));
    QCOMPARE(list_entries(list), (QStringList{u"00: aaaa: one"_s, u"01: cccc: three"_s}));
    QVERIFY(recorder.shown.isEmpty());

    // A failed reload warns and leaves the list empty.
    fake->answer(u"-L_-e"_s, "00: aaaa: one\n", "FIDO_ERR_NOT_FOUND\n", 1);
    click(button_in(window, u"Refresh"_s));
    // A failed reload shows a warning titled "Error" and clears the list.
    QCOMPARE(boxes(recorder), QStringList{u"Error|No fingerprints"_s});
    QCOMPARE(recorder.shown.first().kind, Kind::Warning);
    QCOMPARE(list->count(), 0);

    // Without a PIN (the last prompt cancelled) Refresh runs nothing.
    ui::state().PIN.reset();
    fake->clear_calls();
    click(button_in(window, u"Refresh"_s));
    // With no PIN nothing runs, and no new box appears.
    QCOMPARE(tool_calls(), Calls());
    QCOMPARE(recorder.shown.size(), 1);
}

void TstCredentials::refresh_after_main_refresh_runs_nothing()
{
    open();
    fake->answer(u"-L_-e"_s, "00: aaaa: one\n");
    QWidget* older = open_fingerprints();
    QWidget* newer = open_fingerprints();
    QVERIFY(QTest::qWaitForWindowExposed(older));
    QVERIFY(QTest::qWaitForWindowExposed(newer));
    click(root->findChild<QPushButton*>(u"refresh_button"_s));
    // The main window's refresh clears the selected device string.
    QCOMPARE(ui::device_var(), QString());
    fake->clear_calls();
    click(button_in(older, u"Refresh"_s));
    // With no device string, the older window's Refresh runs no call and shows no box; the newer
    // list keeps its entries.
    QCOMPARE(tool_calls(), Calls());
    QVERIFY(recorder.shown.isEmpty());
    QCOMPARE(list_entries(newer->findChild<QListWidget*>()), QStringList{u"00: aaaa: one"_s});
    // The older window still becomes the active window even though nothing ran.
    QVERIFY(QTest::qWaitFor([&] { return QApplication::activeWindow() == older; }, 2000));
}

// QTEST_MAIN creates the QApplication that the widgets and top-level window lookups need.
QTEST_MAIN(TstCredentials)
#include "tst_credentials.moc"
