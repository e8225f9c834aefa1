// Passkeys: the report, discovery and the passkeys window, driven through the real widgets with
// the fake tool and the fake osascript.
#include "tst_credential_windows.h"

#include <QHeaderView>

void TstCredentials::initTestCase()
{
    fixture::use_fake_osascript();
    // The keep-open form ends by starting $SHELL; here that ends at once.
    qputenv("SHELL", "/bin/true");
}

void TstCredentials::init()
{
    harness.start();
    running_handoffs = false;
}

void TstCredentials::cleanup()
{
    harness.finish();
}

void TstCredentials::listing_rows_data()
{
    QTest::addColumn<QString>("rp_id");
    QTest::addColumn<QString>("listing");
    QTest::addColumn<Rows>("rows");
    QTest::newRow("none") << u"a.example"_s << QString() << Rows();
    QTest::newRow("domain as the listing of parties gave it")
        << u"bank.example Domain: evil.example"_s << u"00: ID1 alice\n"_s
        << Rows{{u"bank.example Domain: evil.example"_s, u"ID1"_s, u"alice"_s}};
    QTest::newRow("blank lines and two words skipped, order kept")
        << u"d"_s << u"\n   \n00: A u1\n00: B\n\n01: C u2\n"_s
        << Rows{{u"d"_s, u"A"_s, u"u1"_s}, {u"d"_s, u"C"_s, u"u2"_s}};
    QTest::newRow("line boundaries") << u"d"_s
                                     << u"00: a u\u2028"
                                        "01: b v\x0b"
                                        "02: c w"_s
                                     << Rows{{u"d"_s, u"a"_s, u"u"_s},
                                             {u"d"_s, u"b"_s, u"v"_s},
                                             {u"d"_s, u"c"_s, u"w"_s}};
    // A party the key keeps shortened lists no passkeys by that ID: it shows alone.
    QTest::newRow("shortened party without passkeys")
        << u"acc.\u2026 (shortened by the key)"_s << QString()
        << Rows{{u"acc.\u2026 (shortened by the key)"_s, QString(), QString()}};
    QTest::newRow("shortened party with a passkey")
        << u"x (shortened by the key)"_s << u"00: a u"_s << Rows{{u"x (shortened by the key)"_s, u"a"_s, u"u"_s}};
}

void TstCredentials::listing_rows()
{
    QFETCH(QString, rp_id);
    QFETCH(QString, listing);
    QFETCH(Rows, rows);
    Rows parsed;
    for (const credentials::PasskeyRow& row : credentials::passkey_rows(rp_id, listing))
        parsed << QStringList{row.domain, row.credential_id, row.user};
    QCOMPARE(parsed, rows);
}

void TstCredentials::credential_lines_to_cells_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<Rows>("rows"); // credential ID and user cells
    QTest::newRow("3 words") << QByteArray("00: Y3JlZA== alice\n") << Rows{{u"Y3JlZA=="_s, u"alice"_s}};
    QTest::newRow("(null): no user name") << QByteArray("00: ID (null)\n") << Rows{{u"ID"_s, QString()}};
    QTest::newRow("(null) and more kept") << QByteArray("00: ID (null) x\n") << Rows{{u"ID"_s, u"(null) x"_s}};
    QTest::newRow("every word of the user")
        << QByteArray("00: ID Jane Q Public\n") << Rows{{u"ID"_s, u"Jane Q Public"_s}};
    QTest::newRow("eight words") << QByteArray("00: ID a b c d e f g h\n") << Rows{{u"ID"_s, u"a b c d e f g h"_s}};
    QTest::newRow("@ stays where it is") << QByteArray("00: ID bob@x.org Bob e1 e2\n")
                                         << Rows{{u"ID"_s, u"bob@x.org Bob e1 e2"_s}};
    QTest::newRow("labels in the user") << QByteArray("00: ID User: mallory, User: eve Domain: x\n")
                                        << Rows{{u"ID"_s, u"User: mallory, User: eve Domain: x"_s}};
    QTest::newRow("user holding the ID") << QByteArray("00: AB xABy-AB\n") << Rows{{u"AB"_s, u"xABy-AB"_s}};
    QTest::newRow("escapes kept") << QByteArray("00: ID \\u{0020}alice\\u{202E}\n")
                                  << Rows{{u"ID"_s, u"\\u{0020}alice\\u{202E}"_s}};
    QTest::newRow("white space after one, as printed")
        << QByteArray("  00:\tID   alice\t\tsmith  \r\n") << Rows{{u"ID"_s, u"  alice\t\tsmith  "_s}};
    QTest::newRow("2 words skipped") << QByteArray("00: ID\n") << Rows();
}

