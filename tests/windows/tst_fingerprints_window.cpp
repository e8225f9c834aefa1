// The Fingerprints window: the template listing, Add, Delete, Rename and Refresh, driven through
// the real widgets with the fake tool and the fake osascript.
#include "tst_credential_windows.h"
#include "windows/main_window.h"

void TstCredentials::fingerprint_listing_data()
{
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("two templates") << QByteArray("00: 4a2b: Index\n01: 7c3d: (null)\n") << 0
                                   << QStringList{u"00: 4a2b: Index"_s, u"01: 7c3d: (null)"_s} << QStringList();
    QTest::newRow("trimmed as a whole, split at line feeds only")
        << QByteArray("\n \n00: a: x  \n\n   01: b: y\x0b z\n\n") << 0
        << QStringList{u"00: a: x  "_s, QString(), u"   01: b: y\x0b z"_s} << QStringList();
    QTest::newRow("empty output gives one blank entry") << QByteArray() << 0 << QStringList{QString()} << QStringList();
    QTest::newRow("failure: warning, then an empty list")
        << QByteArray("00: a: x\n") << 1 << QStringList() << QStringList{u"Error|No fingerprints enrolled"_s};
}

void TstCredentials::fingerprint_listing()
{
    QFETCH(QByteArray, out);
    QFETCH(int, status);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, shown);
    open();
    fake->answer(u"-L_-e"_s, out, "FIDO_ERR_NOT_FOUND\n", status);
    QWidget* window = open_fingerprints();
    QVERIFY(window);
    QCOMPARE(list_entries(window->findChild<QListWidget*>()), entries);
    QCOMPARE(boxes(recorder), shown);
    if (!shown.isEmpty())
        QCOMPARE(recorder.shown.first().kind, Kind::Warning);
    QCOMPARE(tool_calls(), (Calls{{u"-L"_s, u"-e"_s, u"--pin-stdin"_s, u"/dev/hidraw1"_s}}));
}

void TstCredentials::fingerprints_guards_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("pin");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("shown"); // prefix of the one box, or empty for none
    QTest::newRow("no device number") << u"typed"_s << true << QString() << QString();
    QTest::newRow("no device string") << u"[3]"_s << true << QString() << u"Error|Invalid device selection"_s;
    QTest::newRow("no PIN") << first_label << false << QString() << QString();
    QTest::newRow("tool missing") << first_label << true << u"/nonexistent/fido2-korvex"_s
                                  << u"Error|An error occurred: "_s;
}

void TstCredentials::fingerprints_guards()
{
    QFETCH(QString, label);
    QFETCH(bool, pin);
    QFETCH(QString, tool);
    QFETCH(QString, shown);
    open(label, pin ? std::optional<QString>(secret_pin) : std::nullopt);
    if (!tool.isEmpty())
        ui::session().FIDO2_TOKEN_CMD = tool;
    QVERIFY(!open_fingerprints());
    QCOMPARE(recorder.shown.size(), shown.isEmpty() ? 0 : 1);
    if (!shown.isEmpty())
        QVERIFY(boxes(recorder).first().startsWith(shown));
    QCOMPARE(tool_calls().size(), 0);
}

void TstCredentials::fingerprints_window_layout()
{
    open(second_label);
    QPointer<QWidget> window = open_fingerprints();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->parentWidget(), root);
    QVERIFY(!window->isModal());
    auto* label = window->findChild<QLabel*>();
    QCOMPARE(label->text(), u"List of Fingerprints for "_s + second_label + u':');
    auto* list = window->findChild<QListWidget*>();
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(list->width() >= list->fontMetrics().horizontalAdvance(u'0') * 50);
    QCOMPARE(label->y(), 10);
    QCOMPARE(list->x(), 10);
    QCOMPARE(list->x() + list->width(), window->width() - 10);
    QCOMPARE(list->y(), label->y() + label->height() + 20);
    QList<QPushButton*> row;
    for (const QString& text : {u"Add"_s, u"Delete"_s, u"Rename"_s, u"Refresh"_s})
        row << button_in(window, text);
    for (int i = 0; i < row.size(); ++i) {
        QVERIFY(row.at(i));
        QCOMPARE(row.at(i)->y(), list->y() + list->height() + 20);
        if (i > 0)
            QCOMPARE(row.at(i)->x(), row.at(i - 1)->x() + row.at(i - 1)->width() + 10);
    }
    QCOMPARE(window->height(), row.first()->y() + row.first()->height() + 10);
    fixture::close_main_window(root);
    root = nullptr;
    QVERIFY(!window);
}

