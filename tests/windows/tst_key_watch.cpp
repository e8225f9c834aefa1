// Keys plugged in and pulled out while the window is open: a directory standing in for /dev, whose
// hidraw nodes the test adds and removes, and the fake tool's listing changed to match.
#include "support.h"
#include "ui/dialogs.h"
#include "ui/handler_wait.h"
#include "ui/session.h"
#include "windows/main_window.h"
#include "windows/key_watch.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

using namespace Qt::StringLiterals;
using Calls = QList<QStringList>;

namespace {

const QString pin = u"pin-SECRET-4711"_s;
const QByteArray first = "/dev/hidraw1: vendor=0x1050, product=0x0407 (Yubico YubiKey)\n";
const QByteArray second = "/dev/hidraw2: vendor=0x096e, product=0x0866 (Feitian BioPass)\n";
const QString first_label = u"Device [1] : Yubico YubiKey"_s;
const QByteArray info = "uv modality: 0x2 (fingerprint)\n";

QStringList entries()
{
    QStringList texts;
    for (int i = 0; i < windows::main_window().device_combobox->count(); ++i)
        texts << windows::main_window().device_combobox->itemText(i);
    return texts;
}

QWidget* window_named(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

int listings(const fixture::FakeTool& fake)
{
    int n = 0;
    for (const QStringList& call : fake.calls())
        n += call == QStringList{u"-L"_s};
    return n;
}

} // namespace

class TstKeyWatch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { fixture::use_fake_osascript(); }
    void init();
    void cleanup();

    void chosen_key_pulled_out();
    void key_plugged_in_keeps_the_choice_data();
    void key_plugged_in_keeps_the_choice();
    void re_enumeration_is_one_change();
    void change_during_a_handler_waits();
    void writes_to_a_node_change_nothing();

private:
    dialogs::Recorder recorder;
    fixture::FakeTool* fake = nullptr;
    fixture::FakeOsascript* osascript = nullptr;
    QTemporaryDir dev;
    QWidget* root = nullptr;

    void plug(const QString& node) { QVERIFY(fixture::write_file(dev.filePath(node), {})); }
    void pull(const QString& node) { QVERIFY(QFile::remove(dev.filePath(node))); }
    void open(const QByteArray& listing)
    {
        fake->answer(u"-L"_s, listing);
        root = fixture::open_main_window(&recorder);
        windows::watch_keys(root, dev.path());
        fake->clear_calls();
    }
    void choose(int index)
    {
        recorder.answers << pin;
        fixture::choose_entry(index);
        recorder.shown.clear();
        fake->clear_calls();
    }
};

void TstKeyWatch::init()
{
    recorder = {};
    fake = new fixture::FakeTool;
    osascript = new fixture::FakeOsascript;
    for (const QString& node : QDir(dev.path()).entryList(QDir::Files | QDir::System))
        QFile::remove(dev.filePath(node));
}

void TstKeyWatch::cleanup()
{
    fixture::close_main_window(root);
    root = nullptr;
    delete osascript;
    delete fake;
}

// The chosen key pulled out while its Passkeys and Fingerprints windows are open: its table is
// emptied, the buttons and the key's menu items disabled, its PIN dropped, and the main window and
// both windows say that it was removed; the windows refuse their actions with the same words.
void TstKeyWatch::chosen_key_pulled_out()
{
    plug(u"hidraw1"_s);
    plug(u"hidraw2"_s);
    open(first + second);
    fake->answer(u"-I_-c"_s, "existing rk(s): 3\nremaining rk(s): 22\n");
    fake->answer(u"-I"_s, info);
    fake->answer(u"-L_-r"_s, "00: aa = a.example\n");
    fake->answer(u"-L_-k_a.example"_s, "00: ID0 u0\n");
    fake->answer(u"-L_-e"_s, "00: 0001: thumb\n");
    choose(0);
    fixture::click(windows::main_window().passkeys_button);
    QPointer<QWidget> passkeys = window_named(u"passkeys_window"_s);
    fixture::click(windows::main_window().fingerprints_button);
    QPointer<QWidget> fingerprints = window_named(u"fingerprints_window"_s);
    QVERIFY(passkeys && fingerprints);

    fake->answer(u"-L"_s, second);
    fake->clear_calls();
    pull(u"hidraw1"_s);
    const QString removed = first_label + u" was removed."_s;
    auto* line = root->findChild<QLabel*>(u"key_status"_s);
    QTRY_COMPARE_WITH_TIMEOUT(line->text(), removed, 5000);
    QVERIFY(!line->isHidden());
    QCOMPARE(entries(), QStringList{u"Device [1] : Feitian BioPass"_s});
    QCOMPARE(windows::main_window().device_combobox->currentText(), QString());
    QCOMPARE(fixture::table_rows(), Calls());
    for (QPushButton* button :
         {windows::main_window().passkeys_button.data(), windows::main_window().fingerprints_button.data(),
          windows::main_window().change_pin_button.data()})
        QVERIFY(!button->isEnabled());
    for (const char* name : {"read_again_action", "reset_action", "passkeys_action", "change_pin_action"})
        QVERIFY2(!root->findChild<QAction*>(QLatin1String(name))->isEnabled(), name);
    QCOMPARE(fixture::held_pin(), std::nullopt);
    QCOMPARE(fake->calls(), (Calls{{u"-L"_s}}));
    QCOMPARE(recorder.shown.size(), 0);

    QCOMPARE(passkeys->findChild<QLabel*>(u"key_label"_s)->text(), removed);
    QCOMPARE(fingerprints->findChild<QLabel*>(u"key_label"_s)->text(), removed);
    passkeys->findChild<QTreeWidget*>()->topLevelItem(0)->setSelected(true);
    fixture::click(fixture::button_in(passkeys, u"delete passkey"_s));
    fixture::click(fixture::button_in(fingerprints, u"Refresh"_s));
    fingerprints->findChild<QListWidget*>()->item(0)->setSelected(true);
    fixture::click(fixture::button_in(fingerprints, u"Delete"_s));
    QCOMPARE(recorder.shown.size(), 3);
    for (const dialogs::Shown& box : recorder.shown)
        QCOMPARE(box.title + u"|"_s + box.text, u"Error|"_s + removed);
    QTest::qWait(200);
    QCOMPARE(fake->calls(), (Calls{{u"-L"_s}}));
    QVERIFY(osascript->calls().isEmpty());
    QVERIFY(passkeys && passkeys->isVisible());
}

