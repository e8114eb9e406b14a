#pragma once
// The program's settings file when Qt cannot read it.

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
