#pragma once
// The file dialogs of the shell go through here, so that a test can answer
// them without a native dialog. Without a hook the standard dialogs run.

#include <QString>

#include <functional>

class QWidget;

namespace FileDialogs {

// (parent, caption, start folder or proposed file, filter) -> chosen path or empty.
using Hook = std::function<QString(QWidget*, const QString&, const QString&, const QString&)>;

void setSaveFileHook(Hook hook);
void setOpenFileHook(Hook hook);
void setDirectoryHook(Hook hook);  // the filter argument is empty

QString getSaveFileName(QWidget* parent, const QString& caption, const QString& file,
                        const QString& filter);
QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter);
QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir);

} // namespace FileDialogs
