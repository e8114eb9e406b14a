#pragma once
// Private folders for the program's temporary files.

#include <QString>

#include <memory>

class QTemporaryDir;

// A new folder of the user's own (mode 0700) in the temporary folder
// (QDir::tempPath(): the one TMPDIR names, /tmp without it), named `name`
// followed by random characters; removed with the object. Null, with the
// reason, when it could not be made. It is never made at the root or in
// the working folder: a TMPDIR that names no folder leaves Qt's temporary
// path empty, and that is refused with TMPDIR named as the reason.
std::unique_ptr<QTemporaryDir> newTemporaryFolder(const QString& name, QString* error);
