// The main window: start-up, the device list and Refresh, its layout and the About box, driven
// through the real widgets.
#include "tst_app.h"

void TstApp::init()
{
    harness.start();
}

void TstApp::cleanup()
{
    harness.finish();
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
    QTest::newRow("lone colon first word")
        << QByteArray(": (Odd)\n") << QStringList{u"Device [1] : Odd"_s} << QStringList{u""_s};
    QTest::newRow("empty parentheses skipped")
        << QByteArray("/dev/a: () (B)\n") << QStringList{u"Device [1] : B"_s} << QStringList{u"/dev/a"_s};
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
    QCOMPARE(ui::session().device_strings, strings);
    QCOMPARE(windows::device_var(), QString()); // no entry chosen yet
}

void TstApp::listing_failures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("line"); // what standard output shows, %1 = tool path
    QTest::newRow("non-zero exit") << u"exit"_s << u"Error executing %1 -L: no hid\n\n"_s;
    QTest::newRow("invalid utf-8") << u"utf8"_s << u"Error executing device list command: "_s;
    QTest::newRow("missing tool") << u"missing"_s << u"Error executing device list command: "_s;
    QTest::newRow("not executable") << u"noexec"_s << u"Error executing device list command: "_s;
    QTest::newRow("empty listing") << u"empty"_s << QString();
    QTest::newRow("more than 1000 lines")
        << u"flood"_s
        << u"Error executing device list command: The output of %1 had more than 1000 lines, so none of it was taken.\n"_s;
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
    else if (kind == u"flood"_s)
        fake->answer(u"-L"_s, QByteArray("/dev/x: (X)\n").repeated(1001));
    else if (kind == u"missing"_s)
        tool = tmp.filePath(u"nothing-here"_s);
    else if (kind == u"noexec"_s) {
        tool = tmp.filePath(u"fido2-korvex"_s);
        QFile f(tool);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    // At start-up: the placeholder entry, and device_strings untouched.
    ui::session().device_strings = {u"kept"_s};
    ui::session().FIDO2_TOKEN_CMD = tool;
    dialogs::set_recorder(&recorder);
    QStringList labels;
    const QString out = capture_stdout([&] { labels = ui::get_device_list(); });
    root = windows::build_main_window(labels);
    QCOMPARE(combo_entries(), QStringList{u"No devices found."_s});
    QCOMPARE(ui::session().device_strings, kind == u"empty"_s ? QStringList() : QStringList{u"kept"_s});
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

// The tool's hint (hidraw nodes this user may not open) goes to standard error of a listing that
// succeeds: the window shows it under the combo box, without a box, as long as no key is listed.
void TstApp::hint_says_why_no_key_is_listed()
{
    const QByteArray hint = "fido2-korvex: no key listed, but /dev/hidraw3 is not open to this user (permission "
                            "denied); if a security key is plugged in, install the udev rules for security keys "
                            "(apt-get install libu2f-udev) and plug it in again\n";
    fake->answer(u"-L"_s, "", hint);
    root = fixture::open_main_window(&recorder);
    auto* label = root->findChild<QLabel*>(u"device_hint"_s);
    QVERIFY(label);
    QVERIFY(label->isVisible());
    QCOMPARE(label->text(), QString::fromUtf8(hint.mid(14).trimmed()).replace(0, 1, u'N'));
    QCOMPARE(combo_entries(), QStringList{u"No devices found."_s});

    // A thousand keys are still a listing, and the hint goes.
    fake->answer(u"-L"_s, QByteArray("/dev/hidraw1: vendor=0x1050, product=0x0407 (Yubico YubiKey)\n").repeated(1000));
    fixture::click(root->findChild<QPushButton*>(u"refresh_button"_s));
    QCOMPARE(combo_entries().size(), 1000);
    QVERIFY(!label->isVisible());

    fake->answer(u"-L"_s, "", hint);
    const QString out = capture_stdout([] { windows::refresh_combobox(); });
    QVERIFY2(out.contains(u"No devices found.\n"_s), qPrintable(out)); // standard output keeps it
    QVERIFY(label->isVisible());
    QVERIFY(recorder.shown.isEmpty());
}

// No key and no hint: the line under the combo box says to plug one in, until a key is listed.
void TstApp::no_key_says_plug_one_in()
{
    fake->answer(u"-L"_s, "");
    root = fixture::open_main_window(&recorder);
    auto* label = root->findChild<QLabel*>(u"device_hint"_s);
    QVERIFY(label && label->isVisible());
    QCOMPARE(label->text(), u"No security key was found. Plug one in, then press Refresh."_s);
    fake->answer(u"-L"_s, "/dev/hidraw1: vendor=0x1050, product=0x0407 (Yubico YubiKey)\n");
    fixture::click(root->findChild<QPushButton*>(u"refresh_button"_s));
    QVERIFY(!label->isVisible());
    fake->answer(u"-L"_s, "");
    fixture::click(root->findChild<QPushButton*>(u"refresh_button"_s));
    QVERIFY(label->isVisible());
    QCOMPARE(combo_entries(), QStringList());
    QVERIFY(recorder.shown.isEmpty());
}

void TstApp::refresh_replaces_and_keeps_state()
{
    open();
    fixture::hold_pin(secret_pin);
    windows::main_window().device_combobox->setEditText(u"typed"_s);
    fake->answer(u"-L"_s, "/dev/c: (C)\n");
    QTest::mouseClick(root->findChild<QPushButton*>(u"refresh_button"_s), Qt::LeftButton);
    QCOMPARE(combo_entries(), QStringList{u"Device [1] : C"_s});
    QCOMPARE(windows::device_var(), QString());
    QCOMPARE(ui::session().device_strings, QStringList{u"/dev/c"_s});
    QVERIFY(fixture::held_pin() == secret_pin);
    QCOMPARE(fake->calls(), Calls{{u"-L"_s}});
}

void TstApp::main_window_layout()
{
    open();
    QTRY_COMPARE(root->size(), fixture::fitted({800, 600}, root));
    QVERIFY(root->windowTitle().contains(u"keymoss"_s));
#ifdef Q_OS_MACOS
    QVERIFY(root->windowTitle().contains(u"macOS"_s));
#else
    QVERIFY(root->windowTitle().contains(u"Linux"_s));
#endif
    QVERIFY(root->windowTitle().contains(u"0.2.1"_s));
    windows::MainWindow& s = windows::main_window();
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
    QCOMPARE(pos(s.tree).x() + s.tree->width(), root->width() - 10);
    QVERIFY(pos(s.tree).y() > pos(s.device_combobox).y());
    QList<QWidget*> row{s.passkeys_button, s.change_pin_button, s.fingerprints_button,
                        root->findChild<QPushButton*>(u"cli_button"_s),
                        root->findChild<QPushButton*>(u"about_button"_s)};
    QCOMPARE(pos(row.first()).x(), 5);
    for (int i = 1; i < row.size(); ++i)
        QVERIFY(pos(row.at(i)).x() > pos(row.at(i - 1)).x() + row.at(i - 1)->width());
    QCOMPARE(pos(row.last()).x() + row.last()->width(), root->width() - 5);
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

void TstApp::window_icon_fills_its_canvas()
{
    open();
    QTRY_VERIFY(!root->windowIcon().isNull()); // set once the window has been painted
    const QImage icon = root->windowIcon().pixmap(QSize(256, 256)).toImage();
    QCOMPARE(icon.size(), QSize(256, 256));
    QRect opaque;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (qAlpha(icon.pixel(x, y)) > 128)
                opaque |= QRect(x, y, 1, 1);
    QVERIFY2(opaque.width() >= 240 && opaque.height() >= 240,
             qPrintable(QString::number(opaque.width()) + u'x' + QString::number(opaque.height())));
}

void TstApp::typing_never_selects()
{
    open();
    QComboBox* combo = windows::main_window().device_combobox;
    root->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(root));
    combo->lineEdit()->setFocus();
    combo->lineEdit()->clear();
    QTest::keyClicks(combo->lineEdit(), u"Device [2] : Feitian BioPass"_s);
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    QTest::keyClick(combo->lineEdit(), Qt::Key_Enter);
    // Nor does leaving the box, though the text names an entry and none is chosen.
    windows::main_window().tree->setFocus();
    QTRY_VERIFY(!combo->lineEdit()->hasFocus());
    QVERIFY(recorder.shown.isEmpty());
    QCOMPARE(fake->calls(), Calls());
    QCOMPARE(windows::device_var(), u"Device [2] : Feitian BioPass"_s);
    QCOMPARE(combo->count(), 2);
    // Later handlers read the typed text: "Change PIN" hands off device 2.
    windows::main_window().change_pin_button->setEnabled(true);
    QTest::mouseClick(windows::main_window().change_pin_button, Qt::LeftButton);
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
    ui::session().FIDO2_TOKEN_CMD = tool::get_fido2_binary_path(tree.path());
    QCOMPARE(ui::session().FIDO2_TOKEN_CMD, tree.filePath(u"staging/fido2-korvex"_s));
    dialogs::set_recorder(&recorder);
    root = windows::build_main_window(ui::get_device_list());
    QCOMPARE(fake->calls(), Calls{{u"-L"_s}});
    QCOMPARE(combo_entries().size(), 2);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

void TstApp::refresh_disables_two_buttons()
{
    open();
    fake->answer(u"-I_-c"_s, storage_out);
    fake->answer(u"-I"_s, info_out);
    select(0, secret_pin);
    QTest::mouseClick(root->findChild<QPushButton*>(u"refresh_button"_s), Qt::LeftButton);
    QVERIFY(!windows::main_window().passkeys_button->isEnabled());
    QVERIFY(!windows::main_window().change_pin_button->isEnabled());
    QVERIFY(windows::main_window().fingerprints_button->isEnabled());
    QCOMPARE(windows::main_window().tree->topLevelItemCount(), 0);
}

QTEST_MAIN(TstApp)
