#pragma once
// How the database layer speaks of its failures. The engine's whole text of
// a failure is a trace in the category "vosmikview.database", off unless
// asked for (QT_LOGGING_RULES="vosmikview.database.debug=true"). A failure
// that its caller does not take to the operator gets one plain warning line
// on top, on Qt's default category.

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcDatabase)

namespace dblog {

// The engine's message without the client layer's heading line
// ("*** Statement::fetch ***"), its own lines kept.
QString reason(const char* message);

// The engine's whole message, after `prefix` when there is one.
void trace(const char* prefix, const char* message);

// Traces the message, then says "Database: <failure>: <reason>" in one line,
// unless that very line was the last one said: a failure that recurs at
// every call is said once.
void warn(const QString& failure, const char* message);

} // namespace dblog
