/*
 * Checks the temporary path before making a uniquely named folder in it, and hands the caller
 * ownership only of a folder that was really created.
 */
#include "analysis/temporary_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

std::unique_ptr<QTemporaryDir> newTemporaryFolder(const QString& name, QString* error)
{
    const QString temp = QDir::tempPath();
    if (temp.isEmpty() || !QDir::isAbsolutePath(temp) || !QFileInfo(temp).isDir()) {
        *error = qEnvironmentVariableIsSet("TMPDIR")
                     ? QStringLiteral("TMPDIR names %1, which is no folder").arg(qEnvironmentVariable("TMPDIR"))
                     : QStringLiteral("there is no temporary folder");
        return nullptr;
    }
    // QTemporaryDir replaces the six X with random characters, so "job" becomes something like
    // job-k3TzQa.
    auto folder = std::make_unique<QTemporaryDir>(temp + QLatin1Char('/') + name + QStringLiteral("-XXXXXX"));
    if (!folder->isValid()) {
        *error = folder->errorString();
        return nullptr;
    }
    return folder;
}