void TstCredentials::template_id_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("id"); // empty: Delete and Rename fail
    QTest::newRow("between two colons") << u"00: 4a2b: Index"_s << u"4a2b"_s;
    QTest::newRow("after the only colon") << u"00: 4a2b"_s << u"4a2b"_s;
    QTest::newRow("first word only") << u"x:\t id2  more: name: z"_s << u"id2"_s;
    QTest::newRow("no colon") << u"no colon here"_s << QString();
    QTest::newRow("blank between the colons") << u"00:   : name"_s << QString();
    QTest::newRow("nothing between the colons") << u"00:: name"_s << QString();
    QTest::newRow("blank after the only colon") << u"00:   "_s << QString();
}

void TstCredentials::template_id()
{
    QFETCH(QString, entry);
    QFETCH(QString, id);
    run_handoffs();
    open();
    fake->answer(u"-L_-e"_s, (entry + u"\nlast: zz: end"_s).toUtf8());
    QWidget* window = open_fingerprints();
    QVERIFY(window);
    window->findChild<QListWidget*>()->item(0)->setSelected(true);
    for (const QString& button : {u"Delete"_s, u"Rename"_s}) {
        fake->clear_calls();
        recorder = {};
        recorder.answers << u"name"_s;
        click(button_in(window, button));
        if (id.isEmpty()) {
            QCOMPARE(recorder.shown.size(), 1);
            QCOMPARE(recorder.shown.first().kind, Kind::Error);
            QVERIFY(recorder.shown.first().text.startsWith(u"An error occurred: "_s));
            QVERIFY(recorder.shown.first().text.contains(u"no template ID"_s));
            continue;
        }
        QVERIFY(wait_for_tool_calls(1));
        const QStringList expected = button == u"Delete"_s
                                         ? QStringList{u"-D"_s, u"-e"_s, u"-i"_s, id, u"/dev/hidraw1"_s}
                                         : QStringList{u"-S"_s, u"-e"_s,   u"-i"_s,          id,
                                                       u"-n"_s, u"name"_s, u"/dev/hidraw1"_s};
        QCOMPARE(tool_calls(), Calls{expected});
    }
    // An entry without an ID hands nothing to Terminal.
    if (id.isEmpty())
        expect_no_earlier_handoff(window);
}

void TstCredentials::rename_reaches_tool_as_one_argument()
{
    run_handoffs();
    open();
    fake->answer(u"-L_-e"_s, "00: 4a2b: Index\n");
    QWidget* window = open_fingerprints();
    window->findChild<QListWidget*>()->item(0)->setSelected(true);
    const QString name = uR"(my "left"; thumb $HOME `id` 'x')"_s;
    recorder.answers << name;
    fake->clear_calls();
    click(button_in(window, u"Rename"_s));
    QCOMPARE(boxes(recorder), QStringList{u"Template Name|Enter a friendly name for the finger:"_s});
    QVERIFY(wait_for_tool_calls(1));
    QCOMPARE(tool_calls(), (Calls{{u"-S"_s, u"-e"_s, u"-i"_s, u"4a2b"_s, u"-n"_s, name, u"/dev/hidraw1"_s}}));
    QVERIFY(!osascript->calls().first().at(1).contains(u"Launching..."_s));
    QVERIFY(!osascript->calls().first().at(1).contains(secret_pin));
}

