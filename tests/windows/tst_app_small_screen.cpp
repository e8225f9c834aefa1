// The windows on a screen smaller than the main window's least size: 1280x800 at scale factor 2,
// 640x400 device-independent pixels, with window frames. Every window's frame, decorations
// included, stays inside the available area with all its buttons, and a long PIN question wraps.
#include "support.h"
#include "keyinfo/pin_messages.h"
#include "ui/dialogs.h"
#include "windows/main_window.h"

#include <QApplication>
#include <QInputDialog>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QString label = u"Device [1] : Yubico YubiKey"_s;

// What of the window stands outside the available area: its frame, or a button by its text.
QStringList off_screen(QWidget* window)
{
    const QRect area = window->screen()->availableGeometry();
    QStringList off;
    if (!area.contains(window->frameGeometry()))
        off << u"frame %1,%2 %3x%4"_s.arg(window->frameGeometry().x())
                   .arg(window->frameGeometry().y())
                   .arg(window->frameGeometry().width())
                   .arg(window->frameGeometry().height());
    for (QPushButton* button : window->findChildren<QPushButton*>())
        if (button->isVisible() && !area.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())))
            off << button->text();
    return off;
}

} // namespace

class TstAppSmallScreen : public QObject {
    Q_OBJECT
    dialogs::Recorder recorder;
    fixture::FakeTool* fake = nullptr;
    QWidget* root = nullptr;

private slots:
    void initTestCase() { QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(640, 400)); }
    void init()
    {
        recorder = {};
        fake = new fixture::FakeTool;
        fake->answer(u"-L"_s, "/dev/hidraw1: vendor=0x1050, product=0x0407 (Yubico YubiKey)\n");
        fake->answer(u"-L_-r"_s, "00: aa = a.example\n");
        fake->answer(u"-L_-k_a.example"_s, "00: ID0 alice\n");
        fake->answer(u"-L_-e"_s, "00: 0001: thumb\n");
        root = fixture::open_main_window(&recorder);
        QVERIFY(QTest::qWaitForWindowExposed(root));
    }
    void cleanup()
    {
        fixture::close_main_window(root);
        root = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete fake;
    }

    void windows_and_their_frames_fit()
    {
        QVERIFY(root->frameGeometry() != root->geometry()); // the screen frames its windows
        QTRY_COMPARE(off_screen(root), QStringList());
        windows::main_window().device_combobox->setEditText(label);
        fixture::hold_pin(u"pin-SECRET-4711"_s);
        windows::main_window().passkeys_button->setEnabled(true);
        windows::main_window().fingerprints_button->setEnabled(true);
        for (const QString& name : {u"passkeys_window"_s, u"fingerprints_window"_s}) {
            const QList<QWidget*> before = QApplication::topLevelWidgets();
            QTest::mouseClick(name == u"passkeys_window"_s ? windows::main_window().passkeys_button
                                                           : windows::main_window().fingerprints_button,
                              Qt::LeftButton);
            QWidget* window = fixture::new_window_named(name, before);
            QVERIFY2(window && QTest::qWaitForWindowExposed(window), qPrintable(name));
            QTRY_COMPARE(off_screen(window), QStringList());
            window->close();
        }
    }

    // The prompt that asks again for a forgotten PIN wraps its text, so its buttons stay on screen.
    void forgotten_pin_prompt_fits()
    {
        QInputDialog* prompt = dialogs::make_prompt_dialog(u"PIN Code"_s, keyinfo::forgotten_pin_prompt_text(label),
                                                           /*masked=*/true, root);
        prompt->show();
        QVERIFY(QTest::qWaitForWindowExposed(prompt));
        QTRY_COMPARE(off_screen(prompt), QStringList());
        delete prompt;
    }
};

QTEST_MAIN(TstAppSmallScreen)
#include "tst_app_small_screen.moc"
