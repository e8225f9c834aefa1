// Times passkey discovery against the fake tool (200 relying parties with 5 passkeys each), bare
// start-and-wait runs of the same fake, and the passkeys window for a report of 10,000 passkeys.
// Run offscreen: QT_QPA_PLATFORM=offscreen passkey_bench [rounds]
#include "app/dialogs.h"
#include "app/state.h"
#include "credentials/passkey_discovery.h"
#include "credentials/passkey_report.h"
#include "credentials/passkeys_window.h"
#include "tool/command.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>

namespace {

constexpr int parties = 200;
constexpr int per_party = 5;
const QString device = QStringLiteral("/dev/bench");

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
}

QString rp_id(int i) { return QStringLiteral("rp%1.example").arg(i); }

QByteArray credential_listing(int count, int offset)
{
    QByteArray out;
    for (int k = 0; k < count; ++k)
        out += QByteArray::number(k) + ": Y3JlZGVudGlhbC1" + QByteArray::number(offset + k) + "== user" +
               QByteArray::number(k) + " Name user" + QByteArray::number(k) + "@mail.example\n";
    return out;
}

// The canned answers: one relying-party listing and one credential listing per relying party.
void write_answers(const QString& dir)
{
    QByteArray parties_out;
    for (int i = 0; i < parties; ++i) {
        parties_out += QByteArray::number(i) + ": 3f2a" + QByteArray::number(i) + " = " + rp_id(i).toUtf8() + "\n";
        write(dir + QStringLiteral("/-L_-k_") + rp_id(i) + QStringLiteral(".out"),
              credential_listing(per_party, i * per_party));
    }
    write(dir + QStringLiteral("/-L_-r.out"), parties_out);
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Closes and deletes every passkeys window, so rounds do not pile up.
void close_windows()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == QLatin1String("Resident Keys / Passkeys"))
            w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

double time_discovery()
{
    QElapsedTimer timer;
    timer.start();
    credentials::on_passkeys_button_click();
    QCoreApplication::processEvents();
    const double ms = timer.nsecsElapsed() / 1e6;
    close_windows();
    return ms;
}

// The same argument lists, each started and waited for with nothing else done.
double time_bare_runs()
{
    const app::State& s = app::state();
    QList<QStringList> runs{tool::command(s.FIDO2_TOKEN_CMD, {QStringLiteral("-L"), QStringLiteral("-r")}, s.PIN, device)};
    for (int i = 0; i < parties; ++i)
        runs << tool::command(s.FIDO2_TOKEN_CMD, {QStringLiteral("-L"), QStringLiteral("-k"), rp_id(i)}, s.PIN, device);
    QElapsedTimer timer;
    timer.start();
    for (const QStringList& argv : runs) {
        QProcess process;
        process.start(argv.first(), argv.mid(1));
        process.waitForFinished(-1);
        process.readAllStandardOutput();
    }
    return timer.nsecsElapsed() / 1e6;
}

QString big_report()
{
    QStringList blocks;
    for (int i = 0; i < 200; ++i)
        blocks << credentials::passkey_block(rp_id(i),
                                             credentials::credential_lines(QString::fromUtf8(credential_listing(50, i * 50))));
    return credentials::passkey_report(blocks);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir answers;
    qputenv("FAKE_KORVEX_DIR", answers.path().toLocal8Bit());
    write_answers(answers.path());

    dialogs::Recorder recorder;
    dialogs::set_recorder(&recorder);
    QWidget root;
    QComboBox combo(&root);
    combo.setEditable(true);
    combo.setEditText(QStringLiteral("Device [1] : bench"));
    app::State& s = app::state();
    s.FIDO2_TOKEN_CMD = QStringLiteral(KEYMOSS_FAKE_KORVEX);
    s.PIN = QStringLiteral("1234");
    s.device_strings = {device};
    s.root = &root;
    s.device_combobox = &combo;

    QList<double> discovery, bare;
    for (int r = 0; r < rounds; ++r) {
        discovery << time_discovery();
        bare << time_bare_runs();
    }
    if (!recorder.shown.isEmpty())
        qFatal("discovery failed: %s", qPrintable(recorder.shown.first().text));

    const QString report = big_report();
    QList<double> parse, window;
    int rows = 0;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        rows = credentials::parse_passkey_report(report).size();
        parse << timer.nsecsElapsed() / 1e6;
        timer.restart();
        QWidget* shown = credentials::show_output_in_new_window(report, QStringLiteral("1"));
        QCoreApplication::processEvents();
        shown->repaint();
        window << timer.nsecsElapsed() / 1e6;
        rows = std::min(rows, shown->findChild<QTreeWidget*>()->topLevelItemCount());
        close_windows();
    }

    const int runs = parties + 1;
    const double d = median(discovery), b = median(bare);
    const double d_min = *std::min_element(discovery.begin(), discovery.end());
    const double b_min = *std::min_element(bare.begin(), bare.end());
    std::printf("discovery, %d relying parties x %d passkeys (%d runs), %d rounds: median %.1f ms, min %.1f ms\n",
                parties, per_party, runs, rounds, d, d_min);
    std::printf("bare start-and-wait of the same %d runs: median %.1f ms, min %.1f ms (%.2f ms a run)\n", runs, b,
                b_min, b / runs);
    std::printf("overhead per run over bare: %.2f ms by medians, %.2f ms by minima\n", (d - b) / runs,
                (d_min - b_min) / runs);
    std::printf("report of %d passkeys (%lld characters): parse %.1f ms, window built and shown %.1f ms (medians)\n",
                rows, static_cast<long long>(report.size()), median(parse), median(window));
    return 0;
}