void TstCredentials::rename_starts_with_the_current_name_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("initial");
    QTest::newRow("named") << u"00: 4a2b: Right index"_s << u"Right index"_s;
    QTest::newRow("a colon in the name") << u"00: 4a2b: Left: thumb "_s << u"Left: thumb"_s;
    QTest::newRow("no name") << u"00: 4a2b: (null)"_s << QString();
    QTest::newRow("no name field") << u"00: 4a2b"_s << QString();
}

// The Rename prompt starts with the name the entry shows, the tool's "(null)" left out.
void TstCredentials::rename_starts_with_the_current_name()
{
    QFETCH(QString, entry);
    open();
    fake->answer(u"-L_-e"_s, (entry + u'\n').toUtf8());
    QWidget* window = open_fingerprints();
    QVERIFY(window);
    window->findChild<QListWidget*>()->item(0)->setSelected(true);
    click(button_in(window, u"Rename"_s));
    QCOMPARE(recorder.shown.size(), 1);
    QCOMPARE(recorder.shown.first().kind, Kind::Prompt);
    QTEST(recorder.shown.first().initial, "initial");
}

void TstCredentials::rename_without_name_starts_nothing()
{
    open();
    fake->answer(u"-L_-e"_s, "00: 4a2b: Index\n");
    QWidget* window = open_fingerprints();
    window->findChild<QListWidget*>()->item(0)->setSelected(true);
    recorder.answers << QString() << std::nullopt;
    click(button_in(window, u"Rename"_s));
    click(button_in(window, u"Rename"_s));
    QCOMPARE(recorder.shown.size(), 2);
    // Delete and Rename with nothing selected say so in a warning box, and start nothing.
    window->findChild<QListWidget*>()->clearSelection();
    click(button_in(window, u"Delete"_s));
    click(button_in(window, u"Rename"_s));
    QCOMPARE(recorder.shown.size(), 4);
    for (const dialogs::Shown& box : recorder.shown.mid(2)) {
        QCOMPARE(box.kind, dialogs::Kind::Warning);
        QCOMPARE(box.title, u"Warning"_s);
        QCOMPARE(box.text, u"No item selected."_s);
    }
    expect_no_earlier_handoff(window);
}

void TstCredentials::add_is_announced()
{
    run_handoffs();
    open();
    QWidget* window = open_fingerprints();
    fake->clear_calls();
    click(button_in(window, u"Add"_s));
    QVERIFY(wait_for_tool_calls(1));
    QCOMPARE(tool_calls(), (Calls{{u"-S"_s, u"-e"_s, u"/dev/hidraw1"_s}}));
    const QString script = osascript->calls().first().at(1);
    QVERIFY(script.contains(u"Launching..."_s));
    QVERIFY(!script.contains(u"activate"_s));
    QVERIFY(recorder.shown.isEmpty());
}

void TstCredentials::handoff_that_cannot_start_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("prefix");
    // Add and delete passkey show the hand-off's own error box; its wording is not theirs.
    QTest::newRow("Add") << u"Add"_s << QString();
    QTest::newRow("Delete") << u"Delete"_s << u"An error occurred: "_s;
    QTest::newRow("Rename") << u"Rename"_s << u"An error occurred: "_s;
    QTest::newRow("delete passkey") << u"delete passkey"_s << QString();
}

void TstCredentials::handoff_that_cannot_start()
{
    QFETCH(QString, button);
    QFETCH(QString, prefix);
    open();
    fake->answer(u"-L_-e"_s, "00: 4a2b: Index\n");
    fake->answer(u"-L_-r"_s, "00: aa = a.example\n");
    fake->answer(u"-L_-k_a.example"_s, "00: ID0 u0\n");
    QWidget* window = button == u"delete passkey"_s ? discover() : open_fingerprints();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    if (auto* list = window->findChild<QListWidget*>())
        list->item(0)->setSelected(true);
    else
        window->findChild<QTreeWidget*>()->topLevelItem(0)->setSelected(true);
    recorder.answers << u"name"_s;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    click(button_in(window, button));
    qputenv("PATH", path);
    const QStringList shown = boxes(recorder);
    QCOMPARE(shown.size(), button == u"Rename"_s ? 2 : 1); // Rename asks for the name first
    QVERIFY2(shown.last().startsWith(u"Error|"_s + prefix), qPrintable(shown.last()));
    QCOMPARE(recorder.shown.last().kind, Kind::Error);
}

