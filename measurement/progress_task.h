#pragma once
// Long reads and writes off the GUI thread: the work runs on a thread of its
// own while a progress window shows how far it got; the window's Cancel asks
// the work to stop. The GUI thread goes on serving events meanwhile.

#include <QString>

#include <functional>

class QWidget;

namespace ProgressTask {

// Told the steps done and the steps in all (0 while unknown) from the work's
// thread; false once the operator asked it to stop.
using Progress = std::function<bool(int done, int total)>;

// Runs work(progress) on a worker thread and returns once it has ended. The
// progress window, titled `title` with `text` and placed over parent, is
// modal to the application until then. True when Cancel was pressed: the
// work may still have ended on its own before it saw that.
bool run(QWidget* parent, const QString& title, const QString& text, const std::function<void(const Progress&)>& work);

} // namespace ProgressTask
