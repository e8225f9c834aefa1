// The Key menu against the real fido2-korvex and a virtual key: each setting changed from the
// window and read back in the information table, and a reset handed to the terminal, where the
// test plays the user: it types the word, unplugs the key (stops it) and plugs it in again.
#include "support.h"
#include "terminal_run.h"
#include "tool_run.h"
#include "ui/dialogs.h"
#include "ui/handler_wait.h"
#include "ui/session.h"
#include "virtual_key.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;
using vkey_fixture::Step;
using vkey_fixture::VirtualKey;

namespace {

const QString pin = u"kv-Secret-4711"_s; // 14 characters

QAction* item(const QString& name)
{
    return ui::root()->findChild<QAction*>(name);
}

QString value_of(const QString& key)
{
    for (const QStringList& row : fixture::table_rows())
        if (row.value(0) == key)
            return row.value(1);
    return u"(no row)"_s;
}

} // namespace

class TstE2eSettings : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void setting_read_back_data();
    void setting_read_back();
    void always_uv_chord_asks_first();
    void old_key_offers_no_settings();
    void reset_through_the_terminal();

private:
    fixture::MainWindowTest harness{{pin}};
    // The fixture's parts, under the names the tests use.
    dialogs::Recorder& recorder = harness.recorder;
    fixture::FakeOsascript*& osascript = harness.osascript;
    QWidget*& root = harness.root;
    QTemporaryDir dir;
    std::unique_ptr<VirtualKey> key;

    QString state_file() const { return dir.filePath(u"key.state"_s); }

    // Starts the key, lists it through the real tool and chooses it with the PIN; quiet: no box then.
    void open_and_choose(const QStringList& key_args, bool quiet = true)
    {
        key = std::make_unique<VirtualKey>(key_args + QStringList{u"--state"_s, state_file()});
        QVERIFY(key->port > 0);
        qputenv("KEYMOSS_VIRTUAL_KEYS", key->device().toLatin1());
        harness.open_with_tool(QStringLiteral(KEYMOSS_KORVEX));
        fixture::click(root->findChild<QPushButton*>(u"refresh_button"_s));
        QCOMPARE(ui::session().device_strings, QStringList{key->device()});
        recorder.answers << pin;
        fixture::choose_entry(0);
        QVERIFY2(!quiet || recorder.shown.size() == 1, "a box came with the choice");
        recorder.shown.clear();
    }
    QStringList boxes() const
    {
        QStringList shown;
        for (const dialogs::Shown& box : recorder.shown)
            if (box.kind != dialogs::Kind::Prompt && box.kind != dialogs::Kind::Question)
                shown << box.title + u'|' + box.text;
        return shown;
    }
};

void TstE2eSettings::initTestCase()
{
    if (!vkey_fixture::tool_built())
        QSKIP("fido2-korvex is not part of this build");
    fixture::use_fake_osascript();
}

void TstE2eSettings::init()
{
    harness.start();
    QFile::remove(state_file());
}

void TstE2eSettings::cleanup()
{
    harness.close();
    key.reset();
    qunsetenv("KEYMOSS_VIRTUAL_KEYS");
    harness.finish();
}

void TstE2eSettings::setting_read_back_data()
{
    QTest::addColumn<QStringList>("key_args");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("rows"); // key=value rows of the table afterwards
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("checked"); // Always Require User Verification afterwards

    const QStringList with_pin{u"--pin"_s, pin};
    const QString new_pin_asked = u"The key now asks for a new PIN before it accepts its PIN again: set one with "
                                  "Change PIN."_s;
    QTest::newRow("always-UV on") << with_pin << u"always_uv_action"_s << QStringList{u"Yes"_s}
                                  << QStringList{u"always uv=yes"_s, u"existing rk(s)=0"_s}
                                  << QStringList{u"Settings|Always-UV is now on."_s} << true;
    QTest::newRow("minimum raised, one relying party")
        << with_pin << u"min_pin_length_action"_s << QStringList{u"8"_s, u"login.example.com"_s}
        << QStringList{u"minimum pin length=8"_s, u"force pin change=no"_s}
        << QStringList{u"Settings|The minimum PIN length is now 8."_s} << false;
    // Past the PIN's 14 characters the window asks first; then the key asks for a new PIN and shows
    // what it can without one, and the box says so instead of an error.
    QTest::newRow("minimum past the PIN")
        << with_pin << u"min_pin_length_action"_s << QStringList{u"20"_s, QString(), u"Yes"_s}
        << QStringList{u"minimum pin length=20"_s, u"force pin change=yes"_s, u"existing rk(s)=(no row)"_s}
        << QStringList{u"Settings|The minimum PIN length is now 20. "_s + new_pin_asked} << false;
    QTest::newRow("minimum past the PIN, declined")
        << with_pin << u"min_pin_length_action"_s << QStringList{u"20"_s, QString(), u"No"_s}
        << QStringList{u"minimum pin length=4"_s, u"force pin change=no"_s} << QStringList{} << false;
    QTest::newRow("minimum lowered is refused")
        << QStringList{u"--pin"_s, pin, u"--min-pin-length"_s, u"10"_s} << u"min_pin_length_action"_s
        << QStringList{u"6"_s, QString()} << QStringList{u"minimum pin length=10"_s, u"existing rk(s)=0"_s}
        << QStringList{u"Error|The key refused this setting: a key only raises its minimum PIN length; it is 10 now"_s}
        << false;
    QTest::newRow("new PIN required") << with_pin << u"force_pin_change_action"_s << QStringList{u"Yes"_s}
                                      << QStringList{u"force pin change=yes"_s}
                                      << QStringList{u"Settings|"_s + new_pin_asked} << false;
}

