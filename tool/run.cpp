#include "tool/run.h"

#include <QProcess>
#include <QStringDecoder>

namespace tool {

QString decode_output(const QByteArray& bytes, bool* ok)
{
    // Keep a leading byte-order mark as a character, and treat a sequence cut off at the end as
    // invalid: the whole output is decoded at once.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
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
    result.started = true;
    process.waitForFinished(-1);
    bool out_ok = false;
    bool err_ok = false;
    result.out = decode_output(process.readAllStandardOutput(), &out_ok);
    result.err = decode_output(process.readAllStandardError(), &err_ok);
    if (!out_ok || !err_ok) {
        result.out.clear();
        result.err.clear();
        result.undecodable = true;
        result.error = QStringLiteral("The %1 of %2 is not valid UTF-8 text.")
                           .arg(out_ok ? QStringLiteral("standard error") : QStringLiteral("standard output"),
                                argv.first());
        return result;
    }
    result.ran = true;
    // A crash reads as a failed exit (negative: the signal), its standard error kept.
    if (process.exitStatus() == QProcess::CrashExit)
        result.exit_status = process.exitCode() > 0 ? -process.exitCode() : -1;
    else
        result.exit_status = process.exitCode();
    return result;
}

QString output_part(const RunResult& run)
{
    if (run.undecodable)
        return QStringLiteral("(not shown: it was not valid UTF-8 text)");
    if (!run.started)
        return QStringLiteral("(none: the tool could not be started)");
    return run.err;
}

} // namespace tool
