// Start-up: the device listing runs while the main window is built, and the window comes up with
// its list.
#include "app/main_window.h"
#include "app/state.h"
#include "support.h"

#include <QComboBox>
#include <QtTest>

using namespace Qt::StringLiterals;

class TstStartup : public QObject {
    Q_OBJECT
private slots:
    void window_comes_up_with_its_list_data();
    void window_comes_up_with_its_list();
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
    QTest::newRow("failed listing") << two << 1 << QByteArray() << QStringList{u"No devices found."_s}
                                    << QStringList();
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
    QWidget* root = app::start_up(fixture::fake_tool_path());
    QComboBox* combo = app::state().device_combobox;
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
        shown << combo->itemText(i);
    QCOMPARE(shown, entries);
    QCOMPARE(app::state().device_strings, devices);
    QCOMPARE(fake.calls(), (QList<QStringList>{{u"-L"_s}}));
    QVERIFY(recorder.shown.isEmpty());
    delete root;
    dialogs::set_recorder(nullptr);
}

QTEST_MAIN(TstStartup)
#include "tst_startup.moc"
