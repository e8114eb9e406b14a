/*
 * Turns engine messages into log output: warn() traces the full text first, then condenses it
 * through reason() to a single line and drops that line if it equals the previous one.
 */
#include "database/dblog.h"

#include <QDebug>

#include <mutex>

Q_LOGGING_CATEGORY(lcDatabase, "vosmikview.database", QtInfoMsg)

namespace dblog {

QString reason(const char* message)
{
    QString text = QString::fromUtf8(message).trimmed();
    if (text.startsWith(QLatin1String("***"))) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'));
        // A heading with nothing after it leaves an empty reason; "*** X ***\nno row" leaves "no
        // row".
        text = end < 0 ? QString() : text.mid(end + 1).trimmed();
    }
    return text;
}

void trace(const char* prefix, const char* message)
{
    if (prefix)
        qCDebug(lcDatabase).noquote() << prefix << QString::fromUtf8(message);
    else
        qCDebug(lcDatabase).noquote() << QString::fromUtf8(message);
}

void warn(const QString& failure, const char* message)
{
    trace(nullptr, message);
    QString why = reason(message);
    why.replace(QLatin1Char('\n'), QLatin1String("; "));
    const QString line = QStringLiteral("Database: %1: %2").arg(failure, why);
    // Failures come from the GUI thread and the measuring worker alike.
    static std::mutex mutex;
    // Shared by all callers, so failures A, B, A give three lines, but A, A gives one.
    static QString last;
    {
        std::lock_guard lock(mutex);
        if (line == last)
            return;
        last = line;
    }
    qWarning().noquote() << line;   // says "Database:" itself, no category name before it
}

} // namespace dblog
