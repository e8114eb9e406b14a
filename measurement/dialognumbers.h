#pragma once

#include <QDoubleValidator>
#include <QString>

// Numbers typed into the core and borehole dialogs: a comma is taken as the
// decimal point; a text that is not a number reads as -1 (an integer as 0).
namespace dialognumbers {

// Limits typing like QDoubleValidator with a point as decimal separator, and
// takes a comma as the point too. A comma is never read as a thousands
// separator and never removed from the text.
class DecimalValidator : public QDoubleValidator {
public:
    DecimalValidator(double bottom, double top, int decimals, QObject* parent);
    State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
};

// Keeps a text within a number of bytes of UTF-8 (what a database text
// column holds): whatever is typed or pasted is cut after the last whole
// character that fits.
class Utf8LengthValidator : public QValidator {
public:
    Utf8LengthValidator(int maxBytes, QObject* parent);
    State validate(QString& input, int& pos) const override;
    static bool fits(const QString& text, int maxBytes) { return text.toUtf8().size() <= maxBytes; }

private:
    int maxBytes_;
};

double toDouble(const QString& text);
int toInt(const QString& text);
QString fromDouble(double value);
} // namespace dialognumbers
