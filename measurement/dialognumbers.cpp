/*
 * Turns dialog text into numbers and back independently of the user's locale, and limits what can
 * be typed.
 */
#include "measurement/dialognumbers.h"

#include <algorithm>

namespace dialognumbers {

DecimalValidator::DecimalValidator(double bottom, double top, int decimals, QObject* parent)
    : QDoubleValidator(bottom, top, decimals, parent)
{
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    setLocale(c);
    setNotation(QDoubleValidator::StandardNotation);
}

QValidator::State DecimalValidator::validate(QString& input, int& pos) const
{
    // Works on a copy, so "1,5" is checked as 1.5 while the field keeps its comma.
    QString text = input;
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    return QDoubleValidator::validate(text, pos);
}

void DecimalValidator::fixup(QString&) const {}

Utf8LengthValidator::Utf8LengthValidator(int maxBytes, QObject* parent) : QValidator(parent), maxBytes_(maxBytes) {}

QValidator::State Utf8LengthValidator::validate(QString& input, int& pos) const
{
    while (!fits(input, maxBytes_)) {
        input.chop(1);
        // A high surrogate left at the end has just lost its low half, so it goes too: with
        // maxBytes_ 4, "ab" plus an emoji (6 bytes) ends as "ab".
        if (!input.isEmpty() && input.back().isHighSurrogate())
            input.chop(1);
    }
    // The cut may have left the cursor past the new end.
    pos = std::min<int>(pos, int(input.size()));
    return Acceptable;
}

double toDouble(const QString& text)
{
    QString t = text;
    // "1,234.5" becomes "1.234.5", which fails to parse and gives -1.
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);   // QString::toDouble is locale-independent
    return ok ? v : -1.0;
}

int toInt(const QString& text)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

QString fromDouble(double value) { return QStringLiteral("%1").arg(value); }

} // namespace dialognumbers
