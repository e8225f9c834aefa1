// The main window: start-up, the device list and Refresh, the device view with its PIN prompt
// and error messages, and the gating of the feature buttons. Driven through the real widgets.
#include "support.h"
#include "tool/location.h"
#include "ui/device_list.h"
#include "ui/dialogs.h"
#include "ui/state.h"
#include "windows/device_view.h"
#include "windows/gating.h"
#include "windows/main_window.h"

#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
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

namespace {

const QString secret_pin = u"pin-SECRET-4711"_s;

// Runs fn with standard output sent to a file and returns what was written.
template <typename Fn>
QString capture_stdout(Fn fn)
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

QStringList combo_entries()
{
    QStringList entries;
    QComboBox* combo = ui::state().device_combobox;
    for (int i = 0; i < combo->count(); ++i)
        entries << combo->itemText(i);
    return entries;
}

// The device strings of the listing used by most tests.
const QByteArray two_devices =
    "/dev/hidraw1: vendor=0x1050, product=0x0407 (Yubico YubiKey)\n"
    "/dev/hidraw2: vendor=0x096e, product=0x0866 (Feitian BioPass)\n";

const QByteArray storage_out = "existing rk(s): 3\nremaining rk(s): 22\n";
const QByteArray info_out = "proto: 0x02\nuv modality: 0x2 (fingerprint)\nversions: FIDO_2_0, FIDO_2_1\n";

bool pin_leaked(const dialogs::Recorder& recorder)
{
    for (const dialogs::Shown& box : recorder.shown)
        if (box.text.contains(secret_pin) || box.title.contains(secret_pin))
            return true;
    return false;
}

} // namespace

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
    void device_number_and_string_data();
    void device_number_and_string();

    void main_window_layout();
    void about_box();
    void window_icon_fills_its_canvas();
    void typing_never_selects();
    void startup_runs_listing_once();

    void pin_prompt_masks_with_asterisks();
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
    void repeated_pin_is_masked_in_output();
    void tool_that_cannot_run_data();
    void tool_that_cannot_run();
    void key_value_rows_data();
    void key_value_rows();
    void gating_data();
    void gating();
    void refresh_disables_two_buttons();

private:
    dialogs::Recorder recorder;
    fixture::FakeTool* fake = nullptr;
    fixture::FakeOsascript* osascript = nullptr;
    QWidget* root = nullptr;

    void open(const QByteArray& listing = two_devices)
    {
        fake->answer(u"-L"_s, listing);
        root = fixture::open_main_window(&recorder);
        fake->clear_calls();
    }
    // Chooses the entry and answers the PIN prompt.
    void select(int index, const std::optional<QString>& pin)
    {
        recorder.answers << pin;
        fixture::choose_entry(index);
    }
};

void TstApp::init()
{
    fixture::use_fake_osascript();
    recorder = {};
    fake = new fixture::FakeTool;
    osascript = new fixture::FakeOsascript;
}

void TstApp::cleanup()
{
    if (root)
        fixture::close_main_window(root);
    root = nullptr;
    QVERIFY2(!pin_leaked(recorder), "the PIN appeared in a box");
    delete fake;
    delete osascript;
}

void TstApp::device_listing_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QStringList>("strings");
    QTest::newRow("path with colon and product")
        << QByteArray("/dev/hidraw3: vendor=0x1050, product=0x0407 (Yubico YubiKey OTP+FIDO+CCID)\n")
        << QStringList{u"Device [1] : Yubico YubiKey OTP+FIDO+CCID"_s} << QStringList{u"/dev/hidraw3"_s};
    QTest::newRow("no parentheses") << QByteArray("ioreg://4295: vendor=0x1050\n")
                                    << QStringList{u"Device [1] : ioreg://4295"_s} << QStringList{u"ioreg://4295"_s};
    QTest::newRow("pcsc anywhere") << QByteArray("x pcsc://slot0: (Reader) y\n")
                                   << QStringList{u"Device [1] : pcsc://slot0"_s} << QStringList{u"pcsc://slot0"_s};
    QTest::newRow("blank and colon-less lines take no number")
        << QByteArray("\n  \nno colon here\n/dev/a: (A)\n\njunk\n/dev/b: (B)\n")
        << QStringList{u"Device [1] : A"_s, u"Device [2] : B"_s} << QStringList{u"/dev/a"_s, u"/dev/b"_s};
    QTest::newRow("crlf") << QByteArray("/dev/a: (A)\r\n/dev/b: (B)\r\n")
                          << QStringList{u"Device [1] : A"_s, u"Device [2] : B"_s}
                          << QStringList{u"/dev/a"_s, u"/dev/b"_s};
    QTest::newRow("lone colon first word") << QByteArray(": (Odd)\n") << QStringList{u"Device [1] : Odd"_s}
                                           << QStringList{u""_s};
    QTest::newRow("empty parentheses skipped") << QByteArray("/dev/a: () (B)\n")
                                               << QStringList{u"Device [1] : B"_s} << QStringList{u"/dev/a"_s};
    QTest::newRow("one colon kept") << QByteArray("udp:127.0.0.1:9000:: (V)\n") << QStringList{u"Device [1] : V"_s}
                                    << QStringList{u"udp:127.0.0.1:9000:"_s};
}

