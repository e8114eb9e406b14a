#pragma once
// Writing the result files that sit beside the database (spectrum text files
// and ";"-separated results tables) so that a full disk, a failed write or a
// killed program never leaves a cut file under a valid name or a cut row in
// a table.
//
// The writes never go through a link: a link (symbolic, or a file with
// another name too, or anything but a plain file) at the name to be written
// is left as it is and the write fails, telling the caller the path that is
// in the way. So is a file the user may not write. Folders on the way to the name
// (the data folder, a borehole's folder) may be links.

#include <QByteArray>
#include <QString>

#include <functional>

namespace ResultFiles {

// The two head lines of a results table: the borehole name and the column
// names. The name stays on its line: each control character in it (line
// breaks among them) is written as a space.
QByteArray resultsHead(const QString& boreholeName);

// `text` on one line, each control character in it (line breaks among
// them) a space.
QString oneLine(const QString& text);

// The place of a depth (metres) in a spectrum file's name, for the step
// files and the export alike: whole millimetres, truncated, of at least 8
// digits ("00012345", "-00000250"); a micrometre of slack keeps a depth held
// in single precision (1.2 m read back as 1.19999999 m) on its millimetre.
// A depth whose millimetres no 64-bit integer holds, or one that is not a
// number, is named as such, with its value in metres: "out-of-range_1e+30",
// "out-of-range_nan".
QString positionText(double depthMetres);

// Replaces the file with `content` through a temporary file of its own
// (the name with kPartSuffix) renamed into place: the file under its name
// is the earlier one or the new one whole. An earlier file the user may not
// write is not replaced. The first write into a folder in a run removes the
// temporary files of step spectra and depth logs that a killed program left
// there, and no other file. `inTheWay`, when given, is set to the path that
// blocked the write; otherwise errno tells why it failed.
bool writeWhole(const QString& path, const QByteArray& content, QString* inTheWay = nullptr);

// The words that name what kept a file from being written:
// "\"PATH\" is in the way".
QString inTheWayText(const QString& path);

// Why a write of the functions here failed, in words: inTheWayText() of
// the path that blocked it, else the system's own text for `error` (the
// errno the write left).
QString whyNotWritten(const QString& inTheWay, int error);

// The lines that say a file was not written, and why: a depth log, a
// step's spectrum file, a results table's row (at the depth as the row
// gives it).
QString depthLogNotWritten(const QString& file, const QString& why);
QString resultFileNotWritten(const QString& file, const QString& why);
QString resultsRowNotWritten(const QString& table, const QString& depth, const QString& why);

// What the measurement's box says of result files that were not written
// into `folder`, with why when that is known.
QString folderNotWritten(const QString& folder, const QString& why);

// Stores a depth log drawn in memory under its name as writeWhole() does:
// never through a link, never over what is no plain file or a file the
// user may not write, never half-written. An empty `pdf` is a log that
// could not be drawn. False with `failure` (when given) set to the line
// that says so, and `why` (when given) to the reason alone: what was in
// the way, or the system's reason.
bool writeDepthLog(const QString& file, const QByteArray& pdf, QString* failure = nullptr, QString* why = nullptr);

// Writes the file in place, for a folder that takes its place only once
// complete (no temporary file, no sync per file). False on any short write.
bool writeFile(const QString& path, const QByteArray& content, QString* inTheWay = nullptr);

// Appends `rows` (whole lines) to a results table, `head` first into a new
// file or one whose head lines are not whole. A table with another name
// (a hard link) is in the way as a symbolic link is. All of it or nothing: a failed
// write cuts the file back to where it was. A last line without its line
// end (a write cut short earlier) is dropped before the rows go on.
bool appendRows(const QString& path, const QByteArray& head, const QByteArray& rows, QString* inTheWay = nullptr);

// What the name itself is, links not followed (Missing also when a folder
// on the way is missing or is no folder; Unreadable when it cannot be told).
enum class Entry { Missing, File, Folder, Link, Other, Unreadable };
Entry entryAt(const QString& path);

// Renames without replacing anything at `to`; a link is moved as a link.
bool moveName(const QString& from, const QString& to);

// Exchanges two names in one step. `unsupported` is set when the
// filesystem (or kernel) cannot do that, and nothing was changed.
bool exchangeNames(const QString& a, const QString& b, bool* unsupported);

// The ending of the program's own temporary files.
inline constexpr char kPartSuffix[] = ".vvpart";

// For tests: from now on the writes above store at most `bytes` more bytes,
// as on a filesystem that fills up; a negative value lifts the limit.
void limitSpaceForTests(qint64 bytes);

// For tests: exchangeNames() answers as on a filesystem that cannot
// exchange names; and `renamed` is told every name moved or exchanged
// (after the change; an empty function stops that).
void refuseExchangeForTests(bool refuse);
void watchRenamesForTests(std::function<void(const QString& from, const QString& to)> renamed);

} // namespace ResultFiles
