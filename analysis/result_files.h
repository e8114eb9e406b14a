#pragma once
// Writing the result files that sit beside the database (spectrum text files
// and ";"-separated results tables) so that a full disk, a failed write or a
// killed program never leaves a cut file under a valid name or a cut row in
// a table.

#include <QByteArray>
#include <QString>

namespace ResultFiles {

// The two head lines of a results table: the borehole name and the column
// names.
QByteArray resultsHead(const QString& boreholeName);

// Replaces the file with `content` through a temporary file renamed into
// place: the file under its name is the earlier one or the new one whole.
bool writeWhole(const QString& path, const QByteArray& content);

// Writes the file in place, for a folder that takes its place only once
// complete (no temporary file, no sync per file). False on any short write.
bool writeFile(const QString& path, const QByteArray& content);

// Appends `rows` (whole lines) to a results table, `head` first into a new
// file or one whose head lines are not whole. All of it or nothing: a failed
// write cuts the file back to where it was. A last line without its line
// end (a write cut short earlier) is dropped before the rows go on.
bool appendRows(const QString& path, const QByteArray& head, const QByteArray& rows);

// For tests: from now on the writes above store at most `bytes` more bytes,
// as on a filesystem that fills up; a negative value lifts the limit.
void limitSpaceForTests(qint64 bytes);

} // namespace ResultFiles