void TstApp::device_listing()
{
    QFETCH(QByteArray, listing);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, strings);
    open(listing);
    QCOMPARE(combo_entries(), labels);
    QCOMPARE(ui::state().device_strings, strings);
    QCOMPARE(ui::device_var(), QString());  // no entry chosen yet
}

void TstApp::listing_failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("line");  // what standard output shows, %1 = tool path
    QTest::newRow("non-zero exit") << u"exit"_s << u"Error executing %1 -L: no hid\n\n"_s;
    QTest::newRow("invalid utf-8") << u"utf8"_s << u"Error executing device list command: "_s;
    QTest::newRow("missing tool") << u"missing"_s << u"Error executing device list command: "_s;
    QTest::newRow("not executable") << u"noexec"_s << u"Error executing device list command: "_s;
    QTest::newRow("empty listing") << u"empty"_s << QString();
}

void TstApp::listing_failures()
{
    QFETCH(QString, kind);
    QFETCH(QString, line);
    QTemporaryDir tmp;
    QString tool = fixture::fake_tool_path();
    if (kind == u"exit"_s)
        fake->answer(u"-L"_s, "/dev/x: (X)\n", "no hid\n", 1);
    else if (kind == u"utf8"_s)
        fake->answer(u"-L"_s, "/dev/x: (\xff)\n");
    else if (kind == u"missing"_s)
        tool = tmp.filePath(u"nothing-here"_s);
    else if (kind == u"noexec"_s) {
        tool = tmp.filePath(u"fido2-korvex"_s);
        QFile f(tool);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    // At start-up: the placeholder entry, and device_strings untouched.
    ui::state().device_strings = {u"kept"_s};
    ui::state().FIDO2_TOKEN_CMD = tool;
    dialogs::set_recorder(&recorder);
    QStringList labels;
    const QString out = capture_stdout([&] { labels = ui::get_device_list(); });
    root = windows::build_main_window(labels);
    QCOMPARE(combo_entries(), QStringList{u"No devices found."_s});
    QCOMPARE(ui::state().device_strings, kind == u"empty"_s ? QStringList() : QStringList{u"kept"_s});
    if (line.isEmpty())
        QCOMPARE(out, QString());
    else
        QVERIFY2(out.startsWith(line.arg(tool)), qPrintable(out));
    if (kind != u"exit"_s)
        QCOMPARE(out.count(u'\n'), line.isEmpty() ? 0 : 1);

    // After Refresh: no entries at all, and "No devices found." on standard output.
    const QString refreshed = capture_stdout([] { windows::refresh_combobox(); });
    QCOMPARE(combo_entries(), QStringList());
    QVERIFY(refreshed.endsWith(u"No devices found.\n"_s));
    QVERIFY(recorder.shown.isEmpty());
}

void TstApp::refresh_replaces_and_keeps_state()
{
    open();
    ui::state().PIN = secret_pin;
    ui::state().device_combobox->setEditText(u"typed"_s);
    fake->answer(u"-L"_s, "/dev/c: (C)\n");
    QTest::mouseClick(root->findChild<QPushButton*>(u"refresh_button"_s), Qt::LeftButton);
    QCOMPARE(combo_entries(), QStringList{u"Device [1] : C"_s});
    QCOMPARE(ui::device_var(), QString());
    QCOMPARE(ui::state().device_strings, QStringList{u"/dev/c"_s});
    QVERIFY(ui::state().PIN == secret_pin);
    QCOMPARE(fake->calls(), Calls{{u"-L"_s}});
}

void TstApp::device_number_and_string_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("device");
    QTest::newRow("label") << u"Device [2] : Feitian"_s << u"2"_s << u"/dev/hidraw2"_s;
    QTest::newRow("non-digit bracket first") << u"[x] then [1]"_s << u"1"_s << u"/dev/hidraw1"_s;
    QTest::newRow("zero") << u"[0]"_s << u"0"_s << QString();
    QTest::newRow("beyond the list") << u"[3]"_s << u"3"_s << QString();
    QTest::newRow("leading zeros") << u"[02]"_s << u"02"_s << u"/dev/hidraw2"_s;
    QTest::newRow("huge") << u"[99999999999999999999999]"_s << u"99999999999999999999999"_s << QString();
    QTest::newRow("negative") << u"[-1]"_s << QString() << QString();
    QTest::newRow("no number") << u"No devices found."_s << QString() << QString();
}