void TstKeyWatch::key_plugged_in_keeps_the_choice_data()
{
    QTest::addColumn<bool>("chosen");
    QTest::newRow("a key chosen") << true;
    QTest::newRow("none chosen") << false;
}

// A key plugged in ahead of the chosen one renumbers it: it stays chosen, its table and PIN kept.
// While none is chosen the new key is listed and nothing is chosen or asked for.
void TstKeyWatch::key_plugged_in_keeps_the_choice()
{
    QFETCH(bool, chosen);
    plug(u"hidraw2"_s);
    open(second);
    fake->answer(u"-I"_s, info);
    if (chosen)
        choose(0);
    const auto rows = fixture::table_rows();
    fake->answer(u"-L"_s, first + second);
    plug(u"hidraw1"_s);
    QTRY_COMPARE_WITH_TIMEOUT(entries().size(), 2, 5000);
    QCOMPARE(windows::main_window().device_combobox->currentText(),
             chosen ? u"Device [2] : Feitian BioPass"_s : QString());
    QCOMPARE(fixture::table_rows(), rows);
    QCOMPARE(fixture::held_pin(), chosen ? std::optional<QString>(pin) : std::nullopt);
    QVERIFY(recorder.shown.isEmpty());
    QCOMPARE(fake->calls(), (Calls{{u"-L"_s}}));
    if (chosen) {
        // The handlers act on it under its new number.
        fake->clear_calls();
        fixture::click(windows::main_window().fingerprints_button);
        QCOMPARE(fake->calls().value(0).value(3), u"/dev/hidraw2"_s);
    }
}

// Removed and back within a second: the list is read once.
void TstKeyWatch::re_enumeration_is_one_change()
{
    plug(u"hidraw1"_s);
    open(first);
    pull(u"hidraw1"_s);
    QTest::qWait(100);
    plug(u"hidraw1"_s);
    QTRY_COMPARE_WITH_TIMEOUT(listings(*fake), 1, 5000);
    QTest::qWait(1500);
    QCOMPARE(listings(*fake), 1);
}

// A change while a handler runs (a run, a prompt, a box) is taken up once it has ended.
void TstKeyWatch::change_during_a_handler_waits()
{
    open(first);
    fake->answer(u"-L"_s, first + second);
    ui::run_handler([&] {
        plug(u"hidraw2"_s);
        QTest::qWait(1800);
        QCOMPARE(listings(*fake), 0);
    });
    QTRY_COMPARE_WITH_TIMEOUT(listings(*fake), 1, 5000);
    QCOMPARE(entries().size(), 2);
}

// The tool's own writes to a node notify the directory too; they are no change of keys.
void TstKeyWatch::writes_to_a_node_change_nothing()
{
    plug(u"hidraw1"_s);
    open(first);
    QFile node(dev.filePath(u"hidraw1"_s));
    QVERIFY(node.open(QIODevice::WriteOnly));
    for (int i = 0; i < 5; ++i) {
        node.write("x");
        node.flush();
        QTest::qWait(50);
    }
    QTest::qWait(1500);
    QCOMPARE(listings(*fake), 0);
}

QTEST_MAIN(TstKeyWatch)
#include "tst_key_watch.moc"
