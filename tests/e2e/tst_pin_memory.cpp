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
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <array>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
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
// The scan allocates nothing on the heap (its buffer, the list of mappings included, is a mapping
// of its own), so that it overwrites no freed block that may still hold a copy.
Copies copies_in_memory(const MaskedPin& pin)
{
    constexpr std::size_t piece = 1 << 20;
    constexpr std::size_t needles = 4096;
    constexpr std::size_t maps_room = 8 << 20;
    constexpr std::size_t size = needles + piece + maps_room;
    auto* work = static_cast<char*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (work == MAP_FAILED)
        return {-1, -1};
    char* utf8 = work;
    char* utf16 = work + 64;
    for (std::size_t i = 0; i < pin.size(); ++i) {
        utf8[i] = char(pin[i] ^ mask);
        utf16[2 * i] = char(pin[i] ^ mask); // ASCII: the low byte first, then zero
        utf16[2 * i + 1] = 0;
    }
    const std::size_t overlap = 2 * pin.size() - 1;
    const auto begin = reinterpret_cast<quintptr>(work);
    const auto end = begin + size;

    char* maps = work + needles + piece;
    std::size_t maps_size = 0;
    const int maps_file = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    for (ssize_t got = 1; maps_file >= 0 && got > 0 && maps_size < maps_room - 1; maps_size += std::size_t(got))
        got = std::max<ssize_t>(::read(maps_file, maps + maps_size, maps_room - 1 - maps_size), 0);
    if (maps_file >= 0)
        ::close(maps_file);
    maps[maps_size] = '\0';

    Copies copies;
    const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (memory < 0 || maps_file < 0)
        copies = {-1, -1};
    for (char* line = maps; memory >= 0 && *line;) {
        char* next = std::strchr(line, '\n');
        if (next)
            *next++ = '\0';
        else
            next = line + std::strlen(line);
        unsigned long from_value = 0, to_value = 0;
        char permissions[8] = {};
        int path_at = 0;
        const bool parsed = std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &from_value, &to_value, permissions,
                                        &path_at)
                            >= 3;
        const char* path = line + path_at;
        line = next;
        if (!parsed || permissions[0] != 'r' || std::strncmp(path, "/dev/", 5) == 0 || std::strcmp(path, "[vvar]") == 0
            || std::strcmp(path, "[vsyscall]") == 0)
            continue;
        quintptr from = from_value;
        const quintptr to = to_value;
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
    explicit_bzero(work, size);
    munmap(work, size);
    return copies;
}

// Whether a child of this process runs fido2-korvex now.
bool tool_running()
{
    const QByteArray own = QByteArray::number(qint64(::getpid()));
    for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        if (entry.toLongLong() <= 0)
            continue;
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ..."
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.value(1) == own && line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1) == "fido2-korvex")
            return true;
    }
    return false;
}

// Puts the PIN on the clipboard from a buffer of the test's own, which the clipboard shares and
// the test wipes once the PIN has been pasted.
struct ClipboardPin {
    char buffer[64] = {};
    explicit ClipboardPin(const MaskedPin& pin)
    {
        for (std::size_t i = 0; i < pin.size(); ++i)
            buffer[i] = char(pin[i] ^ mask);
        auto* data = new QMimeData;
        data->setData(u"text/plain;charset=utf-8"_s, QByteArray::fromRawData(buffer, qsizetype(pin.size())));
        QGuiApplication::clipboard()->setMimeData(data);
    }
    // The clipboard keeps pointing at the buffer, now zeros.
    void wipe() { explicit_bzero(buffer, sizeof buffer); }
    ~ClipboardPin()
    {
        wipe();
        QGuiApplication::clipboard()->clear();
    }
};

// Answers the application's real modal windows as a user would: types or pastes the next PIN into
// a PIN prompt, or cancels it; takes note of every message box and presses its button. It counts
// the copies of a pasted PIN while its prompt is still open and, once asked to, the copies of a
// PIN while the tool runs.
struct ModalAnswers {
    struct Answer {
        const MaskedPin* pin = nullptr; // null: cancel
        bool paste = false;
    };
    QList<Answer> prompts;
    QStringList boxes;
    QTimer timer;
    const MaskedPin* scan_during_run = nullptr;
    std::optional<Copies> moment; // counted after a paste or during a run

