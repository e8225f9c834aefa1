// One handler at a time: while a handler waits in a run or a prompt, no press by any channel
// (mouse, keyboard, shortcut, accessibility action) starts another; a quit or a close of the main
// window during a run never reads as a success and leaves no process behind; the progress window
// is down before a box of its handler shows.
#include "support.h"
#include "ui/handler_wait.h"
#include "windows/main_window.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;
using Calls = QList<QStringList>;

namespace {

const QString pin = u"pin-SECRET-4711"_s;
const QString label = u"Device [1] : Yubico YubiKey"_s;

// Presses a control as a screen reader does, through its accessibility action.
void press_accessibly(QWidget* widget)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(face && face->actionInterface());
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

QList<QPushButton*> every_main_button(QWidget* root)
{
    QList<QPushButton*> buttons;
    for (const char* name : {"refresh_button", "passkeys_button", "change_pin_button", "fingerprints_button",
                             "cli_button", "about_button"})
        buttons << root->findChild<QPushButton*>(QString::fromLatin1(name));
    return buttons;
}

} // namespace

class TstBusyOneHandler : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { fixture::use_fake_osascript(); }
    void init();
    void cleanup();

    void nothing_starts_during_a_run();
    void nothing_starts_during_a_prompt();
    void quit_during_a_run_reads_as_no_success_data();
    void quit_during_a_run_reads_as_no_success();
    void closing_the_main_window_during_a_run();
    void progress_window_is_down_before_a_box();

private:
    fixture::MainWindowTest harness{{pin}};
    // The fixture's parts, under the names the tests use.
    dialogs::Recorder& recorder = harness.recorder;
    fixture::FakeTool*& fake = harness.fake;
    fixture::FakeOsascript*& osascript = harness.osascript;
    QWidget*& root = harness.root;

    void open()
    {
        harness.open("/dev/hidraw1: vendor=0x1050, product=0x0407 (Yubico YubiKey)\n");
        QVERIFY(QTest::qWaitForWindowExposed(root));
        fake->answer(u"-I_-c"_s, "existing rk(s): 3\nremaining rk(s): 22\n");
        fake->answer(u"-I"_s, "proto: 0x02\nuv modality: 0x2 (fingerprint)\n");
        fake->clear_calls();
        // Every feature button enabled, as after a device with everything was read.
        for (QPushButton* button : every_main_button(root))
            button->setEnabled(true);
    }
    Calls tool_calls() const { return fixture::masked(fake->calls(), pin); }
};

void TstBusyOneHandler::init()
{
    harness.start();
}

void TstBusyOneHandler::cleanup()
{
    harness.finish();
    QVERIFY(QTest::qWaitFor([] { return fixture::own_children().isEmpty(); }, 5000));
}

void TstBusyOneHandler::nothing_starts_during_a_run()
{
    open();
    fake->behave(u"-I_-c"_s, u"sleep"_s, "1500");
    recorder.answers << pin;
    QStringList combo_during;
    // Every button pressed by every channel while the storage run lasts.
    QTimer::singleShot(300, root, [&] {
        for (QPushButton* button : every_main_button(root)) {
            press_accessibly(button);
            button->click();
            QTest::mouseClick(button, Qt::LeftButton);
            button->setFocus();
            QTest::keyClick(button, Qt::Key_Space);
        }
        QTest::keyClick(root, Qt::Key_F5);
        QTest::keyClicks(windows::main_window().device_combobox->lineEdit(), u"typed"_s);
        press_accessibly(windows::main_window().device_combobox);
        for (int i = 0; i < windows::main_window().device_combobox->count(); ++i)
            combo_during << windows::main_window().device_combobox->itemText(i);
    });
    fixture::choose_entry(0);
    QTest::qWait(50);

    QCOMPARE(combo_during, QStringList{label});
    QCOMPARE(windows::device_var(), label);
    QCOMPARE(windows::main_window().device_combobox->count(), 1);
    QCOMPARE(tool_calls(), (Calls{{u"-I"_s, u"-c"_s, u"--pin-stdin"_s, u"/dev/hidraw1"_s},
                                  {u"-I"_s, u"--pin-stdin"_s, u"/dev/hidraw1"_s}}));
    QCOMPARE(recorder.shown.size(), 1); // the PIN prompt only: no About box, no other handler's box
    QCOMPARE(osascript->calls(), QList<QStringList>());
    QCOMPARE(fixture::table_rows().size(), 4);
    // Once the run is over, the windows take input again.
    QVERIFY(root->isEnabled());
    press_accessibly(root->findChild<QPushButton*>(u"about_button"_s));
    QTRY_COMPARE(recorder.shown.size(), 2);
    QCOMPARE(recorder.shown.last().title, u"About"_s);
}

