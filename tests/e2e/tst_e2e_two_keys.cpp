// Two virtual keys, a Fingerprints window open for each: every window acts on its own key. A PIN
// goes only to the key it was entered for, and Delete hands over the template selected in the
// window's own list; each key's PIN retries read back unchanged.
#include "tst_e2e.h"
#include "windows/main_window.h"

using namespace e2e;

namespace {

const QString other_pin = u"kv-Other-3141"_s;

QString template_names(const QString& device, const QString& key_pin)
{
    const vkey_fixture::Device opened(device);
    if (opened.opened != FIDO_OK)
        return vkey_fixture::err(opened.opened);
    return vkey_fixture::fingerprints(opened.dev, key_pin.toUtf8().constData()).join(u", "_s);
}

int retries_of(const QString& device)
{
    const vkey_fixture::Device opened(device);
    return opened.opened == FIDO_OK ? vkey_fixture::retries(opened.dev) : -1;
}

} // namespace

class TstE2eTwoKeys : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!Session::prepare())
            QSKIP("fido2-korvex is not part of this build");
        s.harness.pins << other_pin;
    }
    void init() { s.start_test(); }
    void cleanup()
    {
        s.end_test();
        other_key.reset();
    }
    void each_fingerprints_window_keeps_to_its_key();

private:
    Session s;
    std::unique_ptr<vkey_fixture::VirtualKey> other_key;
    QStringList boxes_from(qsizetype first) const { return s.boxes_from(first); }
};

void TstE2eTwoKeys::each_fingerprints_window_keeps_to_its_key()
{
    // Both keys hold the demo's fingerprints under the same short template IDs, 0001 and 0002.
    s.key = std::make_unique<vkey_fixture::VirtualKey>(QStringList{u"--seed-demo"_s, u"--pin"_s, pin});
    other_key = std::make_unique<vkey_fixture::VirtualKey>(QStringList{u"--seed-demo"_s, u"--pin"_s, other_pin});
    QVERIFY(s.key->port > 0 && other_key->port > 0);
    const QString a = s.key->device();
    const QString b = other_key->device();
    qputenv("KEYMOSS_VIRTUAL_KEYS", (a + u',' + b).toLatin1());
    s.harness.open_with_tool(tool_path());
    click(s.root->findChild<QPushButton*>(u"refresh_button"_s));
    QCOMPARE(ui::session().device_strings, (QStringList{a, b}));
    const QStringList both{u"Right index"_s, u"Left thumb"_s};

    s.recorder.answers << pin;
    fixture::choose_entry(0);
    QWidget* window_a = open_from(windows::main_window().fingerprints_button, u"fingerprints_window"_s);
    s.recorder.answers << other_pin;
    fixture::choose_entry(1);
    QWidget* window_b = open_from(windows::main_window().fingerprints_button, u"fingerprints_window"_s);
    QVERIFY(window_a && window_b);
    QCOMPARE(list_entries(window_a), (QStringList{u"00: 0001: Right index"_s, u"01: 0002: Left thumb"_s}));
    QCOMPARE(list_entries(window_b), list_entries(window_a));
    const qsizetype first = s.recorder.shown.size();

    // Refresh in A's window while B's PIN is held: a box says whose window it is; nothing reaches A.
    click(button_in(window_a, u"Refresh"_s));
    QCOMPARE(boxes_from(first), QStringList{u"PIN Code|This window belongs to Device [1] : Keymoss Virtual Key. "
                                            "Choose that device in the main window and enter its PIN."_s});
    QCOMPARE(retries_of(a), 8);
    // B's PIN is still held and still B's: B's own window reloads with it.
    click(button_in(window_b, u"Refresh"_s));
    QCOMPARE(list_entries(window_b).size(), 2);
    QCOMPARE(boxes_from(first).size(), 1);
    QCOMPARE(retries_of(b), 8);

    // The newer window's selection (B's 0002) is not A's: Delete in A with nothing selected there
    // hands nothing over; with A's first finger selected it deletes that one on A alone.
    auto choose = [](QWidget* window, int row) {
        auto* list = window->findChild<QListWidget*>();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    };
    choose(window_b, 1);
    click(button_in(window_a, u"Delete"_s));
    QTest::qWait(200);
    QCOMPARE(s.osascript->calls().size(), 0);
    choose(window_a, 0);
    click(button_in(window_a, u"Delete"_s));
    QString script;
    const ToolRun terminal = s.play_handoff(
        1, {{"PIN: ", pin.toUtf8()}, {"Delete fingerprint 0001 (Right index)? (y/N) ", "y"}}, &script);
    EXPECT_SHOWN(terminal, QStringList{u"Fingerprint deleted."_s, u"Done"_s});
    QVERIFY(script.contains(a) && !script.contains(b));
    QCOMPARE(template_names(a, pin), u"Left thumb"_s);
    QCOMPARE(template_names(b, other_pin), both.join(u", "_s));
    QCOMPARE(retries_of(a), 8);
    QCOMPARE(retries_of(b), 8);

    // B's window closed, A chosen again with its PIN: A's window reloads A's list.
    window_b->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    s.recorder.answers << pin;
    fixture::choose_entry(0);
    click(button_in(window_a, u"Refresh"_s));
    QCOMPARE(list_entries(window_a), QStringList{u"00: 0002: Left thumb"_s});
    // The box of A's first Refresh, "No item selected." of A's Delete with B's selection, A's PIN prompt.
    QCOMPARE(boxes_from(first).size(), 3);
    QCOMPARE(retries_of(a), 8);
}

QTEST_MAIN(TstE2eTwoKeys)
#include "tst_e2e_two_keys.moc"