    ModalAnswers()
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { answer(); });
        timer.start();
    }
    void answer()
    {
        if (scan_during_run && !moment && tool_running())
            moment = copies_in_memory(*scan_during_run);
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* prompt = qobject_cast<QInputDialog*>(modal)) {
            const Answer next = prompts.isEmpty() ? Answer() : prompts.takeFirst();
            if (!next.pin) {
                prompt->reject();
                return;
            }
            auto* field = prompt->findChild<QLineEdit*>();
            if (next.paste) {
                ClipboardPin clipboard(*next.pin);
                QTest::keySequence(field, QKeySequence::Paste);
                clipboard.wipe();
                moment = copies_in_memory(*next.pin);
            } else {
                for (const char c : *next.pin)
                    QTest::keyClick(field, char(c ^ mask));
            }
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
    // choose:PIN|PASTE|WRONG|cancel (PASTE pastes the key's PIN), passkeys (passkeys:PIN answers the
    // prompt for a forgotten PIN), change-pin, scan (copies are also counted during the next run)
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("held");  // copies of the key's PIN afterwards
    QTest::addColumn<int>("wrong"); // copies of the wrong PIN afterwards
    // Copies of the key's PIN while the prompt holds it pasted, or (scan) while the tool runs;
    // -1: not counted.
    QTest::addColumn<int>("moment");
    QTest::newRow("chosen with its PIN") << QStringList{u"choose:PIN"_s} << 1 << 0 << -1;
    QTest::newRow("pasted") << QStringList{u"choose:PASTE"_s} << 1 << 0 << 1;
    QTest::newRow("while a listing runs") << QStringList{u"choose:PIN"_s, u"scan"_s, u"passkeys"_s} << 1 << 0 << 1;
    QTest::newRow("passkeys read") << QStringList{u"choose:PIN"_s, u"passkeys"_s} << 1 << 0 << -1;
    QTest::newRow("wrong PIN refused") << QStringList{u"choose:WRONG"_s} << 0 << 0 << -1;
    QTest::newRow("chosen again, prompt cancelled")
        << QStringList{u"choose:PIN"_s, u"passkeys"_s, u"choose:cancel"_s} << 0 << 0 << -1;
    QTest::newRow("replaced by another PIN") << QStringList{u"choose:PIN"_s, u"choose:WRONG"_s} << 0 << 0 << -1;
    QTest::newRow("Change PIN handed off") << QStringList{u"choose:PIN"_s, u"change-pin"_s} << 0 << 0 << -1;
    QTest::newRow("refused, then asked for in place")
        << QStringList{u"choose:WRONG"_s, u"passkeys:PIN"_s} << 1 << 0 << -1;
}

void TstPinMemory::pin_copies_after_each_path()
{
    QFETCH(QStringList, steps);
    QTemporaryDir dir;
    const QString state = vkey_fixture::copy_state_fixture(u"held_pin.state"_s, dir.filePath(u"key.state"_s));
    QVERIFY(!state.isEmpty());
    // A key that answers late, so that a run lasts long enough to be looked into.
    QStringList key_args{u"--state"_s, state};
    if (steps.contains(u"scan"_s))
        key_args << u"--answer-delay"_s << u"100"_s;
    vkey_fixture::VirtualKey key(key_args);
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
            const MaskedPin* given = answer == u"PIN"_s || answer == u"PASTE"_s ? &held_pin
                                     : answer == u"WRONG"_s                     ? &wrong_pin
                                                                                : nullptr;
            modals.prompts << ModalAnswers::Answer{given, answer == u"PASTE"_s};
            fixture::choose_entry(0);
        } else if (step.startsWith(u"passkeys"_s)) {
            if (step.endsWith(u":PIN"_s))
                modals.prompts << ModalAnswers::Answer{&held_pin};
            // Enabled by an earlier selection; a refused PIN leaves the table as it was.
            windows::main_window().passkeys_button->setEnabled(true);
            fixture::click(windows::main_window().passkeys_button);
        } else if (step == u"change-pin"_s) {
            fixture::click(windows::main_window().change_pin_button);
        } else if (step == u"scan"_s) {
            modals.scan_during_run = &held_pin;
        }
        QTRY_VERIFY_WITH_TIMEOUT(modals.prompts.isEmpty(), 30000);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();

    const Copies held = copies_in_memory(held_pin);
    const Copies wrong = copies_in_memory(wrong_pin);
    qInfo("%s: key's PIN %d UTF-8 + %d UTF-16, wrong PIN %d UTF-8 + %d UTF-16; boxes: %s", QTest::currentDataTag(),
          held.utf8, held.utf16, wrong.utf8, wrong.utf16, qPrintable(modals.boxes.join(u"; "_s)));
    fixture::close_main_window(root);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qunsetenv("KEYMOSS_VIRTUAL_KEYS");
    QTEST(held.utf8 + held.utf16, "held");
    QTEST(wrong.utf8 + wrong.utf16, "wrong");
    QFETCH(int, moment);
    if (moment >= 0) {
        QVERIFY2(modals.moment, "neither a paste nor a run of the tool was seen");
        qInfo("at the paste or during the run: %d UTF-8 + %d UTF-16", modals.moment->utf8, modals.moment->utf16);
        QCOMPARE(modals.moment->utf8 + modals.moment->utf16, moment);
    }
}

QTEST_MAIN(TstPinMemory)
#include "tst_pin_memory.moc"
