// The PIN in the application's own memory. This test process is the application: its main window
// over the real fido2-korvex and a virtual key, the PIN typed into the real prompt key by key.
// After each way the PIN goes, the test reads every readable mapping of its own memory, freed heap
// included, and counts the PIN there in UTF-8 and in UTF-16.
#include "ui/session.h"
#include "support.h"
#include "tool_run.h"
#include "virtual_key.h"
#include "windows/main_window.h"

#include <QApplication>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <array>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// GCC marks an AddressSanitizer build with __SANITIZE_ADDRESS__, Clang through __has_feature.
#if defined(__has_feature)
#define KEYMOSS_HAS_FEATURE(feature) __has_feature(feature)
#else
#define KEYMOSS_HAS_FEATURE(feature) 0
#endif

namespace {

// The test's PINs never stand whole in its own memory: they are kept masked and unmasked one
// character at a time as they are typed, or into the scan's own buffer.
constexpr char mask = 0x5a;
using MaskedPin = std::array<char, 13>;
// The PIN of tests/fixtures/vkey/held_pin.state.
constexpr MaskedPin held_pin = {0x31, 0x2b, 0x77, 0x12, 0x3f, 0x36, 0x3e, 0x77, 0x6d, 0x68, 0x63, 0x6b, 0x22};
constexpr MaskedPin wrong_pin = {0x31, 0x2b, 0x77, 0x17, 0x33, 0x29, 0x29, 0x77, 0x6e, 0x6a, 0x6e, 0x6c, 0x23};

struct Copies {
    int utf8 = 0;
    int utf16 = 0;
};

// Matches of needle in data that start before counted (the rest lie in the next piece's overlap).
int matches(const char* data, std::size_t size, const char* needle, std::size_t length, std::size_t counted)
{
    int found = 0;
    for (std::size_t at = 0; at < counted && at + length <= size;) {
        const void* hit = memmem(data + at, size - at, needle, length);
        const std::size_t offset = hit ? std::size_t(static_cast<const char*>(hit) - data) : size;
        if (offset >= counted)
            break;
        ++found;
        at = offset + 1;
    }
    return found;
}

// Copies of the PIN in every readable mapping of this process, apart from the scan's own buffer.
Copies copies_in_memory(const MaskedPin& pin)
{
    constexpr std::size_t piece = 1 << 20;
    constexpr std::size_t needles = 4096;
    auto* work = static_cast<char*>(mmap(nullptr, needles + piece, PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (work == MAP_FAILED)
        return {-1, -1};
    char* utf8 = work;
    char* utf16 = work + 64;
    for (std::size_t i = 0; i < pin.size(); ++i) {
        utf8[i] = char(pin[i] ^ mask);
        utf16[2 * i] = char(pin[i] ^ mask);   // ASCII: the low byte first, then zero
        utf16[2 * i + 1] = 0;
    }
    const std::size_t overlap = 2 * pin.size() - 1;
    const auto begin = reinterpret_cast<quintptr>(work);
    const auto end = begin + needles + piece;

    Copies copies;
    QFile maps(u"/proc/self/maps"_s);
    const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (memory < 0 || !maps.open(QIODevice::ReadOnly))
        copies = {-1, -1};
    const QList<QByteArray> lines = memory < 0 ? QList<QByteArray>() : maps.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5 || !fields.at(1).startsWith('r'))
            continue;
        const QByteArray path = fields.value(5);
        if (path.startsWith("/dev/") || path == "[vvar]" || path == "[vsyscall]")
            continue;
        const QList<QByteArray> range = fields.at(0).split('-');
        quintptr from = range.value(0).toULongLong(nullptr, 16);
        const quintptr to = range.value(1).toULongLong(nullptr, 16);
        if (from < end && to > begin)
            continue;
        while (from < to) {
            const std::size_t want = std::min<std::size_t>(piece, to - from);
            const ssize_t got = ::pread(memory, work + needles, want, off_t(from));
            if (got <= 0)
                break;
            const bool last = from + std::size_t(got) >= to;
            const std::size_t counted = last ? std::size_t(got) : std::size_t(got) - overlap;
            copies.utf8 += matches(work + needles, std::size_t(got), utf8, pin.size(), counted);
            copies.utf16 += matches(work + needles, std::size_t(got), utf16, 2 * pin.size(), counted);
            from += counted;
        }
    }
    if (memory >= 0)
        ::close(memory);
    explicit_bzero(work, needles + piece);
    munmap(work, needles + piece);
    return copies;
}

// Answers the application's real modal windows as a user would: types the next PIN into a PIN
// prompt, or cancels it; takes note of every message box and presses its button.
struct ModalAnswers {
    QList<const MaskedPin*> prompts;   // null: cancel
    QStringList boxes;
    QTimer timer;

    ModalAnswers()
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { answer(); });
        timer.start();
    }
    void answer()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* prompt = qobject_cast<QInputDialog*>(modal)) {
            const MaskedPin* pin = prompts.isEmpty() ? nullptr : prompts.takeFirst();
            if (!pin) {
                prompt->reject();
                return;
            }
            auto* field = prompt->findChild<QLineEdit*>();
            for (const char c : *pin)
                QTest::keyClick(field, char(c ^ mask));
            QTest::keyClick(field, Qt::Key_Return);
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes << box->windowTitle() + u'|' + box->text();
            box->accept();
        }
    }
};

} // namespace

