#pragma once
// The credential windows test program: its fixture, shared by tst_passkeys_window.cpp and
// tst_fingerprints_window.cpp.
#include "credentials/passkey_report.h"
#include "support.h"
#include "ui/dialogs.h"
#include "ui/session.h"
#include "windows/main_window.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QtTest>

using namespace Qt::StringLiterals;
using Calls = QList<QStringList>;
using Rows = QList<QStringList>;
using dialogs::Kind;
using fixture::button_in;

const QString secret_pin = u"pin-SECRET-4711"_s;
const QString pin_shown = u"<PIN>"_s; // what comparisons print in its place
const QString passkeys_title = u"Resident Keys / Passkeys"_s;
const QByteArray two_devices = "/dev/hidraw1: vendor=0x1050, product=0x0407 (Yubico YubiKey)\n"
                               "/dev/hidraw2: vendor=0x096e, product=0x0866 (Feitian BioPass)\n";
const QString first_label = u"Device [1] : Yubico YubiKey"_s;
const QString second_label = u"Device [2] : Feitian BioPass"_s;

inline QList<QWidget*> windows_titled(const QString& title)
{
    QList<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title)
            found << w;
    return found;
}

// Lets windows closed with WA_DeleteOnClose go.
inline void flush_deletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

inline Rows table_rows(QTreeWidget* table)
{
    Rows rows;
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = table->topLevelItem(i);
        rows << QStringList{item->text(0), item->text(1), item->text(2)};
    }
    return rows;
}

inline QStringList list_entries(QListWidget* list)
{
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries << list->item(i)->text();
    return entries;
}

inline void click(QWidget* button)
{
    QVERIFY(button);
    button->setEnabled(true);
    QTest::mouseClick(button, Qt::LeftButton);
}

inline void click_row(QTreeWidget* table, int row, Qt::KeyboardModifiers modifiers = {})
{
    const QRect rect = table->visualItemRect(table->topLevelItem(row));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, modifiers, rect.center());
}

// A text fit for failure output: the PIN never shows there.
inline QString safe(QString text)
{
    return text.replace(secret_pin, pin_shown);
}

inline QStringList boxes(const dialogs::Recorder& recorder)
{
    QStringList shown;
    for (const dialogs::Shown& box : recorder.shown)
        shown << safe(box.title + u'|' + box.text);
    return shown;
}

class TstCredentials : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listing_rows_data();
    void listing_rows();

    void credential_lines_to_cells_data();
    void credential_lines_to_cells();
    void key_without_passkeys();
    void silent_relying_party();
    void second_listing_fails();
    void discovery_failures_data();
    void discovery_failures();
    void discovery_guards_data();
    void discovery_guards();
    void passkeys_window_layout();
    void delete_passkey_selection_data();
    void delete_passkey_selection();
    void delete_passkey_after_renumbering();
    void delete_passkey_after_its_key_left_the_list();
    void delete_passkey_shell_metacharacters();

    void fingerprint_listing_data();
    void fingerprint_listing();
    void fingerprints_guards_data();
    void fingerprints_guards();
    void fingerprints_window_layout();
    void template_id_data();
    void template_id();
    void rename_reaches_tool_as_one_argument();
    void rename_starts_with_the_current_name_data();
    void rename_starts_with_the_current_name();
    void rename_without_name_starts_nothing();
    void add_is_announced();
    void handoff_that_cannot_start_data();
    void handoff_that_cannot_start();
    void two_windows_act_on_their_own();
    void closing_one_window_leaves_the_other_data();
    void closing_one_window_leaves_the_other();
    void refresh_lists_only_with_its_devices_pin();
    void refresh_after_main_refresh_runs_nothing();

private:
    fixture::MainWindowTest harness{{secret_pin}};
    // The fixture's parts, under the names the tests use.
    dialogs::Recorder& recorder = harness.recorder;
    fixture::FakeTool*& fake = harness.fake;
    fixture::FakeOsascript*& osascript = harness.osascript;
    QWidget*& root = harness.root;
    bool running_handoffs = false;

    void open(const QString& label = first_label, const std::optional<QString>& pin = secret_pin)
    {
        harness.open(two_devices);
        windows::main_window().device_combobox->setEditText(label);
        fixture::hold_pin(pin);
    }
    // The osascript stand-in runs the shell text, so the fake tool logs the arguments it got.
    void run_handoffs()
    {
        harness.run_shell_text();
        running_handoffs = true;
    }
    // Nothing went to Terminal so far: the hand-off of "Add", started last, is the first one logged.
    void expect_no_earlier_handoff(QWidget* fingerprints_window)
    {
        const qsizetype calls = fake->calls().size();
        click(button_in(fingerprints_window, u"Add"_s));
        QVERIFY(osascript->wait_for_calls(1));
        QCOMPARE(osascript->calls().size(), 1);
        QVERIFY(osascript->calls().first().at(1).contains(u"Launching..."_s));
        // A running hand-off reaches the tool late; let it land before the test counts tool calls.
        if (running_handoffs)
            QVERIFY(wait_for_tool_calls(calls + 1));
    }
    Calls tool_calls() const { return fixture::masked(fake->calls(), secret_pin); }
    bool wait_for_tool_calls(qsizetype n)
    {
        return QTest::qWaitFor([&] { return tool_calls().size() >= n; }, 10000);
    }
    // The passkeys window of Device [2], one passkey ID0 in it, hand-offs run.
    QWidget* second_keys_window()
    {
        run_handoffs();
        open(second_label);
        fake->answer(u"-L_-r"_s, "00: aa = a.example\n");
        fake->answer(u"-L_-k_a.example"_s, "00: ID0 u0\n");
        QWidget* window = discover();
        return window && QTest::qWaitForWindowExposed(window) ? window : nullptr;
    }
    QWidget* discover()
    {
        const QList<QWidget*> before = windows_titled(passkeys_title);
        click(windows::main_window().passkeys_button);
        for (QWidget* w : windows_titled(passkeys_title))
            if (!before.contains(w))
                return w;
        return nullptr;
    }
    QWidget* open_fingerprints()
    {
        const QList<QWidget*> before = windows_titled(u"Fingerprints"_s);
        click(windows::main_window().fingerprints_button);
        for (QWidget* w : windows_titled(u"Fingerprints"_s))
            if (!before.contains(w))
                return w;
        return nullptr;
    }
};