void TstCredentials::credential_lines_to_cells()
{
    QFETCH(QByteArray, listing);
    QFETCH(Rows, rows);
    open();
    fake->answer(u"-L_-r"_s, "00: 3f2a = example.com\n");
    fake->answer(u"-L_-k_example.com"_s, listing);
    QWidget* window = discover();
    QVERIFY(window);
    Rows cells;
    for (const QStringList& row : table_rows(window->findChild<QTreeWidget*>()))
        cells << QStringList{row.at(1), row.at(2)};
    QCOMPARE(cells, rows);
    for (const QStringList& row : table_rows(window->findChild<QTreeWidget*>()))
        QCOMPARE(row.at(0), u"example.com"_s);
    QVERIFY(recorder.shown.isEmpty());
}

void TstCredentials::key_without_passkeys()
{
    open();
    fake->answer(u"-L_-r"_s, "no relying parties\nx =\n");
    QWidget* window = discover();
    QVERIFY(window);
    QCOMPARE(window->findChild<QTreeWidget*>()->topLevelItemCount(), 0);
    QCOMPARE(tool_calls(), (Calls{{u"-L"_s, u"-r"_s, u"--pin-stdin"_s, u"/dev/hidraw1"_s}}));
    // "delete passkey" on the empty table does nothing.
    click(button_in(window, u"delete passkey"_s));
    QVERIFY(window->isVisible());
    QVERIFY(recorder.shown.isEmpty());
}

void TstCredentials::silent_relying_party()
{
    open(second_label);
    fake->answer(u"-L_-r"_s, "00: aa = a.example\n01: bb = b.example = x\n");
    fake->answer(u"-L_-k_a.example"_s, "");
    fake->answer(u"-L_-k_b.example___x"_s, "00: ID2 bob\n");
    QWidget* window = discover();
    QVERIFY(window);
    QCOMPARE(table_rows(window->findChild<QTreeWidget*>()), (Rows{{u"b.example = x"_s, u"ID2"_s, u"bob"_s}}));
    const QString device = u"/dev/hidraw2"_s;
    QCOMPARE(tool_calls(), (Calls{{u"-L"_s, u"-r"_s, u"--pin-stdin"_s, device},
                                  {u"-L"_s, u"-k"_s, u"a.example"_s, u"--pin-stdin"_s, device},
                                  {u"-L"_s, u"-k"_s, u"b.example = x"_s, u"--pin-stdin"_s, device}}));
    // Each discovery opens one more window.
    QVERIFY(discover());
    QCOMPARE(windows_titled(passkeys_title).size(), 2);
}

