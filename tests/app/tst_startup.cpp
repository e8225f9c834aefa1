// Start-up: the device listing runs while the main window is built, and the window comes up with
// its list; fonts are read while the application object is made; the window icon after the first paint.
#include "support.h"
#include "ui/session.h"
#include "windows/font_warm_up.h"
#include "windows/main_window.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QIcon>
#include <QtTest>

#ifdef KEYMOSS_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif


using namespace Qt::StringLiterals;

class TstStartup : public QObject {
    Q_OBJECT
private slots:
    void window_comes_up_with_its_list_data();
    void window_comes_up_with_its_list();
    void fonts_read_on_the_side_are_the_systems();
    void window_icon_comes_after_the_first_paint();
    void application_leaves_no_core_file_data();
    void application_leaves_no_core_file();
};

void TstStartup::window_comes_up_with_its_list_data()
{
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("sleep");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("devices");
    const QByteArray two = "/dev/hidraw1: vendor=0x1050, product=0x0407 (Yubico YubiKey)\n"
                           "/dev/hidraw2: vendor=0x096e, product=0x0866 (Feitian BioPass)\n";
    const QStringList labels{u"Device [1] : Yubico YubiKey"_s, u"Device [2] : Feitian BioPass"_s};
    const QStringList strings{u"/dev/hidraw1"_s, u"/dev/hidraw2"_s};
    QTest::newRow("two keys") << two << 0 << QByteArray() << labels << strings;
    QTest::newRow("a listing slower than building") << two << 0 << QByteArray("300") << labels << strings;
    QTest::newRow("failed listing") << two << 1 << QByteArray() << QStringList{u"No devices found."_s} << QStringList();
}

void TstStartup::window_comes_up_with_its_list()
{
    QFETCH(QByteArray, listing);
    QFETCH(int, status);
    QFETCH(QByteArray, sleep);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, devices);
    fixture::FakeTool fake;
    fake.answer(u"-L"_s, listing, {}, status);
    if (!sleep.isEmpty())
        fake.behave(u"-L"_s, u"sleep"_s, sleep);
    dialogs::Recorder recorder;
    dialogs::set_recorder(&recorder);
    QWidget* root = windows::start_up(fixture::fake_tool_path());
    QComboBox* combo = windows::main_window().device_combobox;
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
        shown << combo->itemText(i);
    QCOMPARE(shown, entries);
    QCOMPARE(ui::session().device_strings, devices);
    QCOMPARE(fake.calls(), (QList<QStringList>{{u"-L"_s}}));
    QVERIFY(recorder.shown.isEmpty());
    delete root;
    dialogs::set_recorder(nullptr);
}

// main() below made the application object while the warm-up thread read the font configuration,
// as the application's own main() does. Qt must then see the system's fonts, and the window's font
// must be one of them.
void TstStartup::fonts_read_on_the_side_are_the_systems()
{
#ifndef KEYMOSS_HAVE_FONTCONFIG
    QSKIP("fonts are not read through fontconfig here");
#else
    // The system's fonts from a configuration of the test's own, not the one the process uses.
    QStringList system;
    FcConfig* config = FcInitLoadConfigAndFonts();
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = FcFontList(config, pattern, objects);
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        FcChar8* family = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch)
            system << QString::fromUtf8(reinterpret_cast<const char*>(family));
    }
    FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    if (system.isEmpty())
        QSKIP("this machine has no fonts");
    // Qt adds " [foundry]" to a family that more than one foundry makes.
    QStringList known;
    for (const QString& family : QFontDatabase::families()) {
        const qsizetype foundry = family.endsWith(u']') ? family.lastIndexOf(u" ["_s) : -1;
        known << (foundry > 0 ? family.left(foundry) : family);
    }
    for (const QString& family : std::as_const(system))
        QVERIFY2(known.contains(family), qPrintable(family));
    QWidget window;
    QVERIFY2(system.contains(QFontInfo(window.font()).family()), qPrintable(QFontInfo(window.font()).family()));
#endif
}

// The icon is handed to the window system only after the first paint, where it no longer holds
// up the window's first map, and it is the desktop icon.
void TstStartup::window_icon_comes_after_the_first_paint()
{
    fixture::FakeTool fake;
    fake.answer(u"-L"_s, {});
    dialogs::Recorder recorder;
    dialogs::set_recorder(&recorder);
    QWidget* root = windows::start_up(fixture::fake_tool_path());
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            count += event->type() == QEvent::Paint;
            return QObject::eventFilter(watched, event);
        }
    } paints;
    root->installEventFilter(&paints);
    QVERIFY(QApplication::windowIcon().isNull());
    root->show();
    QTRY_VERIFY(!QApplication::windowIcon().isNull());
    QVERIFY(paints.count > 0);
    const QImage desktop(QStringLiteral(KEYMOSS_FIXTURES_DIR "/../../packaging/keymoss.png"));
    QCOMPARE(QApplication::windowIcon()
                 .pixmap(desktop.size())
                 .toImage()
                 .convertToFormat(QImage::Format_ARGB32_Premultiplied),
             desktop.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    root->removeEventFilter(&paints);
    delete root;
    dialogs::set_recorder(nullptr);
}

void TstStartup::application_leaves_no_core_file_data()
{
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<bool>("core");
    QTest::newRow("as it runs") << QStringList{} << false;
    // Shows that this test would see a core file: the debugging switch lets the application leave one.
    QTest::newRow("dumps allowed for debugging") << QStringList{u"KEYMOSS_ALLOW_CORE_DUMPS=1"_s} << true;
}

// The real application, its window up, ended by a signal that leaves a core file, with core files
// allowed by its resource limit: it holds the PIN at times, so it leaves none.
void TstStartup::application_leaves_no_core_file()
{
    QFETCH(QStringList, env);
    // 1.5 s: up, its window shown.
    const int cores = fixture::core_files_after_abort(QStringLiteral(KEYMOSS_GUI_MAC), {},
                                                      env << u"QT_QPA_PLATFORM=offscreen"_s, 1500);
    if (cores == -2)
        QSKIP("core files do not go to the process's working directory on this system");
    QFETCH(bool, core);
    QCOMPARE(cores, core ? 1 : 0);
}

int main(int argc, char** argv)
{
    std::jthread fonts = windows::warm_up_fonts();
    QApplication application(argc, argv);
    if (fonts.joinable())
        fonts.join();
    TstStartup test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_startup.moc"
