/*
 * Routes each file dialog through a replaceable function. The three setters store a hook, and the
 * matching get function calls it if one is set and otherwise opens the Qt dialog.
 */
#include "app/filedialogs.h"

#include <QFileDialog>

namespace FileDialogs {

namespace {
// A function-local static is built on first use, so a hook can be set even while other static
// objects are still being initialised.
Hook& saveHook()
{
    static Hook hook;
    return hook;
}
Hook& openHook()
{
    static Hook hook;
    return hook;
}
Hook& dirHook()
{
    static Hook hook;
    return hook;
}
} // namespace

void setSaveFileHook(Hook hook) { saveHook() = std::move(hook); }
void setOpenFileHook(Hook hook) { openHook() = std::move(hook); }
void setDirectoryHook(Hook hook) { dirHook() = std::move(hook); }

QString getSaveFileName(QWidget* parent, const QString& caption, const QString& file,
                        const QString& filter)
{
    // An empty std::function tests as false, so setting a default-made Hook brings the standard
    // dialog back.
    if (saveHook())
        return saveHook()(parent, caption, file, filter);
    return QFileDialog::getSaveFileName(parent, caption, file, filter);
}

QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                        const QString& filter)
{
    if (openHook())
        return openHook()(parent, caption, dir, filter);
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir)
{
    if (dirHook())
        return dirHook()(parent, caption, dir, QString());
    return QFileDialog::getExistingDirectory(parent, caption, dir, QFileDialog::ShowDirsOnly);
}

} // namespace FileDialogs
