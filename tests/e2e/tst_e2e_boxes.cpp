// What the boxes of the windows say when a run against the real fido2-korvex and a virtual key
// fails for a reason the window knows: a fingerprint listing that was refused keeps the list it
// had, and advice names the window's way out, not the tool's options.
#include "tst_e2e.h"

#include <fido/config.h>

using namespace Qt::StringLiterals;
using namespace e2e;
using fixture::button_in;
using fixture::click;

namespace {

const QStringList demo_entries{u"00: 0001: Right index"_s, u"01: 0002: Left thumb"_s};

} // namespace

class TstE2eBoxes : public QObject, private e2e::Session {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!prepare())
            QSKIP("fido2-korvex is not part of this build");
    }
    void init() { start_test(); }
    void cleanup() { end_test(); }

    void refused_listing_keeps_the_list_data();
    void refused_listing_keeps_the_list();
    void refused_listing_opens_no_window();
    void gone_key_names_refresh();

private:
    // What happens to the demo key behind the window's back: its PIN changed, a new PIN asked
    // for, or the key pulled out.
    void befall(const QString& what)
    {
        if (what == u"gone"_s) {
            key->stop();
            return;
        }
        const vkey_fixture::Device device(key->device());
        const QByteArray held = pin.toUtf8();
        const int r = what == u"PIN changed"_s
                          ? fido_dev_set_pin(device.dev, new_pin.toUtf8().constData(), held.constData())
                          : fido_dev_force_pin_change(device.dev, held.constData());
        QCOMPARE(vkey_fixture::err(r), vkey_fixture::err(FIDO_OK));
    }
};

void TstE2eBoxes::refused_listing_keeps_the_list_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("box");
    QTest::newRow("PIN refused") << u"PIN changed"_s << u"Error|Invalid PIN provided\nPIN retries left: 7"_s;
    QTest::newRow("new PIN asked for")
        << u"new PIN"_s
        << u"Error|This key asks for a new PIN before it accepts its PIN again, so its fingerprints cannot be read "
           "now. Change the PIN first."_s;
    QTest::newRow("key pulled out") << u"gone"_s
                                    << u"Error|No key answers at this device: check that it is plugged in, then press "
                                       "Refresh in the main window and choose it anew."_s;
}

// Refresh in the Fingerprints window: the box says why the list could not be read, and the list
// keeps its entries; "No fingerprints" is for a key that has none.
void TstE2eBoxes::refused_listing_keeps_the_list()
{
    QFETCH(QString, what);
    QWidget* window = demo_window(&windows::MainWindow::fingerprints_button, u"fingerprints_window"_s);
    QVERIFY(window);
    QCOMPARE(list_entries(window), demo_entries);
    befall(what);
    const qsizetype first = recorder.shown.size();
    click(button_in(window, u"Refresh"_s));
    QTEST(boxes_from(first).join(u'\n'), "box");
    QCOMPARE(list_entries(window), demo_entries);
}

// The same when "fingerprints" opens the window: the box, and no window that would show none.
void TstE2eBoxes::refused_listing_opens_no_window()
{
    open({u"--seed-demo"_s, u"--pin"_s, pin});
    if (QTest::currentTestFailed())
        return;
    select(pin);
    befall(u"new PIN"_s);
    const qsizetype first = recorder.shown.size();
    QVERIFY(!open_from(windows::main_window().fingerprints_button, u"fingerprints_window"_s));
    QCOMPARE(boxes_from(first),
             QStringList{u"Error|This key asks for a new PIN before it accepts its PIN again, so its fingerprints "
                         "cannot be read now. Change the PIN first."_s});
}

// A key pulled out before it is chosen again: the tool's advice reaches the box in the window's words.
void TstE2eBoxes::gone_key_names_refresh()
{
    open({u"--seed-demo"_s, u"--pin"_s, pin});
    if (QTest::currentTestFailed())
        return;
    key->stop();
    const qsizetype first = select(pin);
    const QStringList shown = boxes_from(first + 1);
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().startsWith(u"Error|Storage command execution failed: "_s), qPrintable(shown.first()));
    QVERIFY2(shown.first().contains(u"FIDO_ERR_RX (no key answers at this device string: check that the key is "
                                    "plugged in, or press Refresh in the main window and choose it anew)"_s),
             qPrintable(shown.first()));
    QVERIFY(!shown.first().contains(u"fido2-korvex -L"_s));
}

QTEST_MAIN(TstE2eBoxes)
#include "tst_e2e_boxes.moc"
