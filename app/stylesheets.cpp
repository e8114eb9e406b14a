#include "app/stylesheets.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>

#include "resources/resources.h"

namespace {

void setAll(QPalette& palette, QPalette::ColorRole role, const QColor& color)
{
    palette.setBrush(QPalette::All, role, QBrush(color, Qt::SolidPattern));
}

QColor grey(int v)
{
    return QColor(v, v, v);
}

// Disabled controls show dimmed texts: with one colour for every group a
// disabled button looks like an enabled one.
void dimDisabled(QPalette& palette, const QColor& text)
{
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setBrush(QPalette::Disabled, role, QBrush(text, Qt::SolidPattern));
}

} // namespace

Stylesheets::Stylesheets(QObject* parent) : QObject(parent)
{
    vvInitResources();
}

const char* Stylesheets::toolTipStyleSheet()
{
    return "QToolTip { color: #ffffff; background-color: #2a82da; border: 1px solid white; }";
}

void Stylesheets::setStylesheets(int n)
{
    if (n == -1) {
        QSettings settings;
        n = int(settings.value(QStringLiteral("Colors/ColorTheme"), 0u).toUInt());
    }
    switch (n) {
    case 1:
        customDark();
        break;
    case 2:
        customLight();
        break;
    case 0:
        loadFromFile(QStringLiteral(":/stylesheets/stylesheet_dark.qss"));
        break;
    default:
        loadFromFile(QStringLiteral(":/stylesheets/stylesheet.qss"));
        break;
    }
}

void Stylesheets::loadFromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString sheet = QString::fromLatin1(file.readAll());
    qApp->setStyleSheet(sheet);
}

QPalette Stylesheets::darkPalette()
{
    QPalette p;
    // White text reads on these greys (grey 120 and 125 stay below 4.5:1).
    setAll(p, QPalette::Window, grey(110));
    setAll(p, QPalette::WindowText, Qt::white);
    setAll(p, QPalette::Base, grey(110));
    setAll(p, QPalette::AlternateBase, grey(53));
    setAll(p, QPalette::ToolTipBase, Qt::white);
    setAll(p, QPalette::ToolTipText, Qt::black);
    setAll(p, QPalette::Text, Qt::white);
    setAll(p, QPalette::Button, grey(53));
    setAll(p, QPalette::ButtonText, Qt::white);
    setAll(p, QPalette::BrightText, Qt::red);
    setAll(p, QPalette::Link, QColor(42, 130, 218));
    setAll(p, QPalette::Highlight, QColor(42, 130, 218));
    setAll(p, QPalette::HighlightedText, Qt::black);
    dimDisabled(p, grey(165));
    return p;
}

QPalette Stylesheets::lightPalette()
{
    QPalette p;
    setAll(p, QPalette::Window, grey(250));
    setAll(p, QPalette::WindowText, Qt::black);
    setAll(p, QPalette::Base, grey(250));
    setAll(p, QPalette::AlternateBase, grey(233));
    setAll(p, QPalette::ToolTipBase, Qt::black);
    setAll(p, QPalette::ToolTipText, Qt::black);
    setAll(p, QPalette::Text, Qt::black);
    setAll(p, QPalette::Button, grey(213));
    setAll(p, QPalette::ButtonText, Qt::black);
    setAll(p, QPalette::BrightText, Qt::gray);
    setAll(p, QPalette::Link, QColor(42, 130, 218));
    setAll(p, QPalette::Highlight, QColor(142, 190, 218));
    setAll(p, QPalette::HighlightedText, Qt::black);
    dimDisabled(p, grey(140));
    return p;
}

void Stylesheets::customDark()
{
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(style);
    QApplication::setPalette(darkPalette());
    qApp->setStyleSheet(QString::fromLatin1(toolTipStyleSheet()));
}

void Stylesheets::customLight()
{
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Light")))
        QApplication::setStyle(style);
    QApplication::setPalette(lightPalette());
    qApp->setStyleSheet(QString::fromLatin1(toolTipStyleSheet()));
}
