// The device view: choosing a device, the PIN prompt, the information table and its error
// messages, and the gating of the feature buttons. Driven through the real widgets.
#include "tst_app.h"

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

void TstApp::pasted_pin_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("clipboard");
    QTest::addColumn<std::optional<QString>>("held");
    QTest::newRow("UTF-8 text, first line") << u"text/plain;charset=utf-8"_s
                                            << QByteArray("12\xc3\xa9"
                                                          "4\nnext")
                                            << std::optional<QString>(u"12\u00e94"_s);
    QTest::newRow("plain text") << u"text/plain"_s << QByteArray("4711") << std::optional<QString>(u"4711"_s);
    QTest::newRow("not UTF-8: nothing taken")
        << u"text/plain;charset=utf-8"_s << QByteArray("12\xff") << std::optional<QString>();
    QTest::newRow("too long: nothing taken") << u"text/plain"_s << QByteArray(300, '7') << std::optional<QString>();
}

// Ctrl+V in the PIN prompt takes the clipboard's first line into the held PIN, one "*" a character.
void TstApp::pasted_pin()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, clipboard);
    QFETCH(std::optional<QString>, held);
    QWidget parent;
    QInputDialog* dialog = dialogs::make_prompt_dialog(u"PIN Code"_s, u"x"_s, true, &parent);
    QLineEdit* field = dialog->findChild<QLineEdit*>();
    tool::HeldPin typed;
    dialogs::keep_pin_out_of(field, typed);
    auto* data = new QMimeData;
    data->setData(format, clipboard);
    QGuiApplication::clipboard()->setMimeData(data);
    QTest::keySequence(field, QKeySequence::Paste);
    QGuiApplication::clipboard()->clear();
    QCOMPARE(typed.value().has_value(), held.has_value());
    if (held) {
        QCOMPARE(typed.value()->toString(), *held);
        QCOMPARE(field->text(), QString(held->size(), u'*'));
    } else {
        QCOMPARE(field->text(), QString());
    }
    delete dialog;
}