void TstBusyOneHandler::nothing_starts_during_a_prompt()
{
    open();
    dialogs::set_recorder(nullptr);
    int abouts = 0;
    bool prompt_seen = false;
    // While the real PIN prompt is up, About is pressed through accessibility; then the prompt is
    // cancelled. An About box would be a second modal box standing on the prompt.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            ++abouts;
            box->reject();
        } else if (auto* prompt = qobject_cast<QInputDialog*>(modal)) {
            if (!prompt_seen) {
                prompt_seen = true;
                press_accessibly(root->findChild<QPushButton*>(u"about_button"_s));
                press_accessibly(root->findChild<QPushButton*>(u"refresh_button"_s));
                QTimer::singleShot(200, prompt, [prompt] { prompt->reject(); });
            }
        }
    });
    poll.start(20);
    fixture::choose_entry(0);
    poll.stop();
    QVERIFY(prompt_seen);
    QCOMPARE(abouts, 0);
    QCOMPARE(tool_calls(), Calls());
    QCOMPARE(windows::main_window().device_combobox->count(), 1);
}

void TstBusyOneHandler::quit_during_a_run_reads_as_no_success_data()
{
    QTest::addColumn<bool>("close_windows_first");
    // quit() asks every window to close first; exit() only ends every event loop.
    QTest::newRow("quit") << true;
    QTest::newRow("exit") << false;
}

// The application's quit during a run ends the run with its process, and the run reads as failed,
// so discovery opens no window; the handler shows no box.
void TstBusyOneHandler::quit_during_a_run_reads_as_no_success()
{
    QFETCH(bool, close_windows_first);
    open();
    fake->answer(u"-L_-r"_s, "00: aa = a.example\n");
    fake->behave(u"-L_-r"_s, u"sleep"_s, "3000");
    windows::main_window().device_combobox->setEditText(label);
    fixture::hold_pin(pin);
    const QList<QWidget*> before = QApplication::topLevelWidgets();
    QElapsedTimer clock;
    QTimer::singleShot(0, root, [] { QTest::mouseClick(windows::main_window().passkeys_button, Qt::LeftButton); });
    QTimer::singleShot(400, root, [close_windows_first] {
        if (close_windows_first)
            QCoreApplication::quit();
        else
            QCoreApplication::exit(0);
    });
    clock.start();
    QApplication::exec();
    QVERIFY2(clock.elapsed() < 2500, "the quit waited for the run");
    for (QWidget* w : QApplication::topLevelWidgets())
        QVERIFY2(before.contains(w) || !w->isVisible(), qPrintable(w->windowTitle()));
    QCOMPARE(recorder.shown.size(), 0);
    QCOMPARE(tool_calls(), (Calls{{u"-L"_s, u"-r"_s, u"--pin-stdin"_s, u"/dev/hidraw1"_s}}));
    QVERIFY(QTest::qWaitFor([] { return fixture::own_children().isEmpty(); }, 2000));
}

void TstBusyOneHandler::closing_the_main_window_during_a_run()
{
    open();
    fake->behave(u"-I_-c"_s, u"sleep"_s, "3000");
    recorder.answers << pin;
    bool visible_during = false;
    QTimer::singleShot(300, root, [&] {
        root->windowHandle()->close();
        visible_during = root->isVisible();
    });
    QElapsedTimer clock;
    clock.start();
    fixture::choose_entry(0);
    QVERIFY2(clock.elapsed() < 2500, "the close waited for the run");
    // The window closed once the handler had ended, not under it; the run ended and showed nothing.
    QVERIFY(visible_during);
    QVERIFY(!root->isVisible());
    QCOMPARE(fixture::table_rows(), QList<QStringList>());
    QCOMPARE(recorder.shown.size(), 1);
    QCOMPARE(tool_calls().size(), 1);
    QVERIFY(QTest::qWaitFor([] { return fixture::own_children().isEmpty(); }, 2000));
}

void TstBusyOneHandler::progress_window_is_down_before_a_box()
{
    open();
    dialogs::set_recorder(nullptr);
    // An older key: the storage run outlasts the progress window's delay, then its box shows.
    fake->answer(u"-I_-c"_s, "", "FIDO_ERR_INVALID_CBOR\n", 0);
    fake->behave(u"-I_-c"_s, u"sleep"_s, "900");
    bool progress_seen = false;
    QStringList boxes;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        progress_seen = progress_seen || ui::progress_window();
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* prompt = qobject_cast<QInputDialog*>(modal)) {
            prompt->setTextValue(pin);
            prompt->accept();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes << box->text().left(29) + (ui::progress_window() ? u" (progress window up)"_s : QString());
            box->accept();
        }
    });
    poll.start(20);
    fixture::choose_entry(0);
    poll.stop();
    QVERIFY(progress_seen);
    QCOMPARE(boxes, QStringList{u"This is an older key (probabl"_s});
}

QTEST_MAIN(TstBusyOneHandler)
#include "tst_busy_one_handler.moc"