void TstE2eSettings::setting_read_back()
{
    QFETCH(QStringList, key_args);
    QFETCH(QString, item);
    QFETCH(QStringList, answers);
    open_and_choose(key_args);
    QVERIFY(::item(item)->isEnabled());
    for (const QString& answer : answers)
        recorder.answers << std::optional<QString>(answer);
    ::item(item)->trigger();
    QFETCH(QStringList, rows);
    for (const QString& row : rows)
        QCOMPARE(row.section(u'=', 0, 0) + u'=' + value_of(row.section(u'=', 0, 0)), row);
    QTEST(boxes(), "boxes");
    QTEST(::item(u"always_uv_action"_s)->isChecked(), "checked");
    QVERIFY(!boxes().join(u' ').contains(pin));
    // The length question names the PIN's length, never the PIN.
    for (const dialogs::Shown& box : recorder.shown)
        if (box.kind == dialogs::Kind::Question && box.title == u"Minimum PIN Length"_s)
            QCOMPARE(box.text, u"The PIN you entered has 14 characters, fewer than 20: the key will refuse it until a "
                               "new PIN is set with Change PIN. Raise the minimum PIN length to 20?"_s);
}

// Ctrl+Shift+U changes how every site signs in: it asks first, and No leaves the key as it was.
void TstE2eSettings::always_uv_chord_asks_first()
{
    open_and_choose({u"--pin"_s, pin});
    recorder.answers << u"No"_s;
    QTest::keyClick(root, Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(recorder.shown.size(), 1);
    QCOMPARE(recorder.shown.first().kind, dialogs::Kind::Question);
    QVERIFY2(recorder.shown.first().text.startsWith(u"Turn always-UV on?"_s), qPrintable(recorder.shown.first().text));
    QCOMPARE(value_of(u"always uv"_s), u"no"_s);
    const vkey_fixture::ToolRun info = vkey_fixture::run_tool({u"-I"_s, key->device()});
    QVERIFY2(info.out.contains("always uv: no"), info.out.constData());
}

// A FIDO 2.0 key has no authenticatorConfig: no settings, while a reset is still offered.
void TstE2eSettings::old_key_offers_no_settings()
{
    open_and_choose({u"--fido20"_s, u"--pin"_s, pin}, false);
    QVERIFY(item(u"reset_action"_s)->isEnabled());
    for (const QString& name : {u"always_uv_action"_s, u"min_pin_length_action"_s, u"force_pin_change_action"_s})
        QVERIFY2(!item(name)->isEnabled(), qPrintable(name));
}

// The window asks, hands -R to the terminal and forgets the PIN; in the terminal the key is
// plugged out and in, and afterwards it holds nothing.
void TstE2eSettings::reset_through_the_terminal()
{
    // A serial number tells the key that comes back for the one chosen: the tool asks once.
    open_and_choose({u"--seed-demo"_s, u"--pin"_s, pin, u"--serial"_s, u"S1"_s});
    QCOMPARE(value_of(u"existing rk(s)"_s), u"5"_s);
    recorder.answers << u"Yes"_s;
    item(u"reset_action"_s)->trigger();
    QVERIFY(!ui::session().pin.PIN.held());
    QVERIFY(osascript->wait_for_calls(1));
    const QString shell_text = vkey_fixture::do_script_text(osascript->calls().first().value(1));
    std::unique_ptr<VirtualKey> replugged;
    const int port = key->port;
    const QList<Step> steps{
        {"keep it: ", "reset", {}},
        {"Unplug the key now.", {}, [this] { key->stop(); }},
        {"Plug the key in again.", {}, [&] {
             replugged = std::make_unique<VirtualKey>(
                 QStringList{u"--port"_s, QString::number(port), u"--state"_s, state_file(), u"--serial"_s, u"S1"_s});
         }}};
    const vkey_fixture::ToolRun run = vkey_fixture::converse_program(u"/bin/sh"_s, {u"-c"_s, shell_text}, steps);
    QVERIFY2(run.out.contains("The key is reset"), run.out.constData());
    QVERIFY(replugged && replugged->port == port);
    const vkey_fixture::ToolRun info = vkey_fixture::run_tool({u"-I"_s, replugged->device()});
    QVERIFY2(info.out.contains("pin set: no"), info.out.constData());
}

QTEST_MAIN(TstE2eSettings)
#include "tst_e2e_settings.moc"
