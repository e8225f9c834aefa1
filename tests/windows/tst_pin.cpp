// The PIN held by the application against the fake tool, through the real windows: it travels only
// on the tool's standard input, and once the key refused it, or it was changed in a terminal, it is
// forgotten and never sent again.
#include "support.h"
#include "ui/dialogs.h"
#include "ui/session.h"
#include "windows/main_window.h"

#include <QPushButton>
#include <QtTest>

using namespace Qt::StringLiterals;
using Calls = QList<QStringList>;
using fixture::button_in;
using fixture::click;

namespace {

const QString secret_pin = u"pin-SECRET-4711"_s;
const QByteArray one_device = "/dev/hidraw1: vendor=0x1050, product=0x0407 (Yubico YubiKey)\n";
const QByteArray storage_out = "existing rk(s): 2\nremaining rk(s): 23\n";
const QByteArray info_out = "uv modality: 0x2 (fingerprint)\n";
// The prompt that asks for a forgotten PIN in place, naming the device.
const QString forgotten = u"Prompt|PIN Code|The PIN is no longer held: the key refused it, or it was changed. "
                          "Enter the PIN of Device [1] : Yubico YubiKey (enter 0000 if no PIN is set/known):"_s;

QString kind_name(dialogs::Kind kind)
{
    switch (kind) {
    case dialogs::Kind::Information:
        return u"Information"_s;
    case dialogs::Kind::Warning:
        return u"Warning"_s;
    case dialogs::Kind::Error:
        return u"Error"_s;
    case dialogs::Kind::Prompt:
        return u"Prompt"_s;
    case dialogs::Kind::Question:
        return u"Question"_s;
    }
    return {};
}

QWidget* newest_window(const QString& title)
{
    QWidget* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == title && w->isVisible())
            found = w;
    return found;
}

} // namespace

class TstPin : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pin_travels_only_on_standard_input();
    void refused_pin_is_forgotten_data();
    void refused_pin_is_forgotten();
    void hand_offs_forget_the_pin_data();
    void hand_offs_forget_the_pin();
    void cancelled_prompt_after_a_forgotten_pin_stays_silent();
    void older_tool_costs_no_retry();

private:
    fixture::MainWindowTest harness{{secret_pin}};
    // The fixture's parts, under the names the tests use.
    dialogs::Recorder& recorder = harness.recorder;
    fixture::FakeTool*& fake = harness.fake;
    fixture::FakeOsascript*& osascript = harness.osascript;
    QWidget*& root = harness.root;

    // The main window over the fake tool with the device chosen, its PIN given and every button on.
    void open_selected()
    {
        fake->answer(u"-L"_s, one_device);
        fake->answer(u"-I_-c"_s, storage_out);
        fake->answer(u"-I"_s, info_out);
        fake->answer(u"-L_-r"_s, "00: aa = a.example\n01: bb = b.example\n");
        fake->answer(u"-L_-k_a.example"_s, "00: ID1 alice\n");
        fake->answer(u"-L_-k_b.example"_s, "00: ID2 bob\n");
        fake->answer(u"-L_-e"_s, "00: 0001: thumb\n");
        root = fixture::open_main_window(&recorder);
        select(secret_pin);
        QVERIFY(windows::main_window().passkeys_button->isEnabled());
        QVERIFY(windows::main_window().fingerprints_button->isEnabled());
        QVERIFY(windows::main_window().change_pin_button->isEnabled());
        fake->clear_calls();
    }
    void select(const std::optional<QString>& answer)
    {
        recorder.answers << answer;
        fixture::choose_entry(0);
    }
    QStringList boxes_from(qsizetype first) const
    {
        QStringList shown;
        for (const dialogs::Shown& box : recorder.shown.mid(first))
            shown << kind_name(box.kind) + u'|' + box.title + u'|' + QString(box.text).replace(secret_pin, u"<PIN>"_s);
        return shown;
    }
};

void TstPin::initTestCase()
{
    fixture::use_fake_osascript();
    qputenv("SHELL", "/bin/true");
}

void TstPin::init()
{
    harness.start();
}

void TstPin::cleanup()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != root && w->windowTitle() == u"Fingerprints"_s)
            w->close();
    harness.finish();
}

