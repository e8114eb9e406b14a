/*
 * Runs the container tool once as a child process and hands back its exit code together with what
 * it wrote to standard error.
 */
#include "tests/maintenance/kpt_tool.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace kpttest {

ToolRun runMkkpt(const QStringList& args, const QByteArray& input, const QHash<QString, QString>& environment)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.begin(); it != environment.end(); ++it)
        env.insert(it.key(), it.value());
    tool.setProcessEnvironment(env);
    tool.start(VV_MKKPT_BINARY, args);
    if (!input.isEmpty())
        tool.write(input);
    // Gives the tool end-of-file on its input, even when nothing was written.
    tool.closeWriteChannel();
    if (!tool.waitForFinished(30000)) {
        tool.kill();
        tool.waitForFinished();
        return {-1, "did not finish"};
    }
    return {tool.exitCode(), tool.readAllStandardError().toStdString()};
}

} // namespace kpttest