// Each window's buttons read and hand over its own selection and its own device.
void TstCredentials::two_windows_act_on_their_own()
{
    run_handoffs();
    open();
    fake->answer(u"-L_-e"_s, "00: 0001: one\n", {}, 0, u"/dev/hidraw1"_s);
    fake->answer(u"-L_-e"_s, "00: 0002: two\n", {}, 0, u"/dev/hidraw2"_s);
    QWidget* older = open_fingerprints();
    windows::main_window().device_combobox->setEditText(second_label);
    fixture::hold_pin(secret_pin);
    QWidget* newer = open_fingerprints();
    QVERIFY(older && newer && older != newer);
    // The newer window opens down and right of the older one, which it would otherwise hide, and
    // each names its own key.
    QVERIFY2(newer->x() > older->x() && newer->y() > older->y(),
             qPrintable(u"%1,%2 over %3,%4"_s.arg(newer->x()).arg(newer->y()).arg(older->x()).arg(older->y())));
    QCOMPARE(older->findChild<QLabel*>(u"key_label"_s)->text(), u"List of Fingerprints for "_s + first_label + u':');
    QCOMPARE(newer->findChild<QLabel*>(u"key_label"_s)->text(), u"List of Fingerprints for "_s + second_label + u':');
    auto* older_list = older->findChild<QListWidget*>();
    newer->findChild<QListWidget*>()->item(0)->setSelected(true);
    fake->clear_calls();

    // The newer window's selection is not the older window's: Delete there says nothing is
    // selected and hands nothing over.
    click(button_in(older, u"Delete"_s));
    QCOMPARE(recorder.shown.size(), 1);
    QCOMPARE(recorder.shown.first().text, u"No item selected."_s);
    recorder.shown.clear();
    older_list->item(0)->setSelected(true);
    click(button_in(older, u"Delete"_s));
    QVERIFY(wait_for_tool_calls(1));
    recorder.answers << u"name"_s;
    click(button_in(newer, u"Rename"_s));
    QVERIFY(wait_for_tool_calls(2));
    QCOMPARE(tool_calls(), (Calls{{u"-D"_s, u"-e"_s, u"-i"_s, u"0001"_s, u"/dev/hidraw1"_s},
                                  {u"-S"_s, u"-e"_s, u"-i"_s, u"0002"_s, u"-n"_s, u"name"_s, u"/dev/hidraw2"_s}}));
    QCOMPARE(list_entries(older_list), QStringList{u"00: 0001: one"_s});
}

void TstCredentials::closing_one_window_leaves_the_other_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<Calls>("calls");
    QTest::newRow("Delete") << u"Delete"_s << Calls{{u"-D"_s, u"-e"_s, u"-i"_s, u"aaaa"_s, u"/dev/hidraw1"_s}};
    QTest::newRow("Rename") << u"Rename"_s
                            << Calls{{u"-S"_s, u"-e"_s, u"-i"_s, u"aaaa"_s, u"-n"_s, u"name"_s, u"/dev/hidraw1"_s}};
    QTest::newRow("Refresh") << u"Refresh"_s << Calls{{u"-L"_s, u"-e"_s, u"--pin-stdin"_s, u"/dev/hidraw1"_s}};
}

void TstCredentials::closing_one_window_leaves_the_other()
{
    QFETCH(QString, button);
    QFETCH(Calls, calls);
    run_handoffs();
    open();
    fake->answer(u"-L_-e"_s, "00: aaaa: one\n");
    QWidget* older = open_fingerprints();
    QWidget* newer = open_fingerprints();
    older->findChild<QListWidget*>()->item(0)->setSelected(true);
    newer->findChild<QListWidget*>()->item(0)->setSelected(true);
    newer->close();
    flush_deletes();

    fake->answer(u"-L_-e"_s, "00: aaaa: one\n01: bbbb: two\n");
    fake->clear_calls();
    recorder.answers << u"name"_s;
    click(button_in(older, button));
    QVERIFY(wait_for_tool_calls(1));
    QCOMPARE(tool_calls(), calls);
    QCOMPARE(recorder.shown.size(), button == u"Rename"_s ? 1 : 0);
    if (button == u"Refresh"_s)
        QCOMPARE(list_entries(older->findChild<QListWidget*>()), (QStringList{u"00: aaaa: one"_s, u"01: bbbb: two"_s}));
}