void TstCredentials::second_listing_fails()
{
    open();
    fake->answer(u"-L_-r"_s, "00: aa = a.example\n01: bb = b.example\n02: cc = c.example\n");
    fake->answer(u"-L_-k_a.example"_s, "00: ID1 alice\n");
    fake->answer(u"-L_-k_b.example"_s, "partial\n", "FIDO_ERR_PIN_INVALID\n", 3);
    QVERIFY(!discover());
    QCOMPARE(tool_calls().size(), 3);
    QCOMPARE(recorder.shown.size(), 1);
    const dialogs::Shown box = recorder.shown.first();
    QCOMPARE(box.kind, Kind::Error);
    QCOMPARE(box.title, u"Error"_s);
    QVERIFY2(box.text.startsWith(u"Command execution failed: "_s), qPrintable(safe(box.text)));
    QVERIFY2(box.text.contains(u"-L -k b.example --pin-stdin "_s), qPrintable(safe(box.text)));
    QVERIFY2(box.text.contains(u"status 3"_s), qPrintable(safe(box.text)));
    QVERIFY2(box.text.endsWith(u"\nOutput: FIDO_ERR_PIN_INVALID\n"_s), qPrintable(safe(box.text)));
}

void TstCredentials::discovery_failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("output"); // what follows "Output: "
    QTest::newRow("tool missing") << u"missing"_s << u"(none: the tool could not be started)"_s;
    QTest::newRow("not UTF-8") << u"utf8"_s << u"(not shown: it was not valid UTF-8 text)"_s;
    QTest::newRow("tool repeats the PIN") << u"echo"_s << u"(not shown: it repeats the PIN)"_s;
}

void TstCredentials::discovery_failures()
{
    QFETCH(QString, kind);
    QFETCH(QString, output);
    open();
    if (kind == u"missing"_s)
        ui::session().FIDO2_TOKEN_CMD = u"/nonexistent/fido2-korvex"_s;
    else if (kind == u"utf8"_s)
        fake->answer(u"-L_-r"_s, "00: aa = \xff\n");
    else
        fake->answer(u"-L_-r"_s, "", (u"bad PIN "_s + secret_pin + u'\n').toUtf8(), 1);
    QVERIFY(!discover());
    QCOMPARE(recorder.shown.size(), 1);
    QVERIFY(recorder.shown.first().text.startsWith(u"Command execution failed: "_s));
    QVERIFY2(recorder.shown.first().text.endsWith(u"\nOutput: "_s + output),
             qPrintable(safe(recorder.shown.first().text)));
}

void TstCredentials::discovery_guards_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("pin");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("no device number") << u"No devices found."_s << true
                                      << QStringList{u"Device Selected|No digit found in the selected device"_s};
    QTest::newRow("no device string") << u"Device [7] : gone"_s << true
                                      << QStringList{u"Error|Invalid device selection"_s};
    QTest::newRow("no PIN") << first_label << false << QStringList();
}

void TstCredentials::discovery_guards()
{
    QFETCH(QString, label);
    QFETCH(bool, pin);
    QFETCH(QStringList, shown);
    open(label, pin ? std::optional<QString>(secret_pin) : std::nullopt);
    QVERIFY(!discover());
    QCOMPARE(boxes(recorder), shown);
    QCOMPARE(tool_calls(), Calls());
}

