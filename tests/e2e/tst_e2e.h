#pragma once
// The application against the real fido2-korvex and a virtual key: what every window test of
// that kind shares. The fake osascript records each hand-off; a test then plays the Terminal
// window, running the recorded shell text on a pseudo-terminal and answering the tool's questions.
#include "key_calls.h"
#include "support.h"
#include "terminal_run.h"
#include "ui/dialogs.h"
#include "ui/handler_wait.h"
#include "ui/session.h"
#include "virtual_key.h"
#include "windows/main_window.h"

#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>
#include <optional>

namespace e2e {

using namespace Qt::StringLiterals;
using Rows = QList<QStringList>;
using fixture::button_in;
using fixture::click;
using vkey_fixture::Step;
using vkey_fixture::ToolRun;

// Words no tool output holds by chance, so a leak is seen wherever it happens.
inline const QString pin = u"kv-Secret-4711"_s;
inline const QString wrong_pin = u"kv-Wrong-0815"_s;
inline const QString new_pin = u"kv-Newer-2718"_s;
// The prompt that asks in place for a PIN the application forgot.
inline const QString forgotten =
    u"PIN Code|The PIN is no longer held: the key refused it, or it was changed. Enter the "
    "PIN of Device [1] : Keymoss Virtual Key (enter 0000 if no PIN is set/known):"_s;

inline QString tool_path()
{
    return QStringLiteral(KEYMOSS_KORVEX);
}

// A text fit for failure output: the PIN never shows there.
inline QString safe(QString text)
{
    return text.replace(pin, u"<PIN>"_s).replace(new_pin, u"<NEW PIN>"_s);
}
inline QString safe(const QByteArray& text)
{
    return safe(QString::fromUtf8(text));
}

// "PIN" and "WRONG" stand for the test PINs.
inline QString filled(const QString& word)
{
    return word == u"PIN"_s ? pin : word == u"WRONG"_s ? wrong_pin : word;
}

// The window, named name, that pressing button opens over the main window.
inline QWidget* open_from(QPushButton* button, const QString& name)
{
    QWidget* root = ui::root();
    const QList<QWidget*> before = root->findChildren<QWidget*>(name, Qt::FindDirectChildrenOnly);
    QTest::mouseClick(button, Qt::LeftButton);
    for (QWidget* w : root->findChildren<QWidget*>(name, Qt::FindDirectChildrenOnly))
        if (!before.contains(w) && w->isWindow() && w->isVisible())
            return QTest::qWaitForWindowExposed(w) ? w : nullptr;
    return nullptr;
}

// Domain and user of each passkey row.
inline Rows passkey_rows(QWidget* window)
{
    Rows rows;
    auto* table = window->findChild<QTreeWidget*>();
    for (int i = 0; i < table->topLevelItemCount(); ++i)
        rows << QStringList{table->topLevelItem(i)->text(0), table->topLevelItem(i)->text(2)};
    return rows;
}

inline QStringList list_entries(QWidget* window)
{
    QStringList entries;
    auto* list = window->findChild<QListWidget*>();
    for (int i = 0; i < list->count(); ++i)
        entries << list->item(i)->text();
    return entries;
}

// The main window's table as "key: value" lines.
inline QStringList table_lines()
{
    QStringList table;
    for (const QStringList& row : fixture::table_rows())
        table << row.join(u": "_s);
    return table;
}

// Empty when the terminal showed every text and never the PIN (echo is off while it is typed);
// otherwise what went wrong.
inline QString transcript_problem(const QByteArray& shown, const QStringList& present)
{
    for (const QString& text : present)
        if (!shown.contains(text.toUtf8()))
            return text + u" not in:\n"_s + safe(shown);
    return shown.contains(pin.toUtf8()) ? u"the PIN showed on the terminal:\n"_s + safe(shown) : QString();
}

// One test's key, main window and recorders.
struct Session {
    fixture::MainWindowTest harness{{pin, wrong_pin, new_pin}};
    // The fixture's parts, under the names the tests use.
    dialogs::Recorder& recorder = harness.recorder;
    fixture::FakeOsascript*& osascript = harness.osascript;
    QWidget*& root = harness.root;
    std::unique_ptr<vkey_fixture::VirtualKey> key;
    QTemporaryDir states; // copies of fixture state files that keys may write to

