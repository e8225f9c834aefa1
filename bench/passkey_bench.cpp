// Passkey discovery and the passkeys window, one line of figures each (bench/run reads them).
//   passkey_bench discovery ROUNDS TOOL DEVICE
//       alternates the application's discovery (PIN 1234) with bare runs of the same argument
//       lists (posix_spawn, streams read, waited for)
//   passkey_bench once TOOL DEVICE
//       one discovery as the window runs it, timed from the button to the passkeys window
//   passkey_bench window PASSKEYS ROUNDS
//       reads listings of that many passkeys (50 a relying party) into rows, builds the window,
//       first paint
// Run offscreen: QT_QPA_PLATFORM=offscreen.
#include "bench/spawn.h"
#include "credentials/passkey_report.h"
#include "tool/command.h"
#include "tool/held_pin.h"
#include "tool/run.h"
#include "ui/dialogs.h"
#include "ui/handler_wait.h"
#include "ui/session.h"
#include "windows/main_window.h"
#include "windows/passkey_discovery.h"
#include "windows/passkeys_window.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

const QString bench_pin = QStringLiteral("1234");
constexpr int per_party = 50;

// Closes and deletes every passkeys window, so rounds do not pile up.
void close_windows()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == QLatin1String("Resident Keys / Passkeys"))
            w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The session and main window of one that has chosen device 1 and been given the PIN.
struct ChosenDevice {
    dialogs::Recorder recorder;
    QWidget root;
    QComboBox combo{&root};

    ChosenDevice(const QString& tool_path, const QString& device)
    {
        dialogs::set_recorder(&recorder);
        combo.setEditable(true);
        combo.setEditText(QStringLiteral("Device [1] : bench"));
        ui::reset_session(tool_path);
        ui::Session& s = ui::session();
        s.pin.PIN.hold(bench_pin);
        s.pin.device = device; // the PIN was entered for this device
        s.device_strings = {device};
        ui::set_root(&root);
        windows::main_window().device_combobox = &combo;
    }
    ~ChosenDevice() { dialogs::set_recorder(nullptr); }
};

int once(const QString& tool_path, const QString& device)
{
    ChosenDevice chosen(tool_path, device);
    QElapsedTimer timer;
    timer.start();
    windows::on_passkeys_button_click();
    const double ms = bench::elapsed_ms(timer);
    if (!chosen.recorder.shown.isEmpty())
        qFatal("discovery failed: %s", qPrintable(chosen.recorder.shown.first().text));
    close_windows();
    std::printf("RESULT discovery_ms=%.3f\n", ms);
    return 0;
}

int discovery(int rounds, const QString& tool_path, const QString& device)
{
    ChosenDevice chosen(tool_path, device);
    dialogs::Recorder& recorder = chosen.recorder;
    const ui::Session& s = ui::session();

    // The argument lists discovery runs, for the bare runs.
    const QStringList parties_argv = tool::command(tool_path, {QStringLiteral("-L"), QStringLiteral("-r")},
                                                   s.pin.PIN.value(), device);
    const tool::RunResult parties = tool::run_captured(parties_argv, tool::pin_input(bench_pin).input());
    if (!parties.succeeded())
        qFatal("the relying-party listing failed: %s", qPrintable(parties.err + parties.error));
    QList<QStringList> runs{parties_argv};
    for (const QString& rp_id : credentials::relying_party_ids(parties.out))
        runs << tool::command(tool_path, {QStringLiteral("-L"), QStringLiteral("-k"), rp_id}, s.pin.PIN.value(),
                              device);

    QList<double> found, bare;
    const auto time_discovery = [&] {
        QElapsedTimer timer;
        timer.start();
        windows::on_passkeys_button_click();
        found << bench::elapsed_ms(timer);
        close_windows();
        if (!recorder.shown.isEmpty())
            qFatal("discovery failed: %s", qPrintable(recorder.shown.first().text));
    };
    const auto time_bare = [&] {
        QElapsedTimer timer;
        timer.start();
        for (const QStringList& argv : runs)
            if (bench::spawn_and_wait(argv, tool::pin_input(bench_pin).input()) != 0)
                qFatal("a bare run failed");
        bare << bench::elapsed_ms(timer);
    };
    bench::alternate(rounds, time_discovery, time_bare);
    std::printf("RUNS %lld\n", static_cast<long long>(runs.size()));
    bench::print_pairs("discovery", found, "bare", bare);
    return 0;
}

struct PaintSeen : QObject {
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

int window(int passkeys, int rounds)
{
    QList<std::pair<QString, QString>> listings; // a relying party and its -L -k listing
    for (int i = 0, made = 0; made < passkeys; ++i) {
        QString listing;
        for (int k = 0; k < per_party && made < passkeys; ++k, ++made)
            listing += QStringLiteral("%1: Y3JlZGVudGlhbC%2== user%1 Name user%1@mail.example\n").arg(k).arg(made);
        listings.append({QStringLiteral("rp%1.example").arg(i), listing});
    }
    QList<double> parse, build, paint;
    int rows = 0;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        QList<credentials::PasskeyRow> parsed;
        for (const auto& [rp_id, listing] : listings)
            parsed += credentials::passkey_rows(rp_id, listing);
        rows = static_cast<int>(parsed.size());
        parse << bench::elapsed_ms(timer);
        timer.restart();
        QWidget* shown = windows::show_output_in_new_window(
            parsed, {QStringLiteral("1"), QStringLiteral("/dev/hidraw1"), QStringLiteral("Device [1] : Bench Key")});
        build << bench::elapsed_ms(timer);
        PaintSeen seen;
        shown->installEventFilter(&seen);
        timer.restart();
        while (!seen.painted)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        paint << bench::elapsed_ms(timer);
        shown->removeEventFilter(&seen);
        rows = std::min(rows, shown->findChild<QTreeWidget*>()->topLevelItemCount());
        close_windows();
    }
    std::printf("RESULT rows=%d parse_ms=%.3f build_ms=%.3f paint_ms=%.3f\n", rows, bench::median(parse),
                bench::median(build), bench::median(paint));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "discovery") == 0)
        return discovery(std::max(1, std::atoi(argv[2])), QString::fromLocal8Bit(argv[3]),
                         QString::fromLocal8Bit(argv[4]));
    if (argc == 4 && std::strcmp(argv[1], "once") == 0)
        return once(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "window") == 0)
        return window(std::max(1, std::atoi(argv[2])), std::max(1, std::atoi(argv[3])));
    std::fputs("usage: passkey_bench discovery ROUNDS TOOL DEVICE | passkey_bench once TOOL DEVICE\n"
               "       passkey_bench window PASSKEYS ROUNDS\n",
               stderr);
    return 2;
}