void TstCredentials::passkeys_window_layout()
{
    open();
    QByteArray listing;
    for (int i = 0; i < 100; ++i)
        listing += "00: ID" + QByteArray::number(i) + " user" + QByteArray::number(i) + " " + QByteArray(200, 'w')
                   + "\n";
    fake->answer(u"-L_-r"_s, "00: aa = example.com\n");
    fake->answer(u"-L_-k_example.com"_s, listing);
    QPointer<QWidget> window = discover();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_COMPARE(window->size(), fixture::fitted({800, 650}, window));
    QCOMPARE(window->parentWidget(), root);
    QVERIFY(!window->isModal());
    auto* table = window->findChild<QTreeWidget*>();
    QCOMPARE(table->headerItem()->text(0), u"Domain"_s);
    QCOMPARE(table->headerItem()->text(1), u"Credential ID"_s);
    QCOMPARE(table->headerItem()->text(2), u"User"_s);
    QVERIFY(!table->rootIsDecorated());
    QCOMPARE(table->selectionMode(), QAbstractItemView::ExtendedSelection);

    // Table 10 px in; under it the strip: vertical bar at the right edge as tall as the strip,
    // the button centred left of it with 10 px above and below, the horizontal bar along the bottom.
    auto* vertical = window->findChild<QScrollBar*>(u"passkeys_vertical_bar"_s);
    auto* horizontal = window->findChild<QScrollBar*>(u"passkeys_horizontal_bar"_s);
    QPushButton* button = button_in(window, u"delete passkey"_s);
    // Above the table, 10 px in and 10 px above it, the line naming the key.
    auto* key_label = window->findChild<QLabel*>(u"key_label"_s);
    QVERIFY(key_label);
    QCOMPARE(key_label->text(), u"Passkeys on "_s + first_label);
    QCOMPARE(key_label->geometry().topLeft(), QPoint(10, 10));
    const QRect t = table->geometry();
    QCOMPARE(t.topLeft(), QPoint(10, key_label->geometry().bottom() + 1 + 10));
    QCOMPARE(t.right(), window->width() - 11);
    const int strip_top = t.bottom() + 1 + 10;
    QCOMPARE(vertical->geometry(),
             QRect(window->width() - vertical->width(), strip_top, vertical->width(), window->height() - strip_top));
    QCOMPARE(button->geometry().top(), strip_top + 10);
    QVERIFY(qAbs(button->geometry().center().x() - vertical->x() / 2) <= 1);
    QCOMPARE(horizontal->geometry(),
             QRect(0, window->height() - horizontal->height(), vertical->x(), horizontal->height()));
    QCOMPARE(horizontal->y(), button->geometry().bottom() + 1 + 10);
    QVERIFY(!table->verticalScrollBar()->isVisible());
    QVERIFY(!table->horizontalScrollBar()->isVisible());

    // Both bars scroll the table, and follow it; the columns fit the window until one is widened.
    QCOMPARE(horizontal->maximum(), 0);
    table->header()->resizeSection(1, 2000);
    QVERIFY(vertical->maximum() > 0);
    QTRY_VERIFY(horizontal->maximum() > 0);
    QCOMPARE(vertical->maximum(), table->verticalScrollBar()->maximum());
    vertical->setValue(vertical->maximum());
    QCOMPARE(table->verticalScrollBar()->value(), vertical->maximum());
    horizontal->setValue(horizontal->maximum() / 2);
    QCOMPARE(table->horizontalScrollBar()->value(), horizontal->maximum() / 2);
    table->scrollToTop();
    QCOMPARE(vertical->value(), 0);

    fixture::close_main_window(root);
    root = nullptr;
    QVERIFY(!window);
}

void TstCredentials::delete_passkey_selection_data()
{
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("no row") << QList<int>() << QStringList{};
    // Several rows: the box asks for one, and nothing is deleted.
    QTest::newRow("two rows") << QList<int>{0, 2}
                              << QStringList{u"Delete Passkey|2 passkeys are selected. Select the one passkey to "
                                             "delete: they are deleted one at a time."_s};
    QTest::newRow("one row") << QList<int>{1} << QStringList{};
}

void TstCredentials::delete_passkey_selection()
{
    QFETCH(QList<int>, selected);
    open(second_label);
    fake->answer(u"-L_-r"_s, "00: aa = a.example\n");
    fake->answer(u"-L_-k_a.example"_s, "00: ID0 u0\n01: ID1 u1\n02: ID2 u2\n");
    QPointer<QWidget> window = discover();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto* table = window->findChild<QTreeWidget*>();
    for (int row : selected)
        click_row(table, row, row == selected.first() ? Qt::NoModifier : Qt::ControlModifier);
    QCOMPARE(table->selectedItems().size(), selected.size());
    click(button_in(window, u"delete passkey"_s));
    flush_deletes();
    QStringList shown;
    for (const dialogs::Shown& box : recorder.shown)
        shown << box.title + u'|' + box.text;
    QTEST(shown, "boxes");
    if (selected.size() != 1) {
        QVERIFY(window && window->isVisible());
        return;
    }
    QVERIFY(!window);
    QVERIFY(osascript->wait_for_calls(1));
    const QStringList call = osascript->calls().first();
    QCOMPARE(call.size(), 2);
    QVERIFY(call.at(1).contains(u"activate"_s));
    QVERIFY2(call.at(1).contains(u"'-D' '-i' 'ID1' '/dev/hidraw2'"_s), qPrintable(safe(call.at(1))));
    QVERIFY(!call.at(1).contains(secret_pin));
}

