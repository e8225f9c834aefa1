// The windows during slow tool runs: they keep painting, take no input, and a progress window
// names the activity; passkey discovery can be cancelled from it.
#include "support.h"
#include "ui/handler_wait.h"
#include "windows/main_window.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QString pin = u"pin-SECRET-4711"_s;

struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

QString progress_text()
{
    QWidget* window = ui::progress_window();
    return window ? window->findChild<QLabel*>(u"progress_label"_s)->text() : QString();
}

// Runs fn every 20 ms until it returns true; the timer lives as long as the caller's scope.
struct Poll {
    QTimer timer;
    explicit Poll(std::function<bool()> fn)
    {
        QObject::connect(&timer, &QTimer::timeout, &timer, [this, fn] {
            if (fn())
                timer.stop();
        });
        timer.start(20);
    }
};

} // namespace

class TstBusy : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void window_lives_during_run();
    void discovery_cancelled_from_progress_window();

private:
    fixture::MainWindowTest harness{{pin}};
    // The fixture's parts, under the names the tests use.
    dialogs::Recorder& recorder = harness.recorder;
    fixture::FakeTool*& fake = harness.fake;
    QWidget*& root = harness.root;

    void open()
    {
        harness.open("/dev/hidraw1: vendor=0x1050, product=0x0407 (Yubico YubiKey)\n");
        QVERIFY(QTest::qWaitForWindowExposed(root));
    }
    qsizetype about_boxes() const
    {
        return std::count_if(recorder.shown.begin(), recorder.shown.end(),
                             [](const dialogs::Shown& box) { return box.title == u"About"_s; });
    }
};

void TstBusy::init()
{
    harness.start();
}

void TstBusy::cleanup()
{
    harness.finish();
}

void TstBusy::window_lives_during_run()
{
    open();
    fake->answer(u"-I_-c"_s, "existing rk(s): 3\n");
    fake->behave(u"-I_-c"_s, u"sleep"_s, "1200");
    fake->answer(u"-I"_s, "proto: 0x02\n");
    recorder.answers << pin;

    PaintCounter counter;
    root->installEventFilter(&counter);
    int paints_before = -1;
    int paints_during = -1;
    bool busy_cursor = false;
    QString shown_text;
    bool cancel_shown = true;
    QPushButton* about = root->findChild<QPushButton*>(u"about_button"_s);
    QTimer::singleShot(100, root, [&] {
        paints_before = counter.paints;
        root->update();
    });
    QTimer::singleShot(300, root, [&] {
        paints_during = counter.paints;
        busy_cursor = QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
        QTest::mouseClick(about, Qt::LeftButton);
        QTest::keyClick(about, Qt::Key_Space);
    });
    // Once up, the progress window names the run; Escape and closing do not end a run that
    // cannot be cancelled.
    Poll poll([&] {
        QWidget* window = ui::progress_window();
        if (!window)
            return false;
        shown_text = progress_text();
        cancel_shown = window->findChild<QPushButton*>(u"progress_cancel"_s)->isVisible();
        QTest::keyClick(window, Qt::Key_Escape);
        window->close();
        return true;
    });
    fixture::choose_entry(0);
    root->removeEventFilter(&counter);

    QVERIFY(paints_before >= 0);
    QVERIFY2(paints_during > paints_before, "the window did not repaint during the run");
    QVERIFY(busy_cursor);
    QCOMPARE(shown_text, u"Reading the key's information"_s);
    QVERIFY(!cancel_shown);
    QCOMPARE(fixture::table_rows(), (QList<QStringList>{{u"existing rk(s)"_s, u"3"_s}, {u"proto"_s, u"0x02"_s}}));
    // The click on About was dropped, not kept for later.
    QTest::qWait(50);
    QCOMPARE(about_boxes(), 0);
    QVERIFY(!ui::progress_window());
    QVERIFY(!QGuiApplication::overrideCursor());
    // Input works again once the run is over.
    QTest::mouseClick(about, Qt::LeftButton);
    QCOMPARE(about_boxes(), 1);
}

void TstBusy::discovery_cancelled_from_progress_window()
{
    open();
    QByteArray parties;
    for (int i = 1; i <= 5; ++i) {
        const QString rp = u"rp%1.example"_s.arg(i);
        parties += "0" + QByteArray::number(i) + ": aa = " + rp.toUtf8() + "\n";
        fake->answer(u"-L_-k_"_s + rp, "00: ID" + QByteArray::number(i) + " user\n");
        fake->behave(u"-L_-k_"_s + rp, u"sleep"_s, "300");
    }
    fake->answer(u"-L_-r"_s, parties);
    windows::main_window().device_combobox->setEditText(u"Device [1] : Yubico YubiKey"_s);
    fixture::hold_pin(pin);
    QPushButton* passkeys = windows::main_window().passkeys_button;
    passkeys->setEnabled(true);

    QString shown_text;
    Poll poll([&] {
        QWidget* window = ui::progress_window();
        if (!window)
            return false;
        shown_text = progress_text();
        QTest::mouseClick(window->findChild<QPushButton*>(u"progress_cancel"_s), Qt::LeftButton);
        return true;
    });
    const QList<QWidget*> before = QApplication::topLevelWidgets();
    QTest::mouseClick(passkeys, Qt::LeftButton);
    QTest::qWait(20);

    QVERIFY2(QRegularExpression(u"^Reading passkeys: relying party [1-5] of 5$"_s).match(shown_text).hasMatch(),
             qPrintable(shown_text));
    QCOMPARE(recorder.shown.size(), 0);
    for (QWidget* w : QApplication::topLevelWidgets())
        QVERIFY(before.contains(w) || !w->isVisible());
    const QList<QStringList> calls = fake->calls();
    QVERIFY(calls.size() < 6);
    QVERIFY(!calls.contains(QStringList{u"-L"_s, u"-k"_s, u"rp5.example"_s, u"--pin-stdin"_s, u"/dev/hidraw1"_s}));

    // The next discovery is not cancelled by the earlier one and runs to its window.
    for (int i = 1; i <= 5; ++i)
        QFile::remove(fake->dir.filePath(u"-L_-k_rp%1.example.sleep"_s.arg(i)));
    fake->clear_calls();
    QTest::qWait(20);
    QTest::mouseClick(passkeys, Qt::LeftButton);
    QCOMPARE(fake->calls().size(), 6);
    QCOMPARE(recorder.shown.size(), 0);
    bool window_opened = false;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!before.contains(w) && w->isVisible() && w->windowTitle() == u"Resident Keys / Passkeys"_s) {
            window_opened = true;
            w->close();
        }
    QVERIFY(window_opened);
}

QTEST_MAIN(TstBusy)
#include "tst_busy.moc"