void TstPin::pin_travels_only_on_standard_input()
{
    open_selected();
    click(windows::main_window().passkeys_button);
    click(windows::main_window().fingerprints_button);
    QWidget* window = newest_window(u"Fingerprints"_s);
    QVERIFY(window);
    click(button_in(window, u"Refresh"_s));
    const Calls calls = fake->calls();
    QCOMPARE(calls.size(), 5); // two listings for the passkeys window, two of the templates
    for (const QStringList& call : calls) {
        QVERIFY2(!call.join(u' ').contains(secret_pin), "the PIN stood in an argument list");
        QCOMPARE(call.at(call.size() - 2), u"--pin-stdin"_s);
    }
    QVERIFY(fake->inputs() == QStringList(calls.size(), secret_pin));
}

void TstPin::refused_pin_is_forgotten_data()
{
    QTest::addColumn<QString>("op"); // the listing that fails
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("press"); // "Passkeys", "fingerprints" or "Refresh" (the Fingerprints window's)
    QTest::addColumn<QString>("box");   // the failure's box, its start
    QTest::addColumn<bool>("forgets");
    const QString retries = u"fido2-korvex: list fingerprints: FIDO_ERR_PIN_INVALID (PIN retries left: 6)\n"_s;
    const QString invalid = u"Warning|Error|Invalid PIN provided\nPIN retries left: 6"_s;
    const QString failed = u"Error|Error|Command execution failed: "_s;
    QTest::newRow("relying parties, invalid")
        << u"-L_-r"_s << u"FIDO_ERR_PIN_INVALID"_s << u"Passkeys"_s << failed << true;
    QTest::newRow("second credential listing, auth blocked")
        << u"-L_-k_b.example"_s << u"FIDO_ERR_PIN_AUTH_BLOCKED"_s << u"Passkeys"_s << failed << true;
    QTest::newRow("relying parties, blocked")
        << u"-L_-r"_s << u"FIDO_ERR_PIN_BLOCKED"_s << u"Passkeys"_s << failed << true;
    QTest::newRow("fingerprints, invalid: the PIN message, not \"none enrolled\"")
        << u"-L_-e"_s << retries << u"fingerprints"_s << invalid << true;
    QTest::newRow("fingerprints, auth blocked")
        << u"-L_-e"_s << u"FIDO_ERR_PIN_AUTH_BLOCKED"_s << u"fingerprints"_s
        << u"Warning|Error|Wrong PIN provided too many times. Reinsert the key"_s << true;
    QTest::newRow("fingerprints, blocked")
        << u"-L_-e"_s << u"FIDO_ERR_PIN_BLOCKED"_s << u"fingerprints"_s
        << u"Warning|Error|The PIN of this key is blocked: it was entered wrong too many times. Only a reset "
           "makes the key usable again"_s
        << true;
    QTest::newRow("fingerprints Refresh, invalid") << u"-L_-e"_s << retries << u"Refresh"_s << invalid << true;
    QTest::newRow("another error keeps the PIN") << u"-L_-e"_s << u"FIDO_ERR_NOT_ALLOWED"_s << u"fingerprints"_s
                                                 << u"Warning|Error|No fingerprints enrolled"_s << false;
}

