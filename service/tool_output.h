#pragma once
// What the release tools write (a firmware container, an update signature):
// only at a free name or in place of a plain file, never through a symbolic
// link, never over a file the tool reads, by whatever name or hard link; and
// whole or not at all.
//
// The name is looked at once, before the tool reads anything; after that it
// is never opened. The output is written into a file of its own, created
// under a private name in the same folder (never an existing file, never
// through a link), synced, and renamed onto the name. A rename only replaces
// the name's entry: whatever the name has become meanwhile (a symbolic link,
// another name of an input), no file behind it is written, and a file that
// had the name as one of several keeps its other names and its bytes.
//
// The private name is ".NAME.<up to 16 hex digits>.part"; the file is locked
// from before its first byte until it is renamed or removed. A tool killed
// meanwhile leaves it behind, and the next write of the same name into that
// folder removes it: only a plain file of the user's, with one name and
// some content, at a name of that form for that output, that no running
// tool holds locked. A link is never followed, and nothing else is removed.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <initializer_list>

#include <sys/types.h>

#include "analysis/input_file.h"

// A file the tool reads, with how a refusal names it ("the archive").
struct ToolInput {
    FileId id;
    QString name;
};

class ToolOutput {
public:
    // `what` names the output in refusals ("the signature").
    ToolOutput(const QString& path, const QString& what);
    ~ToolOutput();
    ToolOutput(const ToolOutput&) = delete;
    ToolOutput& operator=(const ToolOutput&) = delete;

    // Whether the output may be written: true when nothing is at the name
    // or a plain file that is none of `inputs`; otherwise false with `error`
    // telling why, in the inputs' order. The folder the name is in is taken
    // here, and write() goes to that folder whatever its path leads to later.
    bool check(std::initializer_list<ToolInput> inputs, QString* error);

    // Removes what killed tools left of their writes of this name, then
    // writes `pieces` one after the other into a new file beside the name
    // and renames it onto the name (only after check()). A failed write
    // leaves the name as it was and no file of its own behind; `error`
    // holds the system's reason. A new output gets the permissions the
    // process's umask leaves of 0666; one in place of a plain file those of
    // that file.
    bool write(std::initializer_list<QByteArrayView> pieces, QString* error);

    // For tests: called once the output is written into its own file, just
    // before the rename (an empty function stops that).
    static void setBeforeRenameHookForTests(std::function<void()> hook);

private:
    QString m_path;
    QString m_what;
    QByteArray m_name;     // the last part of the path
    int m_folder = -1;
    bool m_replaces = false;
    mode_t m_mode = 0;     // of the plain file the output replaces
};
