#include "tool/run.h"

#include <QProcess>
#include <QStringDecoder>

namespace tool {

QString decode_output(const QByteArray& bytes, bool* ok)
{
    // Keep a leading byte-order mark as a character: nothing of the tool's output is dropped.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    *ok = !decoder.hasError();
    if (!*ok)
        return {};
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

RunResult run_captured(const QStringList& argv)
{
    RunResult result;
    if (argv.isEmpty()) {
        result.error = QStringLiteral("no program to run");
        return result;
    }
    QProcess process;
    process.setProgram(argv.first());
    process.setArguments(argv.mid(1));
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        result.error = process.errorString();
        return result;
    }
    process.waitForFinished(-1);
    if (process.exitStatus() == QProcess::CrashExit) {
        result.error = QStringLiteral("%1 was terminated: %2").arg(argv.first(), process.errorString());
        return result;
    }
    bool out_ok = false;
    bool err_ok = false;
    result.out = decode_output(process.readAllStandardOutput(), &out_ok);
    result.err = decode_output(process.readAllStandardError(), &err_ok);
    if (!out_ok || !err_ok) {
        result.out.clear();
        result.err.clear();
        result.error = QStringLiteral("the output of %1 is not valid UTF-8 text")
                           .arg(out_ok ? QStringLiteral("standard error") : QStringLiteral("standard output"));
        return result;
    }
    result.ran = true;
    result.exit_status = process.exitCode();
    return result;
}

} // namespace tool