// Once the program is ending, a question reads as "no" and a PIN prompt as cancelled, unshown.
void TstApp::nothing_asks_once_the_program_ends()
{
    open();
    ui::set_program_ending();
    recorder.answers << u"Yes"_s << secret_pin;
    tool::HeldPin typed;
    QVERIFY(!dialogs::question(u"Delete"_s, u"Delete it?"_s));
    QVERIFY(!dialogs::prompt_pin(u"PIN Code"_s, u"PIN:"_s, typed));
    QVERIFY(!typed.held());
    QCOMPARE(recorder.shown.size(), 0);
    QCOMPARE(recorder.answers.size(), 2);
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
    QCOMPARE(fixture::masked(fake->calls(), secret_pin), (Calls{{u"-I"_s, u"-c"_s, u"--pin-stdin"_s, u"/dev/hidraw2"_s},
                                                                {u"-I"_s, u"--pin-stdin"_s, u"/dev/hidraw2"_s}}));
    QVERIFY(fake->inputs() == QStringList(2, secret_pin)); // on standard input, never in an argument list
    QCOMPARE(fixture::table_rows(), (Calls{{u"existing rk(s)"_s, u"3"_s},
                                           {u"remaining rk(s)"_s, u"22"_s},
                                           {u"proto"_s, u"0x02"_s},
                                           {u"uv modality"_s, u"0x2 (fingerprint)"_s},
                                           {u"versions"_s, u"FIDO_2_0, FIDO_2_1"_s}}));
    QVERIFY(windows::main_window().passkeys_button->isEnabled());
    QVERIFY(windows::main_window().fingerprints_button->isEnabled());
    QVERIFY(windows::main_window().change_pin_button->isEnabled());
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

void TstApp::long_value_scrolls_instead_of_eliding()
{
    open();
    const QByteArray options = "options: " + QByteArray("rk=true, ").repeated(40) + "end\n";
    fake->answer(u"-I"_s, options);
    select(0, u"0000"_s);
    QTreeWidget* tree = windows::main_window().tree;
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
    QCOMPARE(fixture::held_pin(), std::optional<QString>(pin));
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
    QVERIFY(windows::main_window().passkeys_button->isEnabled());
    QCOMPARE(fixture::held_pin(), std::nullopt);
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
    QCOMPARE(fixture::held_pin(), std::optional<QString>(u"1234"_s));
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
    QTest::addColumn<QStringList>("messages"); // after the prompt; "storage failed" = the failure box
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
                       "choose Device [1] in the main window, then Key > Reset Key\u2026"_s}
        << 1;
    QTest::newRow("internal") << QByteArray("FIDO_ERR_INTERNAL") << 1 << QStringList{internal} << 1;
    QTest::newRow("name with exit 0 still stops")
        << QByteArray("FIDO_ERR_PIN_INVALID") << 0 << QStringList{invalid} << 1;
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
    open();
    fake->answer(u"-I_-c"_s, "", "FIDO_ERR_PIN_NOT_SET", 1);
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

    // The key has a PIN and none was given: an information box, and nothing for a terminal.
    open();
    fake->answer(u"-I_-c"_s, "", "fido2-korvex: storage counters: FIDO_ERR_PIN_REQUIRED\n", 1);
    select(0, u"0000"_s);
    QCOMPARE(recorder.shown.size(), 2);
    QCOMPARE(recorder.shown.at(1).kind, Kind::Information);
    QCOMPARE(recorder.shown.at(1).title, u"PIN Code"_s);
    QCOMPARE(recorder.shown.at(1).text,
             u"This key has a PIN, and none was given. Choose the device again and enter its PIN."_s);
    QCOMPARE(fake->calls().size(), 1);
    QTest::qWait(200);
    QCOMPARE(osascript->calls(), Calls());
    fixture::close_main_window(root);
    root = nullptr;
    recorder = {};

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

// A flood of rows no key could report is a failed run: its box, and none of its rows.
void TstApp::rows_past_the_cap_are_a_failed_run()
{
    const QByteArray flood = QByteArray("k: v\n").repeated(1001);
    const QString capped = u"The output of %1 had more than 1000 lines, so none of it was taken.\nOutput: "_s.arg(
        fixture::fake_tool_path());
    open();
    fake->answer(u"-I_-c"_s, flood);
    fake->answer(u"-I"_s, info_out);
    select(0, secret_pin);
    QCOMPARE(recorder.shown.size(), 2);
    QCOMPARE(recorder.shown.at(1).text, u"Storage command execution failed: "_s + capped);
    QCOMPARE(fixture::table_rows(), Calls());
    QCOMPARE(fake->calls().size(), 1);

    fake->answer(u"-I_-c"_s, storage_out);
    fake->answer(u"-I"_s, flood);
    select(0, secret_pin);
    QCOMPARE(recorder.shown.size(), 4);
    QCOMPARE(recorder.shown.at(3).text, u"Info command execution failed: "_s + capped);
    QCOMPARE(fixture::table_rows().size(), 2);

    // A thousand rows are still taken.
    fake->answer(u"-I"_s, QByteArray("k: v\n").repeated(1000));
    select(0, secret_pin);
    QCOMPARE(recorder.shown.size(), 5);
    QCOMPARE(fixture::table_rows().size(), 2 + 1000);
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
    QVERIFY(windows::main_window().passkeys_button->isEnabled());
    QVERIFY(!windows::main_window().fingerprints_button->isEnabled());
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
        ui::session().FIDO2_TOKEN_CMD = u"/nonexistent/fido2-korvex"_s;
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

void TstApp::gating_data()
{
    QTest::addColumn<QString>("out");
    QTest::addColumn<bool>("passkeys");
    QTest::addColumn<bool>("fingerprints");
    QTest::addColumn<bool>("change_pin");
    QTest::newRow("empty") << u""_s << false << false << false;
    QTest::newRow("zero existing, positive remaining")
        << u"existing rk(s): 0\nremaining rk(s): 5"_s << false << false << true;
    QTest::newRow("case-sensitive key") << u"Existing rk(s): 4"_s << false << false << false;
    QTest::newRow("signed and padded") << u"existing rk(s):  +7 \nremaining rk(s): -3"_s << true << false << false;
    QTest::newRow("trailing text") << u"existing rk(s): 4 keys"_s << false << false << false;
    QTest::newRow("leading zeros") << u"existing rk(s): 007"_s << true << false << false;
    QTest::newRow("minus zero") << u"existing rk(s): -0"_s << false << false << false;
    QTest::newRow("huge") << u"remaining rk(s): 123456789012345678901234567890"_s << false << false << true;
    QTest::newRow("full key can change its PIN")
        << u"existing rk(s): 25\nremaining rk(s): 0"_s << true << false << true;
    QTest::newRow("remaining minus zero") << u"remaining rk(s): -0"_s << false << false << true;
    // An older key has no counters; its own "pin set" line is what tells that it has a PIN.
    QTest::newRow("older key with a PIN") << u"versions: FIDO_2_0\npin set: yes"_s << false << false << true;
    QTest::newRow("older key without a PIN") << u"pin set: no"_s << false << false << false;
    QTest::newRow("pin set, other words")
        << u"pin set: Yes\npin set: yes please\nPIN set: yes"_s << false << false << false;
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
    for (QPushButton* b :
         {windows::main_window().passkeys_button.data(), windows::main_window().fingerprints_button.data(),
          windows::main_window().change_pin_button.data()})
        b->setEnabled(true);
    fake->answer(u"-I_-c"_s, out.toUtf8());
    fake->answer(u"-I"_s, "");
    select(0, u"0000"_s);
    QCOMPARE(windows::main_window().passkeys_button->isEnabled(), passkeys);
    QCOMPARE(windows::main_window().fingerprints_button->isEnabled(), fingerprints);
    QCOMPARE(windows::main_window().change_pin_button->isEnabled(), change_pin);
}
