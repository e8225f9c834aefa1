// The window against keys as Linux shows them (tests/fixtures/kernel_key) when a key is held by
// another program or pulled out while the window reads it: its box carries the tool's words.
// The program runs itself in a keys' namespace, where every tool run the window makes is answered.
#include "kernel_key_fixture.h"
#include "tst_e2e.h"

#include <QApplication>
#include <thread>
#include <unistd.h>

using namespace e2e;

namespace {

// The main window over the key at node 0; closed, and the key removed, when it goes.
struct KeyInWindow {
    const kernel_key::Fixture& keys;
    dialogs::Recorder recorder;
    QWidget* root = nullptr;

    ~KeyInWindow()
    {
        if (root)
            fixture::close_main_window(root);
        keys.command({u"remove"_s, u"0"_s});
    }
    // Lists the key and chooses it with its PIN, meanwhile running alongside; the one box shown
    // after the prompt, or what was shown instead.
    QString only_box_after_choosing(const std::function<void()>& meanwhile = [] {})
    {
        root = fixture::open_main_window_with_tool(kernel_key::tool(), &recorder);
        click(root->findChild<QPushButton*>(u"refresh_button"_s));
        if (ui::session().device_strings != QStringList{u"/dev/hidraw0"_s})
            return u"not listed: "_s + ui::session().device_strings.join(u' ');
        recorder.answers << pin;
        std::thread side(meanwhile);
        fixture::choose_entry(0);
        side.join();
        QStringList boxes;
        for (const dialogs::Shown& box : recorder.shown)
            if (box.kind != dialogs::Kind::Prompt)
                boxes << box.title + u'|' + box.text;
        return boxes.size() == 1 ? boxes.first() : u"boxes: "_s + boxes.join(u"\n--\n"_s);
    }
};

} // namespace

class TstKernelKeyWindowTrouble : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void key_held_by_another_program();
    void key_pulled_out_while_read();

private:
    kernel_key::Fixture keys;
};

void TstKernelKeyWindowTrouble::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("the keys' namespace needs root");
    fixture::use_fake_osascript();
}

void TstKernelKeyWindowTrouble::key_held_by_another_program()
{
    QVERIFY(keys.ready());
    QCOMPARE(keys.add({u"--seed-demo"_s, u"--pin"_s, pin}), 0);
    QVERIFY(keys.hold(0, u"firefox"_s));
    KeyInWindow window{keys};
    const QString box = window.only_box_after_choosing();
    QVERIFY2(box.startsWith(u"Error|Storage command execution failed: "_s)
                 && box.contains(u"fido2-korvex: open /dev/hidraw0: the key is in use by another program (firefox, "
                                 "process "_s),
             qPrintable(box));
    QCOMPARE(table_lines(), QStringList{});
}

void TstKernelKeyWindowTrouble::key_pulled_out_while_read()
{
    QVERIFY(keys.ready());
    QCOMPARE(keys.add({u"--seed-demo"_s, u"--pin"_s, pin, u"--answer-delay"_s, u"3000"_s}), 0);
    // Every answer takes 3 s: half-way through the getInfo of the window's first run on the key.
    KeyInWindow window{keys};
    const QString box = window.only_box_after_choosing([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        keys.unplug(0);
    });
    QVERIFY2(box.startsWith(u"Error|Storage command execution failed: "_s)
                 && box.contains(u"fido2-korvex: open /dev/hidraw0: the key was removed: plug it in again and "
                                 "press Refresh in the main window and choose it anew"_s),
             qPrintable(box));
    QCOMPARE(table_lines(), QStringList{});
}

int main(int argc, char** argv)
{
    kernel_key::run_in_session(argc, argv);
    QApplication application(argc, argv);
    TstKernelKeyWindowTrouble test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_kernel_key_window_trouble.moc"