    // Starts the key and a main window whose Refresh lists it through the real tool.
    void open(const QStringList& key_args)
    {
        key = std::make_unique<vkey_fixture::VirtualKey>(key_args);
        QVERIFY(key->port > 0);
        qputenv("KEYMOSS_VIRTUAL_KEYS", key->device().toLatin1());
        harness.open_with_tool(tool_path());
        click(root->findChild<QPushButton*>(u"refresh_button"_s));
        QCOMPARE(ui::session().device_strings, QStringList{key->device()});
        QCOMPARE(windows::main_window().device_combobox->itemText(0), u"Device [1] : Keymoss Virtual Key"_s);
    }
    // A key started from a copy of the fixture state file name, chosen with the fixtures' PIN;
    // returns where this selection's boxes begin, or -1 when the key or window did not start.
    qsizetype open_fixture(const QString& name)
    {
        open({u"--state"_s, vkey_fixture::copy_state_fixture(name, states.filePath(name))});
        if (QTest::currentTestFailed())
            return -1;
        return select(u"4821"_s);
    }
    // The demo key chosen with its PIN, and the window named name that its button opens.
    QWidget* demo_window(QPointer<QPushButton> windows::MainWindow::*button, const QString& name)
    {
        open({u"--seed-demo"_s, u"--pin"_s, pin});
        if (QTest::currentTestFailed())
            return nullptr;
        select(pin);
        return open_from(windows::main_window().*button, name);
    }
    // Chooses the key and answers the PIN prompt; returns where this selection's boxes begin.
    qsizetype select(const std::optional<QString>& answer)
    {
        const qsizetype first = recorder.shown.size();
        recorder.answers << answer;
        fixture::choose_entry(0);
        return first;
    }
    // The key's PIN retries, read through libfido2 (no PIN needed).
    int key_retries() const
    {
        const vkey_fixture::Device device(key->device());
        return device.opened == FIDO_OK ? vkey_fixture::retries(device.dev) : -1;
    }
    QStringList boxes_from(qsizetype first) const
    {
        QStringList shown;
        for (const dialogs::Shown& box : recorder.shown.mid(first))
            shown << safe(box.title + u'|' + box.text);
        return shown;
    }
    // Plays the Change PIN hand-off number n: the PIN, then the new PIN twice.
    ToolRun play_change_pin(int n)
    {
        return play_handoff(
            n, {{"PIN: ", pin.toUtf8()}, {"New PIN: ", new_pin.toUtf8()}, {"Repeat new PIN: ", new_pin.toUtf8()}});
    }
    // Plays Terminal for hand-off number n: its shell text run by sh on a pseudo-terminal.
    ToolRun play_handoff(int n, const QList<Step>& steps, QString* script = nullptr)
    {
        if (!osascript->wait_for_calls(n))
            return {-1, "no hand-off recorded", {}};
        const QStringList call = osascript->calls().at(n - 1);
        if (script)
            *script = call.value(1);
        if (call.size() != 2 || call.first() != u"-e"_s)
            return {-1, safe(call.join(u' ')).toUtf8(), {}};
        return vkey_fixture::converse_program(u"/bin/sh"_s, {u"-c"_s, vkey_fixture::do_script_text(call.at(1))}, steps);
    }

    // Once per test program: false when the tool is not built.
    static bool prepare()
    {
        if (!vkey_fixture::tool_built())
            return false;
        fixture::use_fake_osascript();
        // The keep-open form ends by starting $SHELL; here that ends at once.
        qputenv("SHELL", "/bin/true");
        return true;
    }
    void start_test() { harness.start(); }
    void end_test()
    {
        harness.close();
        key.reset();
        qunsetenv("KEYMOSS_VIRTUAL_KEYS");
        harness.finish();
    }
};

} // namespace e2e

#define EXPECT_SHOWN(run, ...)                                              \
    do {                                                                    \
        const QString problem = transcript_problem((run).out, __VA_ARGS__); \
        QVERIFY2(problem.isEmpty(), qPrintable(problem));                   \
    } while (false)
