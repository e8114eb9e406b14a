#pragma once
// The program's settings file: kept private, and kept when Qt cannot read it.

#include <QString>

class QSettings;

// What to tell the operator about the file `settings` was read from, or empty
// when it was read. Qt writes a file that it could not parse over at the next
// change with only the entries it understood: a copy of that file is made
// beside it first, "<file>.unreadable" (".unreadable.2" and so on when an
// earlier copy holds other bytes: no copy is ever written over), and the text
// names it. A file Qt could not open at all it leaves alone.
// Qt tells how a file read only to the first settings object that reads it:
// this must be the process's first use of that file.
QString keepUnreadableSettings(const QSettings& settings);

// The settings hold the database administrator's password and the privilege
// token: the file is readable by its owner alone. One not there yet is made
// empty that way before Qt first writes it (Qt keeps the mode of a file it
// writes anew, but would make a new one readable by all); the program's own
// file (a plain file of one name, this user's, not reached through a link)
// that others may read loses their rights. Any other file is left as it is.
// What to tell the operator when that failed, or empty.
QString keepSettingsPrivate(const QString& file);
