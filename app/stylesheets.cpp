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

// Each role's colour in the dark and in the light palette.
struct RoleColours {
    QPalette::ColorRole role;
    QColor dark;
    QColor light;
};

// One theme's palette: its colour of every role in all groups, and dimmed
// texts for disabled controls.
QPalette themePalette(QColor RoleColours::*theme, const QColor& disabledText)
{
    // White text reads on the dark greys (grey 120 and 125 stay below 4.5:1).
    static const RoleColours roles[] = {
        {QPalette::Window, grey(110), grey(250)},
        {QPalette::WindowText, Qt::white, Qt::black},
        {QPalette::Base, grey(110), grey(250)},
        {QPalette::AlternateBase, grey(53), grey(233)},
        {QPalette::ToolTipBase, Qt::white, Qt::black},
        {QPalette::ToolTipText, Qt::black, Qt::black},
        {QPalette::Text, Qt::white, Qt::black},
        {QPalette::Button, grey(53), grey(213)},
        {QPalette::ButtonText, Qt::white, Qt::black},
        {QPalette::BrightText, Qt::red, Qt::gray},
        {QPalette::Link, QColor(42, 130, 218), QColor(42, 130, 218)},
        {QPalette::Highlight, QColor(42, 130, 218), QColor(142, 190, 218)},
        {QPalette::HighlightedText, Qt::black, Qt::black},
    };
    QPalette p;
    for (const RoleColours& r : roles)
        setAll(p, r.role, r.*theme);
    dimDisabled(p, disabledText);
    return p;
}

// Applies a palette theme: its widget style where there is one, the palette
// and the tool-tip sheet.
void applyTheme(const char* styleName, const QPalette& palette)
{
    if (QStyle* style = QStyleFactory::create(QString::fromLatin1(styleName)))
        QApplication::setStyle(style);
    QApplication::setPalette(palette);
    qApp->setStyleSheet(QString::fromLatin1(Stylesheets::toolTipStyleSheet()));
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
    return themePalette(&RoleColours::dark, grey(165));
}

QPalette Stylesheets::lightPalette()
{
    return themePalette(&RoleColours::light, grey(140));
}

void Stylesheets::customDark()
{
    applyTheme("Fusion", darkPalette());
}

void Stylesheets::customLight()
{
    applyTheme("Light", lightPalette());
}
