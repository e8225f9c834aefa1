// The windows on a small screen, from the keyboard and to a screen reader. Run on a 1600x1000
// screen with QT_SCALE_FACTOR=2, so 800x500 device-independent pixels: the main window's 800x600
// and the passkeys window's 800x650 do not fit as they are.
#include "support.h"
#include "windows/main_window.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QString pin = u"pin-SECRET-4711"_s;
const QString label = u"Device [1] : Yubico YubiKey"_s;

QString accessible_name(QWidget* widget)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// Every button of the window lies inside the screen's available area.
QStringList buttons_off_screen(QWidget* window)
{
    const QRect area = window->screen()->availableGeometry();
    QStringList off;
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        const QRect rect(button->mapToGlobal(QPoint(0, 0)), button->size());
        if (!area.contains(rect))
            off << button->text();
    }
    return off;
}

} // namespace

class TstAppWindows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windows_fit_the_screen();
    void keyboard();
    void screen_reader_names();

private:
    fixture::MainWindowTest harness{{pin}};
    // The fixture's parts, under the names the tests use.
    dialogs::Recorder& recorder = harness.recorder;
    fixture::FakeTool*& fake = harness.fake;
    fixture::FakeOsascript*& osascript = harness.osascript;
    QWidget*& root = harness.root;

    void open()
    {
        fake->answer(u"-L"_s, "/dev/hidraw1: vendor=0x1050, product=0x0407 (Yubico YubiKey)\n");
        fake->answer(u"-L_-r"_s, "00: aa = a.example\n");
        fake->answer(u"-L_-k_a.example"_s, "00: ID0 alice\n01: ID1 bob\n");
        fake->answer(u"-L_-e"_s, "00: 0001: thumb\n");
        root = fixture::open_main_window(&recorder);
        QVERIFY(QTest::qWaitForWindowExposed(root));
        windows::main_window().device_combobox->setEditText(label);
        fixture::hold_pin(pin);
        windows::main_window().passkeys_button->setEnabled(true);
        windows::main_window().fingerprints_button->setEnabled(true);
        fake->clear_calls();
    }
    QWidget* open_from(QPushButton* button, const QString& name)
    {
        const QList<QWidget*> before = QApplication::topLevelWidgets();
        QTest::mouseClick(button, Qt::LeftButton);
        QWidget* window = fixture::new_window_named(name, before);
        return window && QTest::qWaitForWindowExposed(window) ? window : nullptr;
    }
};

void TstAppWindows::initTestCase()
{
    fixture::use_fake_osascript();
    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(800, 500));
}

void TstAppWindows::init()
{
    harness.start();
}

void TstAppWindows::cleanup()
{
    harness.finish();
}

void TstAppWindows::windows_fit_the_screen()
{
    open();
    QCOMPARE(root->size(), QSize(800, 500));
    QCOMPARE(buttons_off_screen(root), QStringList());
    for (const char* name : {"passkeys_window", "fingerprints_window"}) {
        QPushButton* button = QString::fromLatin1(name) == u"passkeys_window"_s
                                  ? windows::main_window().passkeys_button
                                  : windows::main_window().fingerprints_button;
        QWidget* window = open_from(button, QString::fromLatin1(name));
        QVERIFY(window);
        QCOMPARE(buttons_off_screen(window), QStringList());
        QVERIFY(window->screen()->availableGeometry().contains(window->geometry()));
        // Centred over the main window, where the screen leaves room for that.
        QVERIFY2(qAbs(window->geometry().center().x() - root->geometry().center().x()) <= 1, name);
        window->close();
    }
    QWidget* passkeys = open_from(windows::main_window().passkeys_button, u"passkeys_window"_s);
    QCOMPARE(passkeys->size(), QSize(800, 500));
}

void TstAppWindows::keyboard()
{
    open();
    // F5 in the main window is Refresh.
    QTest::keyClick(root, Qt::Key_F5);
    QCOMPARE(fake->calls(), (QList<QStringList>{{u"-L"_s}}));
    windows::main_window().device_combobox->setEditText(label);
    fixture::hold_pin(pin);
    windows::main_window().passkeys_button->setEnabled(true);

    // Enter on a focused button presses it.
    auto* about = root->findChild<QPushButton*>(u"about_button"_s);
    about->setFocus();
    QTest::keyClick(about, Qt::Key_Return);
    QCOMPARE(recorder.shown.size(), 1);
    QCOMPARE(recorder.shown.first().title, u"About"_s);

    // Delete in the passkeys table does what "delete passkey" does; Escape closes the window.
    QPointer<QWidget> passkeys = open_from(windows::main_window().passkeys_button, u"passkeys_window"_s);
    QVERIFY(passkeys);
    auto* table = passkeys->findChild<QTreeWidget*>();
    table->setFocus();
    table->topLevelItem(1)->setSelected(true);
    QTest::keyClick(table, Qt::Key_Delete);
    QVERIFY(osascript->wait_for_calls(1));
    QVERIFY(osascript->calls().first().at(1).contains(u"'-D' '-i' 'ID1'"_s));
    QTRY_VERIFY(!passkeys);
    passkeys = open_from(windows::main_window().passkeys_button, u"passkeys_window"_s);
    QTest::keyClick(passkeys, Qt::Key_Escape);
    QTRY_VERIFY(!passkeys);

    // In a Fingerprints window F5 is its Refresh, Escape closes it.
    QPointer<QWidget> fingerprints = open_from(windows::main_window().fingerprints_button, u"fingerprints_window"_s);
    QVERIFY(fingerprints);
    fake->answer(u"-L_-e"_s, "00: 0001: thumb\n01: 0002: index\n");
    QTest::keyClick(fingerprints, Qt::Key_F5);
    QCOMPARE(fingerprints->findChild<QListWidget*>()->count(), 2);
    QTest::keyClick(fingerprints, Qt::Key_Escape);
    QTRY_VERIFY(!fingerprints);
}

void TstAppWindows::screen_reader_names()
{
    open();
    auto* select = root->findChild<QLabel*>();
    QCOMPARE(select->text(), u"Select Device:"_s);
    QCOMPARE(select->buddy(), windows::main_window().device_combobox.data());
    QCOMPARE(accessible_name(windows::main_window().tree), u"Device information"_s);
    QCOMPARE(accessible_name(root), root->windowTitle());
    QWidget* passkeys = open_from(windows::main_window().passkeys_button, u"passkeys_window"_s);
    QCOMPARE(accessible_name(passkeys->findChild<QTreeWidget*>()), u"Passkeys"_s);
    QCOMPARE(accessible_name(passkeys), u"Resident Keys / Passkeys"_s);
    QWidget* fingerprints = open_from(windows::main_window().fingerprints_button, u"fingerprints_window"_s);
    QCOMPARE(accessible_name(fingerprints->findChild<QListWidget*>()), u"Fingerprints"_s);
    QCOMPARE(accessible_name(fingerprints), u"Fingerprints"_s);
}

QTEST_MAIN(TstAppWindows)
#include "tst_app_windows.moc"