void TstApp::device_number_and_string()
{
    QFETCH(QString, text);
    QFETCH(QString, number);
    QFETCH(QString, device);
    open();
    const auto found = ui::device_number(text);
    QCOMPARE(found.value_or(QString()), number);
    QCOMPARE(found.has_value(), !number.isEmpty());
    if (found)
        QCOMPARE(ui::get_device_string(*found), device);
    QCOMPARE(ui::get_device_string(u"-1"_s), QString());
    QCOMPARE(ui::get_device_string(u"one"_s), QString());
}

void TstApp::main_window_layout()
{
    open();
    QCOMPARE(root->size(), QSize(800, 600));
    QVERIFY(root->windowTitle().contains(u"keymoss"_s));
#ifdef Q_OS_MACOS
    QVERIFY(root->windowTitle().contains(u"macOS"_s));
#else
    QVERIFY(root->windowTitle().contains(u"Linux"_s));
#endif
    QVERIFY(root->windowTitle().contains(u"0.2.1"_s));
    ui::State& s = ui::state();
    QVERIFY(s.device_combobox->isEditable());
    QVERIFY(!s.passkeys_button->isEnabled());
    QVERIFY(!s.change_pin_button->isEnabled());
    QVERIFY(!s.fingerprints_button->isEnabled());
    QCOMPARE(s.fingerprints_button->text(), u"fingerprints"_s);
    QVERIFY(root->findChild<QPushButton*>(u"cli_button"_s)->isEnabled());
    QVERIFY(root->findChild<QPushButton*>(u"about_button"_s)->isEnabled());
    QCOMPARE(s.tree->headerItem()->text(0), u"Key"_s);
    QCOMPARE(s.tree->headerItem()->text(1), u"Value"_s);
    QCOMPARE(s.tree->topLevelItemCount(), 0);
    QVERIFY(!s.tree->rootIsDecorated());
    QCOMPARE(s.tree->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(s.tree->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // Top bar left to right, table below, then the bottom row in its order with About at the right end.
    auto pos = [&](QWidget* w) { return w->mapTo(root, QPoint(0, 0)); };
    QLabel* label = root->findChild<QLabel*>();
    QCOMPARE(label->text(), u"Select Device:"_s);
    QCOMPARE(pos(label).x(), 10);
    QVERIFY(pos(s.device_combobox).x() > pos(label).x());
    QVERIFY(pos(root->findChild<QPushButton*>(u"refresh_button"_s)).x() > pos(s.device_combobox).x());
    QCOMPARE(pos(s.tree).x(), 10);
    QCOMPARE(pos(s.tree).x() + s.tree->width(), 790);
    QVERIFY(pos(s.tree).y() > pos(s.device_combobox).y());
    QList<QWidget*> row{s.passkeys_button, s.change_pin_button, s.fingerprints_button,
                        root->findChild<QPushButton*>(u"cli_button"_s), root->findChild<QPushButton*>(u"about_button"_s)};
    QCOMPARE(pos(row.first()).x(), 5);
    for (int i = 1; i < row.size(); ++i)
        QVERIFY(pos(row.at(i)).x() > pos(row.at(i - 1)).x() + row.at(i - 1)->width());
    QCOMPARE(pos(row.last()).x() + row.last()->width(), 795);
    QVERIFY(pos(row.first()).y() > pos(s.tree).y() + s.tree->height());
    QCOMPARE(root->height() - (pos(row.first()).y() + row.first()->height()), 10);
    const int chars = s.device_combobox->fontMetrics().horizontalAdvance(u'x') * 60;
    QVERIFY(s.device_combobox->width() >= chars);
}

void TstApp::about_box()
{
    open();
    QTest::mouseClick(root->findChild<QPushButton*>(u"about_button"_s), Qt::LeftButton);
    QCOMPARE(recorder.shown.size(), 1);
    const dialogs::Shown box = recorder.shown.first();
    QCOMPARE(box.kind, Kind::Information);
    QCOMPARE(box.title, u"About"_s);
    const QStringList lines = box.text.split(u"\r\n"_s);
    QCOMPARE(lines.size(), 5);
    QVERIFY(lines.at(0).startsWith(u"keymoss " KEYMOSS_VERSION " "_s));
    QVERIFY(lines.at(0).endsWith(u"is a utility designed to manage and interact with FIDO2.1 security keys."_s));
    QCOMPARE(lines.at(1), u"It provides functionalities to view information, manage relying parties, and perform "
                          "various operations on connected FIDO2.1 devices."_s);
    QCOMPARE(lines.at(2), QString());
    QVERIFY(!lines.at(3).isEmpty() && !lines.at(4).isEmpty());
}

// The application's icon, as desktop icons are drawn: its opaque part spans the canvas.
void TstApp::window_icon_fills_its_canvas()
{
    open();
    const QImage icon = root->windowIcon().pixmap(QSize(256, 256)).toImage();
    QCOMPARE(icon.size(), QSize(256, 256));
    QRect opaque;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (qAlpha(icon.pixel(x, y)) > 128)
                opaque |= QRect(x, y, 1, 1);
    QVERIFY2(opaque.width() >= 240 && opaque.height() >= 240, qPrintable(QString::number(opaque.width()) + u'x'
                                                                          + QString::number(opaque.height())));
}

void TstApp::typing_never_selects()
{
    open();
    QComboBox* combo = ui::state().device_combobox;
    root->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(root));
    combo->lineEdit()->setFocus();
    combo->lineEdit()->clear();
    QTest::keyClicks(combo->lineEdit(), u"Device [2] : Feitian BioPass"_s);
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    QTest::keyClick(combo->lineEdit(), Qt::Key_Enter);
    // Nor does leaving the box, though the text names an entry and none is chosen.
    ui::state().tree->setFocus();
    QTRY_VERIFY(!combo->lineEdit()->hasFocus());
    QVERIFY(recorder.shown.isEmpty());
    QCOMPARE(fake->calls(), Calls());
    QCOMPARE(ui::device_var(), u"Device [2] : Feitian BioPass"_s);
    QCOMPARE(combo->count(), 2);
    // Later handlers read the typed text: "Change PIN" hands off device 2.
    ui::state().change_pin_button->setEnabled(true);
    QTest::mouseClick(ui::state().change_pin_button, Qt::LeftButton);
    QVERIFY(osascript->wait_for_calls(1));
    QVERIFY(osascript->calls().first().last().contains(u"'-C' '/dev/hidraw2'"_s));
}

void TstApp::startup_runs_listing_once()
{
    // The real start-up path in development mode: a build tree with the fake tool in staging/.
    QTemporaryDir tree;
    QVERIFY(QFile(tree.filePath(u"CMakeCache.txt"_s)).open(QIODevice::WriteOnly));
    QVERIFY(QDir().mkpath(tree.filePath(u"staging"_s)));
    QVERIFY(QFile::copy(fixture::fake_tool_path(), tree.filePath(u"staging/fido2-korvex"_s)));
    fake->answer(u"-L"_s, two_devices);
    ui::state().FIDO2_TOKEN_CMD = tool::get_fido2_binary_path(tree.path());
    QCOMPARE(ui::state().FIDO2_TOKEN_CMD, tree.filePath(u"staging/fido2-korvex"_s));
    dialogs::set_recorder(&recorder);
    root = windows::build_main_window(ui::get_device_list());
    QCOMPARE(fake->calls(), Calls{{u"-L"_s}});
    QCOMPARE(combo_entries().size(), 2);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

void TstApp::pin_prompt_masks_with_asterisks()
{
    QWidget parent;
    QInputDialog* dialog = dialogs::make_prompt_dialog(u"PIN Code"_s, u"x"_s, true, &parent);
    dialog->show();
    QLineEdit* edit = dialog->findChild<QLineEdit*>();
    QVERIFY(edit);
    QCOMPARE(edit->echoMode(), QLineEdit::Password);
    QCOMPARE(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edit), int(u'*'));
    delete dialog;
}

void TstApp::selection_fills_table()
{
    open();
    fake->answer(u"-I_-c"_s, storage_out);
    fake->answer(u"-I"_s, info_out);
    select(1, secret_pin);
    QCOMPARE(recorder.shown.size(), 1);
    QCOMPARE(recorder.shown.first().kind, Kind::Prompt);
    QCOMPARE(recorder.shown.first().title, u"PIN Code"_s);
    QCOMPARE(recorder.shown.first().text, u"Enter PIN code (enter 0000 if no PIN is set/known):"_s);
    QCOMPARE(fixture::masked(fake->calls(), secret_pin),
             (Calls{{u"-I"_s, u"-c"_s, u"--pin-stdin"_s, u"/dev/hidraw2"_s}, {u"-I"_s, u"--pin-stdin"_s, u"/dev/hidraw2"_s}}));
    QVERIFY(fake->inputs() == QStringList(2, secret_pin));  // on standard input, never in an argument list
    QCOMPARE(fixture::table_rows(),
             (Calls{{u"existing rk(s)"_s, u"3"_s}, {u"remaining rk(s)"_s, u"22"_s}, {u"proto"_s, u"0x02"_s},
                    {u"uv modality"_s, u"0x2 (fingerprint)"_s}, {u"versions"_s, u"FIDO_2_0, FIDO_2_1"_s}}));
    QVERIFY(ui::state().passkeys_button->isEnabled());
    QVERIFY(ui::state().fingerprints_button->isEnabled());
    QVERIFY(ui::state().change_pin_button->isEnabled());
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

void TstApp::long_value_scrolls_instead_of_eliding()
{
    open();
    const QByteArray options = "options: " + QByteArray("rk=true, ").repeated(40) + "end\n";
    fake->answer(u"-I"_s, options);
    select(0, u"0000"_s);
    QTreeWidget* tree = ui::state().tree;
    QCOMPARE(tree->topLevelItemCount(), 1);
    const int needed = tree->fontMetrics().horizontalAdvance(tree->topLevelItem(0)->text(1));
    QVERIFY(tree->columnWidth(1) >= needed);
    QTRY_VERIFY(tree->horizontalScrollBar()->maximum() > 0);
}

void TstApp::pin_option_in_both_runs_data()
{
    QTest::addColumn<QString>("pin");
    QTest::newRow("empty") << u""_s;
    QTest::newRow("0000") << u"0000"_s;
}

void TstApp::pin_option_in_both_runs()
{
    QFETCH(QString, pin);
    open();
    select(0, pin);
    QCOMPARE(fake->calls(), (Calls{{u"-I"_s, u"-c"_s, u"/dev/hidraw1"_s}, {u"-I"_s, u"/dev/hidraw1"_s}}));
    QCOMPARE(ui::state().PIN, std::optional<QString>(pin));
    // Nothing is written to the tool: its standard input is the program's own, not a pipe of ours.
    QCOMPARE(fake->inputs(), QStringList());
    const QString own = QFileInfo(u"/proc/self/fd/0"_s).symLinkTarget();
    QCOMPARE(fake->standard_inputs(), QStringList(2, own));
}

void TstApp::cancelled_prompt_keeps_previous_table()
{
    open();
    fake->answer(u"-I_-c"_s, storage_out);
    select(0, secret_pin);
    const auto rows = fixture::table_rows();
    fake->clear_calls();
    select(1, std::nullopt);
    QCOMPARE(fake->calls(), Calls());
    QCOMPARE(fixture::table_rows(), rows);
    QVERIFY(ui::state().passkeys_button->isEnabled());
    QCOMPARE(ui::state().PIN, std::nullopt);
}

void TstApp::placeholder_entry_prompts_then_says_no_digit()
{
    open("");
    QCOMPARE(combo_entries(), QStringList{u"No devices found."_s});
    select(0, u"1234"_s);
    QCOMPARE(recorder.shown.size(), 2);
    QCOMPARE(recorder.shown.at(0).kind, Kind::Prompt);
    QCOMPARE(recorder.shown.at(1).kind, Kind::Information);
    QCOMPARE(recorder.shown.at(1).title, u"Device Selected"_s);
    QCOMPARE(recorder.shown.at(1).text, u"No digit found in the selected device"_s);
    QCOMPARE(ui::state().PIN, std::optional<QString>(u"1234"_s));
    QCOMPARE(fake->calls(), Calls());
}

void TstApp::invalid_device_selection()
{
    open(": (Odd)\n");
    select(0, secret_pin);
    QCOMPARE(recorder.shown.size(), 2);
    QCOMPARE(recorder.shown.at(1).kind, Kind::Error);
    QCOMPARE(recorder.shown.at(1).title, u"Error"_s);
    QCOMPARE(recorder.shown.at(1).text, u"Invalid device selection"_s);
    QCOMPARE(fake->calls(), Calls());
}

void TstApp::storage_errors_data()
{
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("messages");  // after the prompt; "storage failed" = the failure box
    QTest::addColumn<int>("runs");
    const QString invalid = u"Invalid PIN provided"_s;
    const QString blocked = u"Wrong PIN provided too many times. Reinsert the key"_s;
    const QString older = u"This is an older key (probably FIDO2.0). No passkey management is possible with this "
                          "key. Only basic information will be shown."_s;
    const QString internal = u"Internal error communicating with the device. Please try unplugging and "
                             "replugging the device, then refresh the device list."_s;
    const QString failed = u"storage failed"_s;
    QTest::newRow("pin invalid") << QByteArray("x: FIDO_ERR_PIN_INVALID\n") << 1 << QStringList{invalid} << 1;
    QTest::newRow("pin invalid, retries left")
        << QByteArray("fido2-korvex: storage counters: FIDO_ERR_PIN_INVALID (PIN retries left: 5)\n") << 1
        << QStringList{invalid + u"\nPIN retries left: 5"_s} << 1;
    QTest::newRow("retries of another error are not the PIN's")
        << QByteArray("FIDO_ERR_INVALID_ARGUMENT (PIN retries left: 5)\n") << 1 << QStringList{invalid} << 1;
    QTest::newRow("invalid argument") << QByteArray("FIDO_ERR_INVALID_ARGUMENT") << 1 << QStringList{invalid} << 1;
    QTest::newRow("blocked") << QByteArray("FIDO_ERR_PIN_AUTH_BLOCKED") << 1 << QStringList{blocked} << 1;
    QTest::newRow("blocked for good")
        << QByteArray("fido2-korvex: storage counters: FIDO_ERR_PIN_BLOCKED\n") << 1
        << QStringList{u"The PIN of this key is blocked: it was entered wrong too many times. Only a reset makes "
                       "the key usable again, and a reset erases all its passkeys and fingerprints. To reset it, "
                       "run in a terminal: keymoss -reset -device 1"_s}
        << 1;
    QTest::newRow("internal") << QByteArray("FIDO_ERR_INTERNAL") << 1 << QStringList{internal} << 1;
    QTest::newRow("name with exit 0 still stops") << QByteArray("FIDO_ERR_PIN_INVALID") << 0 << QStringList{invalid} << 1;
    QTest::newRow("invalid pin before internal")
        << QByteArray("FIDO_ERR_INTERNAL FIDO_ERR_PIN_INVALID") << 1 << QStringList{invalid} << 1;
    QTest::newRow("older key, exit 0") << QByteArray("FIDO_ERR_INVALID_CBOR") << 0 << QStringList{older} << 2;
    QTest::newRow("older key, exit 1") << QByteArray("FIDO_ERR_INVALID_CBOR") << 1 << QStringList{older, failed} << 1;
    QTest::newRow("older key then internal")
        << QByteArray("FIDO_ERR_INVALID_CBOR\nFIDO_ERR_INTERNAL") << 0 << QStringList{older, internal} << 1;
    QTest::newRow("plain failure") << QByteArray("device busy\n") << 2 << QStringList{failed} << 1;
    QTest::newRow("lower case name is no match") << QByteArray("fido_err_pin_invalid") << 0 << QStringList() << 2;
}

void TstApp::storage_errors()
{
    QFETCH(QByteArray, err);
    QFETCH(int, status);
    QFETCH(QStringList, messages);
    QFETCH(int, runs);
    open();
    fake->answer(u"-I_-c"_s, storage_out, err, status);
    fake->answer(u"-I"_s, info_out);
    select(0, secret_pin);
    QStringList shown;
    for (const dialogs::Shown& box : recorder.shown.mid(1)) {
        QCOMPARE(box.kind, Kind::Error);
        QCOMPARE(box.title, u"Error"_s);
        if (box.text.startsWith(u"Storage command execution failed: "_s)) {
            QVERIFY(box.text.endsWith(u"\nOutput: "_s + QString::fromUtf8(err)));
            QVERIFY(box.text.contains(u"status %1"_s.arg(status)));
            QVERIFY(box.text.contains(u"-I -c --pin-stdin /dev/"_s));
            shown << u"storage failed"_s;
        } else {
            shown << QString(box.text).replace(secret_pin, u"<PIN>"_s);
        }
    }
    QCOMPARE(shown, messages);
    QCOMPARE(fake->calls().size(), runs);
    QCOMPARE(fixture::table_rows().size(), runs == 2 ? 2 + 3 : 0);
    QCOMPARE(osascript->calls(), Calls());
}

void TstApp::set_pin_hand_off()
{
    const QString no_pin = u"No PIN set for this key. Passkeys can be managed only with a PIN set. You will be "
                           "prompted to create a PIN on the next window"_s;
    for (const QByteArray name : {QByteArray("FIDO_ERR_PIN_REQUIRED"), QByteArray("FIDO_ERR_PIN_NOT_SET")}) {
        open();
        fake->answer(u"-I_-c"_s, "", name, 1);
        select(0, u"0000"_s);
        QCOMPARE(recorder.shown.size(), 2);
        QCOMPARE(recorder.shown.at(1).text, no_pin);
        QVERIFY(osascript->wait_for_calls(1));
        QCOMPARE(osascript->calls().last(),
                 (QStringList{u"-e"_s, u"tell application \"Terminal\"\nactivate\ndo script \"'%1' '-S' "
                                       "'/dev/hidraw1'\"\nend tell"_s.arg(fixture::fake_tool_path())}));
        QCOMPARE(fake->calls().size(), 1);
        fixture::close_main_window(root);
        root = nullptr;
        recorder = {};
        QFile::remove(osascript->log_path());
    }

    // osascript missing: the storage failure box with the system's reason, and no info run.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    open();
    fake->answer(u"-I_-c"_s, "", "FIDO_ERR_PIN_NOT_SET\n", 1);
    select(0, u"0000"_s);
    qputenv("PATH", path);
    QCOMPARE(recorder.shown.size(), 3);
    QVERIFY(recorder.shown.at(2).text.startsWith(u"Storage command execution failed: "_s));
    QVERIFY(recorder.shown.at(2).text.endsWith(u"\nOutput: FIDO_ERR_PIN_NOT_SET\n"_s));
    QCOMPARE(fake->calls().size(), 1);
}

void TstApp::info_step_failure_keeps_storage_rows()
{
    open();
    fake->answer(u"-I_-c"_s, storage_out);
    fake->answer(u"-I"_s, "partial: x\n", "FIDO_ERR_PIN_INVALID\n", 5);
    select(0, secret_pin);
    QCOMPARE(recorder.shown.size(), 2);
    const QString text = recorder.shown.at(1).text;
    QVERIFY(text.startsWith(u"Info command execution failed: "_s));
    QVERIFY(text.contains(u"status 5"_s));
    QVERIFY(text.endsWith(u"\nOutput: FIDO_ERR_PIN_INVALID\n"_s));
    QCOMPARE(fixture::table_rows().size(), 2);
    QVERIFY(ui::state().passkeys_button->isEnabled());
    QVERIFY(!ui::state().fingerprints_button->isEnabled());
}

void TstApp::repeated_pin_is_masked_in_output()
{
    open();
    // Masking inside the text would show where a PIN such as "device" stands among known words.
    fake->answer(u"-I_-c"_s, "", "rejected: -w " + secret_pin.toUtf8() + "\n", 1);
    select(0, secret_pin);
    QCOMPARE(recorder.shown.size(), 2);
    QVERIFY(recorder.shown.at(1).text.endsWith(u"\nOutput: (not shown: it repeats the PIN)"_s));
}

void TstApp::tool_that_cannot_run_data()
{
    QTest::addColumn<bool>("missing");
    QTest::newRow("missing tool") << true;
    QTest::newRow("output not utf-8") << false;
}

void TstApp::tool_that_cannot_run()
{
    QFETCH(bool, missing);
    open();
    if (missing)
        ui::state().FIDO2_TOKEN_CMD = u"/nonexistent/fido2-korvex"_s;
    else
        fake->answer(u"-I_-c"_s, "existing rk(s): \xff\n");
    select(0, secret_pin);
    QCOMPARE(recorder.shown.size(), 2);
    const QString text = recorder.shown.at(1).text;
    QVERIFY(text.startsWith(u"Storage command execution failed: "_s));
    QVERIFY(text.contains(u"\nOutput: ("_s));
    QVERIFY(text.contains(missing ? u"could not be started"_s : u"UTF-8"_s));
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

void TstApp::key_value_rows_data()
{
    QTest::addColumn<QString>("out");
    QTest::addColumn<Calls>("rows");
    QTest::newRow("two separators") << u"a: b: c\n"_s << Calls{{u"a"_s, u"b: c"_s}};
    QTest::newRow("untrimmed") << u" k :  v \n"_s << Calls{{u" k "_s, u" v "_s}};
    QTest::newRow("no separator") << u"a:b\nplain\n"_s << Calls();
    QTest::newRow("empty key and value") << u": \n"_s << Calls{{u""_s, u""_s}};
    QTest::newRow("form feed splits") << u"a: 1\fb: 2"_s << Calls{{u"a"_s, u"1"_s}, {u"b"_s, u"2"_s}};
}

void TstApp::key_value_rows()
{
    QFETCH(QString, out);
    QFETCH(Calls, rows);
    QCOMPARE(windows::key_value_rows(out), rows);
}

void TstApp::gating_data()
{
    QTest::addColumn<QString>("out");
    QTest::addColumn<bool>("passkeys");
    QTest::addColumn<bool>("fingerprints");
    QTest::addColumn<bool>("change_pin");
    QTest::newRow("empty") << u""_s << false << false << false;
    QTest::newRow("zero existing, positive remaining") << u"existing rk(s): 0\nremaining rk(s): 5"_s << false << false << true;
    QTest::newRow("case-sensitive key") << u"Existing rk(s): 4"_s << false << false << false;
    QTest::newRow("signed and padded") << u"existing rk(s):  +7 \nremaining rk(s): -3"_s << true << false << false;
    QTest::newRow("trailing text") << u"existing rk(s): 4 keys"_s << false << false << false;
    QTest::newRow("leading zeros") << u"existing rk(s): 007"_s << true << false << false;
    QTest::newRow("minus zero") << u"existing rk(s): -0"_s << false << false << false;
    QTest::newRow("huge") << u"remaining rk(s): 123456789012345678901234567890"_s << false << false << true;
    QTest::newRow("full key can change its PIN") << u"existing rk(s): 25\nremaining rk(s): 0"_s << true << false << true;
    QTest::newRow("remaining minus zero") << u"remaining rk(s): -0"_s << false << false << true;
    QTest::newRow("remaining not a number") << u"remaining rk(s): none"_s << false << false << false;
    QTest::newRow("second row enables") << u"existing rk(s): many\nexisting rk(s): 2"_s << true << false << false;
    QTest::newRow("Fingerprint in a key") << u"Fingerprint: none"_s << false << true << false;
    QTest::newRow("FINGERPRINTS in a value") << u"sensor: FINGERPRINTS"_s << false << true << false;
    QTest::newRow("value holding separator") << u"existing rk(s): 1: 2"_s << false << false << false;
}

void TstApp::gating()
{
    QFETCH(QString, out);
    QFETCH(bool, passkeys);
    QFETCH(bool, fingerprints);
    QFETCH(bool, change_pin);
    open();
    // All three enabled beforehand: each rule must also disable.
    for (QPushButton* b : {ui::state().passkeys_button.data(), ui::state().fingerprints_button.data(),
                           ui::state().change_pin_button.data()})
        b->setEnabled(true);
    fake->answer(u"-I_-c"_s, out.toUtf8());
    fake->answer(u"-I"_s, "");
    select(0, u"0000"_s);
    QCOMPARE(ui::state().passkeys_button->isEnabled(), passkeys);
    QCOMPARE(ui::state().fingerprints_button->isEnabled(), fingerprints);
    QCOMPARE(ui::state().change_pin_button->isEnabled(), change_pin);
}

void TstApp::refresh_disables_two_buttons()
{
    open();
    fake->answer(u"-I_-c"_s, storage_out);
    fake->answer(u"-I"_s, info_out);
    select(0, secret_pin);
    QTest::mouseClick(root->findChild<QPushButton*>(u"refresh_button"_s), Qt::LeftButton);
    QVERIFY(!ui::state().passkeys_button->isEnabled());
    QVERIFY(!ui::state().change_pin_button->isEnabled());
    QVERIFY(ui::state().fingerprints_button->isEnabled());
    QCOMPARE(ui::state().tree->topLevelItemCount(), 0);
}

QTEST_MAIN(TstApp)
#include "tst_app.moc"