void TstCredentials::delete_passkey_after_renumbering()
{
    QPointer<QWidget> window = second_keys_window();
    QVERIFY(window);
    auto* table = window->findChild<QTreeWidget*>();
    QPushButton* refresh = root->findChild<QPushButton*>(u"refresh_button"_s);

    // Renumbered, the window's key is Device [1] now; number 2 is another key. The deletion goes
    // to the window's own key.
    fake->answer(u"-L"_s, "/dev/hidraw2: (Feitian BioPass)\n/dev/hidraw7: (B)\n");
    click(refresh);
    click_row(table, 0);
    fake->clear_calls();
    click(button_in(window, u"delete passkey"_s));
    flush_deletes();
    QVERIFY(!window);
    QVERIFY(wait_for_tool_calls(1));
    QCOMPARE(tool_calls(), (Calls{{u"-D"_s, u"-i"_s, u"ID0"_s, u"/dev/hidraw2"_s}}));
}

void TstCredentials::delete_passkey_after_its_key_left_the_list()
{
    QPointer<QWidget> window = second_keys_window();
    QVERIFY(window);
    auto* table = window->findChild<QTreeWidget*>();
    QPushButton* refresh = root->findChild<QPushButton*>(u"refresh_button"_s);
    const QString removed = second_label + u" was removed."_s;

    // Its key gone, the window says so in its line and refuses with the same words; it stays.
    fake->answer(u"-L"_s, "/dev/hidraw9: (Other)\n");
    click(refresh);
    QCOMPARE(window->findChild<QLabel*>(u"key_label"_s)->text(), removed);
    click_row(table, 0);
    click(button_in(window, u"delete passkey"_s));
    flush_deletes();
    QCOMPARE(boxes(recorder), QStringList{u"Error|"_s + removed});
    QVERIFY(window && window->isVisible());

    // Its device string listed again may be another key: the window still refuses.
    recorder.shown.clear();
    fake->answer(u"-L"_s, "/dev/hidraw1: (A)\n/dev/hidraw2: (B)\n");
    click(refresh);
    fake->clear_calls();
    click(button_in(window, u"delete passkey"_s));
    flush_deletes();
    QCOMPARE(boxes(recorder), QStringList{u"Error|"_s + removed});
    QTest::qWait(200);
    QCOMPARE(tool_calls(), Calls());
}

void TstCredentials::delete_passkey_shell_metacharacters()
{
    run_handoffs();
    open();
    const QString id = uR"(a'b"c;$(touch${IFS}oops)`id`|&<>*\d!)"_s;
    fake->answer(u"-L_-r"_s, "00: aa = a.example\n");
    fake->answer(u"-L_-k_a.example"_s, (u"00: "_s + id + u" alice\n"_s).toUtf8());
    QWidget* window = discover();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto* table = window->findChild<QTreeWidget*>();
    QCOMPARE(table_rows(table), (Rows{{u"a.example"_s, id, u"alice"_s}}));
    click_row(table, 0);
    fake->clear_calls();
    click(button_in(window, u"delete passkey"_s));
    QVERIFY(wait_for_tool_calls(1));
    QCOMPARE(tool_calls(), (Calls{{u"-D"_s, u"-i"_s, id, u"/dev/hidraw1"_s}}));
}

QTEST_MAIN(TstCredentials)
