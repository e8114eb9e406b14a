#pragma once
// Applies one of the colour themes to the whole application:
// 0 "Dark and orange scheme" (the dark style sheet from the resource bundle),
// 1 "Dark and blue scheme" (Fusion and a dark palette),
// 2 "Light scheme" (a light palette). -1 applies the stored theme.

#include <QObject>
#include <QPalette>
#include <QString>

class Stylesheets : public QObject {
    Q_OBJECT
public:
    explicit Stylesheets(QObject* parent = nullptr);

    void setStylesheets(int n);
    void loadFromFile(const QString& path);
    void customDark();
    void customLight();

    static QPalette darkPalette();
    static QPalette lightPalette();
    static const char* toolTipStyleSheet();
};
