#pragma once
// Small helpers of the plot tests.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QRect>
#include <QWidget>

#include <ostream>

QT_BEGIN_NAMESPACE
// Rectangles in test failures.
inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}
QT_END_NAMESPACE

namespace plottest {

inline QByteArray readAll(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The lines of a text file; a final line end does not add an empty line.
inline QStringList readLines(const QString& file)
{
    QString text = QString::fromUtf8(readAll(file));
    if (text.isEmpty())
        return {};
    if (text.endsWith('\n'))
        text.chop(1);
    return text.split('\n');
}

// Saves a picture of the widget under $VV_SCREENSHOT_DIR, when that is set.
inline bool screenshot(QWidget* w, const QString& name)
{
    const QString dir = qEnvironmentVariable("VV_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return false;
    QDir().mkpath(dir);
    return w->grab().save(dir + "/" + name);
}

} // namespace plottest
