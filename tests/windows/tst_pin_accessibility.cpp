// What an accessibility client of the session learns while the PIN is typed: a listener on the
// AT-SPI bus (pyatspi, as screen readers use it) records every text-changed event while the real
// PIN prompt of the main window is typed into. Needs an X display, a D-Bus session with the
// accessibility bus and Debian's python3-pyatspi; with KEYMOSS_ACCESSIBILITY set (as CI does) a
// missing part fails the test instead of skipping it.
#include "support.h"
#include "windows/main_window.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Characters no window text holds, so that any event carrying one of them carries the PIN.
const QString pin = u"\u00c6\u00d8\u00a7\u00b6\u00f7\u00d7"_s;
// Typed into the combo box first: the listener must see these, or it proves nothing.
const QString probe = u"\u00de\u00dd"_s;

#define REQUIRE(condition, why)                                     \
    do {                                                            \
        if (!(condition)) {                                         \
            if (qEnvironmentVariableIsSet("KEYMOSS_ACCESSIBILITY")) \
                QFAIL(why);                                         \
            QSKIP(why);                                             \
        }                                                           \
    } while (false)

void type_text(QWidget* widget, const QString& text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_A, QString(c), Qt::NoModifier);
}

struct Event {
    QString type;
    QString role;
    QString text;
};

// The listener's lines so far.
QList<Event> events_of(const QByteArray& out)
{
    QList<Event> events;
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 3)
            events.append({QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]),
                           QString::fromUtf8(QByteArray::fromHex(fields[2]))});
    }
    return events;
}

bool carries_any_of(const Event& event, const QString& characters)
{
    for (const QChar c : characters)
        if (event.text.contains(c))
            return true;
    return false;
}

} // namespace

class TstPinAccessibility : public QObject {
    Q_OBJECT
private slots:
    void typed_pin_reaches_no_accessibility_client();
};

void TstPinAccessibility::typed_pin_reaches_no_accessibility_client()
{
    REQUIRE(QGuiApplication::platformName() == u"xcb"_s, "needs the xcb platform on an X display");
    REQUIRE(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), "needs a D-Bus session");
    REQUIRE(QFile::exists(u"/usr/bin/python3"_s), "needs /usr/bin/python3 with pyatspi");
    QProcess listener;
    listener.start(u"/usr/bin/python3"_s, {QStringLiteral(KEYMOSS_ATSPI_LISTENER)});
    REQUIRE(listener.waitForReadyRead(20000) && listener.readLine().trimmed() == "ready",
            "the AT-SPI listener did not start (python3-pyatspi, at-spi2-core)");
    QByteArray heard;
    QObject::connect(&listener, &QProcess::readyReadStandardOutput, &listener,
                     [&] { heard += listener.readAllStandardOutput(); });

    // The real prompt, not the recorder, takes the PIN.
    fixture::MainWindowTest window({pin});
    window.start(fixture::Osascript::none);
    window.fake->answer(u"-I_-c"_s, "existing rk(s): 0\nremaining rk(s): 25\n");
    window.fake->answer(u"-I"_s, "pin set: yes\n");
    QWidget* root = window.open("/dev/hidraw7: vendor=0x1050, product=0x0407 (Acme Key)\n", /*record=*/false);
    QVERIFY(QTest::qWaitForWindowExposed(root));

    // Text typed into the combo box reaches the listener, character by character.
    QLineEdit* combo_text = windows::main_window().device_combobox->lineEdit();
    QVERIFY(combo_text);
    combo_text->setFocus();
    type_text(combo_text, probe);
    const auto heard_probe = [&] {
        const QList<Event> events = events_of(heard);
        return std::any_of(events.cbegin(), events.cend(),
                           [](const Event& e) { return e.text.contains(probe.back()); });
    };
    QTRY_VERIFY2_WITH_TIMEOUT(heard_probe(), "the listener heard nothing typed: it proves nothing", 20000);
    combo_text->clear();

    // The PIN typed into the real prompt, key by key.
    bool typed = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, &answer, [&] {
        auto* prompt = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!prompt)
            return;
        if (typed) { // a later prompt (the combo box's edited text chosen again) is cancelled
            prompt->reject();
            return;
        }
        typed = true;
        auto* field = prompt->findChild<QLineEdit*>();
        type_text(field, pin);
        QTest::qWait(500); // the events of each character go out
        QTest::keyClick(field, Qt::Key_Return);
    });
    answer.start(50);
    const qsizetype before = events_of(heard).size();
    fixture::choose_entry(0);
    QTRY_VERIFY(typed);
    QTest::qWait(2000); // whatever the bridge still sends arrives
    listener.closeWriteChannel();
    QVERIFY(listener.waitForFinished(10000));
    heard += listener.readAllStandardOutput();
    window.close();

    const QList<Event> events = events_of(heard).mid(before);
    int field_events = 0;
    for (const Event& event : events) {
        QVERIFY2(!carries_any_of(event, pin),
                 qPrintable(u"an event carried a character of the PIN: "_s + event.type + u" from "_s + event.role));
        field_events += event.role == u"password text"_s;
    }
    qInfo("events after the probe: %lld, %d of them from the PIN field", qlonglong(events.size()), field_events);
}

QTEST_MAIN(TstPinAccessibility)
#include "tst_pin_accessibility.moc"