void TstPin::refused_pin_is_forgotten()
{
    QFETCH(QString, op);
    QFETCH(QString, err);
    QFETCH(QString, press);
    QFETCH(QString, box);
    QFETCH(bool, forgets);
    open_selected();
    QWidget* window = nullptr;
    if (press == u"Refresh"_s) {
        click(windows::main_window().fingerprints_button);
        window = newest_window(u"Fingerprints"_s);
        QVERIFY(window);
    }
    fake->answer(op, "", err.toUtf8(), 1);
    const qsizetype first = recorder.shown.size();
    click(press == u"Passkeys"_s       ? windows::main_window().passkeys_button.data()
          : press == u"fingerprints"_s ? windows::main_window().fingerprints_button.data()
                                       : button_in(window, u"Refresh"_s));
    const QStringList shown = boxes_from(first);
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().startsWith(box), qPrintable(shown.first()));
    QCOMPARE(ui::session().pin.PIN.held(), !forgets);

    // Forgotten: every button that needs it asks for it in place, and a cancelled prompt runs
    // nothing; kept: they run as before.
    fake->clear_calls();
    const qsizetype later = recorder.shown.size();
    click(windows::main_window().passkeys_button);
    click(windows::main_window().fingerprints_button);
    if (forgets) {
        QCOMPARE(boxes_from(later), QStringList(2, forgotten));
        QCOMPARE(fake->calls(), Calls());
        // Answered, it is held as a device selection would hold it: the run goes on with it, and
        // the next button asks nothing.
        fake->answer(op, "");
        recorder.answers << secret_pin;
        const qsizetype answered = recorder.shown.size();
        click(windows::main_window().fingerprints_button);
        click(windows::main_window().passkeys_button);
        QCOMPARE(boxes_from(answered).value(0), forgotten);
        QVERIFY(ui::session().pin.PIN.held());
        QVERIFY(!boxes_from(answered + 1).contains(forgotten));
        QVERIFY(!fake->calls().isEmpty());
        QVERIFY(fake->inputs() == QStringList(fake->inputs().size(), secret_pin));
    } else {
        QVERIFY(!fake->calls().isEmpty());
        QVERIFY(!boxes_from(later).contains(forgotten));
    }
}

void TstPin::hand_offs_forget_the_pin_data()
{
    QTest::addColumn<bool>("set_pin");
    QTest::newRow("Change PIN") << false;
    QTest::newRow("set PIN after \"no PIN set\"") << true;
}

void TstPin::hand_offs_forget_the_pin()
{
    QFETCH(bool, set_pin);
    open_selected();
    if (set_pin) {
        // The key lost its PIN (reset): choosing it again hands -S to the terminal.
        fake->answer(u"-I_-c"_s, "", "FIDO_ERR_PIN_NOT_SET\n", 1);
        select(secret_pin);
        fake->answer(u"-I_-c"_s, storage_out);
    } else {
        click(windows::main_window().change_pin_button);
    }
    QVERIFY(osascript->wait_for_calls(1));
    QVERIFY(!ui::session().pin.PIN.held());
    fake->clear_calls();
    const qsizetype first = recorder.shown.size();
    // Passkeys and fingerprints stay enabled from the first choice only when Change PIN was pressed.
    if (!set_pin) {
        click(windows::main_window().passkeys_button);
        click(windows::main_window().fingerprints_button);
        QCOMPARE(boxes_from(first), QStringList(2, forgotten));
        QCOMPARE(fake->calls(), Calls());
    }
    // The PIN typed at the next choice is used again.
    select(secret_pin);
    QVERIFY(ui::session().pin.PIN.held());
    QCOMPARE(fake->calls().size(), 2);
}

void TstPin::cancelled_prompt_after_a_forgotten_pin_stays_silent()
{
    open_selected();
    click(windows::main_window().change_pin_button);
    QVERIFY(osascript->wait_for_calls(1));
    select(std::nullopt);
    const qsizetype first = recorder.shown.size();
    click(windows::main_window().passkeys_button);
    click(windows::main_window().fingerprints_button);
    QCOMPARE(boxes_from(first), QStringList());
    QCOMPARE(fake->calls(), Calls());
}

void TstPin::older_tool_costs_no_retry()
{
    fake->answer(u"-L"_s, one_device);
    fake->answer(u"-I_-c"_s, storage_out);
    root = fixture::open_main_window(&recorder);
    fake->be_strict();
    fake->clear_calls();
    select(secret_pin);
    // Refused as a usage error before it answered anything, so the key was never asked.
    QCOMPARE(fake->calls(), (Calls{{u"-I"_s, u"-c"_s, u"--pin-stdin"_s, u"/dev/hidraw1"_s}}));
    QCOMPARE(fake->answered(), QStringList());
    const QStringList shown = boxes_from(1);
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().startsWith(u"Error|Error|Storage command execution failed: "_s), qPrintable(shown.first()));
    QVERIFY2(shown.first().endsWith(u"Output: fido2-korvex: usage error: the arguments match no operation; run "
                                    "fido2-korvex -h for usage\n"_s),
             qPrintable(shown.first()));
    QVERIFY(ui::session().pin.PIN.held()); // not a PIN error: the PIN stays
}

QTEST_MAIN(TstPin)
#include "tst_pin.moc"
