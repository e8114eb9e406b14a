#pragma once
// The container tool (vosmik-mkkpt), run as the release scripts run it.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <string>

namespace kpttest {

struct ToolRun {
    int exitCode = -1;
    std::string errors;
};

// Runs the tool with `args`, `input` fed to its standard input (a pipe) and
// `environment` added to its own. A tool that blocks fails the test here
// instead of hanging it.
ToolRun runMkkpt(const QStringList& args, const QByteArray& input = {},
                 const QHash<QString, QString>& environment = {});

} // namespace kpttest
