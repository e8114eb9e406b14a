#pragma once
// The program's settings file: kept private, and kept when Qt cannot read it.

#include <QString>
#include <QStringList>

#include <memory>

class QSettings;
class QTemporaryDir;

// The files Qt reads for the program's settings (organization and
// application names as QCoreApplication has them), in the user's
// configuration folder first and then in the system's: the program's own
// file (Kestrane/VosmikView.conf) and the organization's (Kestrane.conf).
QStringList settingsFilesRead();

// Qt reads a settings object's files as the object is made, and waits for
// ever on a fifo with no writer; what else is not a plain file (a socket, a
// device, a folder, or a link to one) it cannot read, and it would put a
// file in the place of the program's own at the first change. So before the
// first settings object is made, the names of settingsFilesRead() and that
// of the lock file Qt makes beside the program's own file while it writes it
// ("VosmikView.conf.lock", which it opens as well) are looked at without
// opening anything. When one holds such a thing, it is left as it
// is, and this run's settings are kept in a folder made for them,
// `*runFolder` (readable by its owner alone, removed with it): they start
// from their defaults, and no change is kept after the run. What to tell the
// operator, or empty when the settings stay where they are; with an empty
// `*runFolder` when no folder could be made, and then the program cannot run.
QString keepSettingsOffWhatIsNoFile(std::unique_ptr<QTemporaryDir>* runFolder);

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
// that others may read loses their rights. Any other file is left as it is,
// and what is not a plain file (a fifo, a device) is never opened.
// What to tell the operator when that failed, or empty.
QString keepSettingsPrivate(const QString& file);
