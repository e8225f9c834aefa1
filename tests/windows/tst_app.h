#pragma once
// The main window's test program: its fixture, shared by tst_app.cpp (start-up, the device list,
// Refresh, the layout, the About box) and tst_app_device_view.cpp (the device view).
#include "support.h"
#include "tool/location.h"
#include "ui/device_list.h"
#include "ui/dialogs.h"
#include "ui/handler_wait.h"
#include "ui/pin_field.h"
#include "ui/session.h"
#include "windows/device_view.h"
#include "windows/gating.h"
#include "windows/main_window.h"

#include <QClipboard>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTemporaryFile>
#include <QTreeWidget>
#include <QtTest>
#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;
using Calls = QList<QStringList>;
using dialogs::Kind;

const QString secret_pin = u"pin-SECRET-4711"_s;

// Runs fn with standard output sent to a file and returns what was written.
template <typename Fn>
inline QString capture_stdout(Fn fn)
{
    QTemporaryFile file;
    if (!file.open())
        return u"<no capture file>"_s;
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(file.handle(), STDOUT_FILENO);
    fn();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    file.seek(0);
    return QString::fromUtf8(file.readAll());
}

inline QStringList combo_entries()
{
    QStringList entries;
    QComboBox* combo = windows::main_window().device_combobox;
    for (int i = 0; i < combo->count(); ++i)
        entries << combo->itemText(i);
    return entries;
}

// The device strings of the listing used by most tests.
const QByteArray two_devices = "/dev/hidraw1: vendor=0x1050, product=0x0407 (Yubico YubiKey)\n"
                               "/dev/hidraw2: vendor=0x096e, product=0x0866 (Feitian BioPass)\n";

const QByteArray storage_out = "existing rk(s): 3\nremaining rk(s): 22\n";
const QByteArray info_out = "proto: 0x02\nuv modality: 0x2 (fingerprint)\nversions: FIDO_2_0, FIDO_2_1\n";

class TstApp : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void device_listing_data();
    void device_listing();
    void listing_failures_data();
    void listing_failures();
    void refresh_replaces_and_keeps_state();
    void hint_says_why_no_key_is_listed();
    void no_key_says_plug_one_in();

    void main_window_layout();
    void about_box();
    void window_icon_fills_its_canvas();
    void typing_never_selects();
    void startup_runs_listing_once();

    void pin_prompt_masks_with_asterisks();
    void nothing_asks_once_the_program_ends();
    void pasted_pin_data();
    void pasted_pin();
    void selection_fills_table();
    void long_value_scrolls_instead_of_eliding();
    void pin_option_in_both_runs_data();
    void pin_option_in_both_runs();
    void cancelled_prompt_keeps_previous_table();
    void placeholder_entry_prompts_then_says_no_digit();
    void invalid_device_selection();
    void storage_errors_data();
    void storage_errors();
    void set_pin_hand_off();
    void info_step_failure_keeps_storage_rows();
    void rows_past_the_cap_are_a_failed_run();
    void repeated_pin_is_masked_in_output();
    void tool_that_cannot_run_data();
    void tool_that_cannot_run();
    void gating_data();
    void gating();
    void refresh_disables_two_buttons();

private:
    fixture::MainWindowTest harness{{secret_pin}};
    // The fixture's parts, under the names the tests use.
    dialogs::Recorder& recorder = harness.recorder;
    fixture::FakeTool*& fake = harness.fake;
    fixture::FakeOsascript*& osascript = harness.osascript;
    QWidget*& root = harness.root;

    void open(const QByteArray& listing = two_devices) { harness.open(listing); }
    // Chooses the entry and answers the PIN prompt.
    void select(int index, const std::optional<QString>& pin)
    {
        recorder.answers << pin;
        fixture::choose_entry(index);
    }
};