// The PIN held goes only to the device it was entered for: the key would count it as a wrong try.
void TstCredentials::refresh_lists_only_with_its_devices_pin()
{
    open(first_label, u"0000"_s);
    fake->answer(u"-L_-e"_s, "00: aaaa: one\n");
    QWidget* window = open_fingerprints();
    auto* list = window->findChild<QListWidget*>();

    // Another key chosen and its PIN given: Refresh says whose window this is and runs nothing.
    windows::main_window().device_combobox->setEditText(second_label);
    fixture::hold_pin(secret_pin);
    fake->answer(u"-L_-e"_s, "00: aaaa: one\n01: cccc: three\n");
    fake->clear_calls();
    click(button_in(window, u"Refresh"_s));
    QCOMPARE(tool_calls(), Calls());
    QCOMPARE(boxes(recorder), QStringList{u"PIN Code|This window belongs to "_s + first_label
                                          + u". Choose that device in the main window and enter its PIN."_s});
    QCOMPARE(recorder.shown.first().kind, Kind::Information);
    QCOMPARE(list_entries(list), QStringList{u"00: aaaa: one"_s});
    QCOMPARE(fixture::held_pin(), std::optional<QString>(secret_pin));

    // Its own key chosen again with its PIN: Refresh lists it with that PIN.
    recorder = {};
    windows::main_window().device_combobox->setEditText(first_label);
    fixture::hold_pin(secret_pin);
    click(button_in(window, u"Refresh"_s));
    QCOMPARE(tool_calls(), (Calls{{u"-L"_s, u"-e"_s, u"--pin-stdin"_s, u"/dev/hidraw1"_s}}));
    QCOMPARE(list_entries(list), (QStringList{u"00: aaaa: one"_s, u"01: cccc: three"_s}));
    QVERIFY(recorder.shown.isEmpty());

    // A failed reload warns and leaves the list empty.
    fake->answer(u"-L_-e"_s, "00: aaaa: one\n", "FIDO_ERR_NOT_FOUND\n", 1);
    click(button_in(window, u"Refresh"_s));
    QCOMPARE(boxes(recorder), QStringList{u"Error|No fingerprints"_s});
    QCOMPARE(recorder.shown.first().kind, Kind::Warning);
    QCOMPARE(list->count(), 0);

    // Without a PIN (the last prompt cancelled) Refresh runs nothing.
    ui::session().pin.PIN.drop();
    fake->clear_calls();
    click(button_in(window, u"Refresh"_s));
    QCOMPARE(tool_calls(), Calls());
    QCOMPARE(recorder.shown.size(), 1);
}

void TstCredentials::refresh_after_main_refresh_runs_nothing()
{
    open();
    fake->answer(u"-L_-e"_s, "00: aaaa: one\n");
    QWidget* older = open_fingerprints();
    QWidget* newer = open_fingerprints();
    QVERIFY(QTest::qWaitForWindowExposed(older));
    QVERIFY(QTest::qWaitForWindowExposed(newer));
    click(root->findChild<QPushButton*>(u"refresh_button"_s));
    QCOMPARE(windows::device_var(), QString());
    fake->clear_calls();
    click(button_in(older, u"Refresh"_s));
    QCOMPARE(tool_calls(), Calls());
    QVERIFY(recorder.shown.isEmpty());
    QCOMPARE(list_entries(newer->findChild<QListWidget*>()), QStringList{u"00: aaaa: one"_s});
    QVERIFY(QTest::qWaitFor([&] { return QApplication::activeWindow() == older; }, 2000));
}
