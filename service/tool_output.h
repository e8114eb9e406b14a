#pragma once
// What the release tools write (a firmware container, an update signature):
// only at a free name or in place of a plain file, never through a symbolic
// link, never over a file the tool reads, by whatever name or hard link; and
// whole or not at all.

#include <QByteArrayView>
#include <QString>

#include <initializer_list>

#include "analysis/input_file.h"

// A file the tool reads, with how a refusal names it ("the archive").
struct ToolInput {
    FileId id;
    QString name;
};

// Whether `what` ("the signature") may be written at `path`: true when
// nothing is there or a plain file that is none of `inputs`; otherwise false
// with `error` telling why, in the inputs' order.
bool checkToolOutput(const QString& path, const QString& what, std::initializer_list<ToolInput> inputs,
                     QString* error);

// Writes `pieces` one after the other under a temporary name beside `path`
// and renames the result into place: a failed write leaves the name as it
// was, and `error` holds the system's reason.
bool writeToolOutput(const QString& path, std::initializer_list<QByteArrayView> pieces, QString* error);