class TstPinMemory : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void pin_copies_after_each_path_data();
    void pin_copies_after_each_path();
};

void TstPinMemory::initTestCase()
{
    if (!vkey_fixture::tool_built())
        QSKIP("fido2-korvex is not part of this build");
#if defined(__SANITIZE_ADDRESS__) || KEYMOSS_HAS_FEATURE(address_sanitizer)
    // AddressSanitizer's shadow maps terabytes, which a scan cannot read through, and its
    // quarantine keeps freed blocks from being reused as the application's allocator would.
    QSKIP("the memory scan measures builds without AddressSanitizer");
#endif
    fixture::use_fake_osascript();
    // The scan sees the PIN where the test itself holds it: a self-check that the scan works.
    auto* probe = new QString;
    for (const char c : held_pin)
        probe->append(QLatin1Char(char(c ^ mask)));
    const QByteArray bytes = probe->toUtf8();
    const Copies seen = copies_in_memory(held_pin);
    QVERIFY2(seen.utf8 >= 1 && seen.utf16 >= 1, "the scan does not find a PIN that is there");
    std::fill(probe->begin(), probe->end(), QChar(u'x'));
    delete probe;
    explicit_bzero(const_cast<char*>(bytes.constData()), std::size_t(bytes.size()));
}

void TstPinMemory::pin_copies_after_each_path_data()
{
    // choose:PIN|WRONG|cancel, passkeys (passkeys:PIN answers the prompt for a forgotten PIN), change-pin
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("held");            // copies of the key's PIN afterwards
    QTest::addColumn<int>("wrong");           // copies of the wrong PIN afterwards
    QTest::newRow("chosen with its PIN") << QStringList{u"choose:PIN"_s} << 1 << 0;
    QTest::newRow("passkeys read") << QStringList{u"choose:PIN"_s, u"passkeys"_s} << 1 << 0;
    QTest::newRow("wrong PIN refused") << QStringList{u"choose:WRONG"_s} << 0 << 0;
    QTest::newRow("chosen again, prompt cancelled")
        << QStringList{u"choose:PIN"_s, u"passkeys"_s, u"choose:cancel"_s} << 0 << 0;
    QTest::newRow("replaced by another PIN") << QStringList{u"choose:PIN"_s, u"choose:WRONG"_s} << 0 << 0;
    QTest::newRow("Change PIN handed off") << QStringList{u"choose:PIN"_s, u"change-pin"_s} << 0 << 0;
    QTest::newRow("refused, then asked for in place")
        << QStringList{u"choose:WRONG"_s, u"passkeys:PIN"_s} << 1 << 0;
}

void TstPinMemory::pin_copies_after_each_path()
{
    QFETCH(QStringList, steps);
    QTemporaryDir dir;
    const QString state = vkey_fixture::copy_state_fixture(u"held_pin.state"_s, dir.filePath(u"key.state"_s));
    QVERIFY(!state.isEmpty());
    vkey_fixture::VirtualKey key({u"--state"_s, state});
    QVERIFY(key.port > 0);
    qputenv("KEYMOSS_VIRTUAL_KEYS", key.device().toLatin1());
    fixture::FakeOsascript osascript;
    QWidget* root = fixture::open_main_window_with_tool(QStringLiteral(KEYMOSS_KORVEX), nullptr);
    ModalAnswers modals;
    fixture::click(root->findChild<QPushButton*>(u"refresh_button"_s));
    QCOMPARE(ui::session().device_strings, QStringList{key.device()});

    for (const QString& step : steps) {
        if (step.startsWith(u"choose:"_s)) {
            const QString answer = step.section(u':', 1);
            modals.prompts << (answer == u"PIN"_s ? &held_pin : answer == u"WRONG"_s ? &wrong_pin : nullptr);
            fixture::choose_entry(0);
        } else if (step.startsWith(u"passkeys"_s)) {
            if (step.endsWith(u":PIN"_s))
                modals.prompts << &held_pin;
            // Enabled by an earlier selection; a refused PIN leaves the table as it was.
            windows::main_window().passkeys_button->setEnabled(true);
            fixture::click(windows::main_window().passkeys_button);
        } else if (step == u"change-pin"_s) {
            fixture::click(windows::main_window().change_pin_button);
        }
        QTRY_VERIFY_WITH_TIMEOUT(modals.prompts.isEmpty(), 30000);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();

    const Copies held = copies_in_memory(held_pin);
    const Copies wrong = copies_in_memory(wrong_pin);
    qInfo("%s: key's PIN %d UTF-8 + %d UTF-16, wrong PIN %d UTF-8 + %d UTF-16; boxes: %s",
          QTest::currentDataTag(), held.utf8, held.utf16, wrong.utf8, wrong.utf16,
          qPrintable(modals.boxes.join(u"; "_s)));
    fixture::close_main_window(root);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qunsetenv("KEYMOSS_VIRTUAL_KEYS");
    QTEST(held.utf8 + held.utf16, "held");
    QTEST(wrong.utf8 + wrong.utf16, "wrong");
}

QTEST_MAIN(TstPinMemory)
#include "tst_pin_memory.moc"
