/*
 * Turns a stored token into an access mode and finds the mode that holds for the session or for an
 * object. A token is a fixed word combined with the host name by Passphrase::encode; modeFromToken
 * builds both tokens afresh and compares them with the stored one, so nothing is ever decoded. A
 * value that is missing, unreadable or unmatched gives the ordinary mode.
 */
#include "app/permissions.h"

#include <QByteArray>
#include <QVariant>

#include "params/session_settings.h"

namespace {

// Fixed words from which the tokens of the two raised modes are made.
const char* const kElevatedWord = "tundra";
const char* const kHighestWord = "basaltic";

// Keeps the bytes before the first zero byte, as a C string would; five bytes with a zero at index
// 2 become two.
QByteArray cutAtZero(QByteArray bytes)
{
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return bytes;
}

} // namespace

Permissions::Permissions() : mode_(Ordinary)
{
    qRegisterMetaType<Permissions>("Permissions");
}

Permissions::Permissions(Mode mode) : mode_(mode)
{
    qRegisterMetaType<Permissions>("Permissions");
}

Permissions::Mode Permissions::fromInt(int value)
{
    if (value == Elevated)
        return Elevated;
    if (value == Highest)
        return Highest;
    return Ordinary;
}

Permissions Permissions::current()
{
    const QVariant v = SessionSettings::value(SessionSettings::kModeKey);
    bool ok = false;
    const int value = v.toInt(&ok);
    return Permissions(ok ? fromInt(value) : Ordinary);
}

Permissions Permissions::my(QObject* object)
{
    // The nearest object with a valid property decides. If its value cannot be converted, the walk
    // ends with the ordinary mode and does not go on to the next parent.
    for (QObject* o = object; o; o = o->parent()) {
        const QVariant v = o->property("perm");
        if (!v.isValid())
            continue;
        if (v.canConvert<Permissions>() && v.metaType() == QMetaType::fromType<Permissions>())
            return v.value<Permissions>();
        QVariant copy = v;
        if (copy.convert(QMetaType::fromType<Permissions>()))
            return copy.value<Permissions>();
        return Permissions(Ordinary);
    }
    return Permissions(Ordinary);
}

QString Permissions::label(int value)
{
    switch (value) {
    case Ordinary:
        return QObject::tr("Operator");
    case Elevated:
        return QObject::tr("Service");
    case Highest:
        return QObject::tr("Manufacturer");
    default:
        return QStringLiteral("N/A");
    }
}

QString Permissions::elevatedToken(const QString& hostName)
{
    return Passphrase::encode(QString::fromLatin1(kElevatedWord), hostName);
}

QString Permissions::highestToken(const QString& hostName)
{
    return Passphrase::encode(QString::fromLatin1(kHighestWord), hostName);
}

int Permissions::modeFromToken(const QString& token, const QString& hostName)
{
    if (token == QLatin1String("not set"))
        return Ordinary;
    const QString elevated = elevatedToken(hostName);
    const QString highest = highestToken(hostName);
    if (token == elevated)
        return Elevated;
    if (token == highest)
        return Highest;
    return Ordinary;
}

Passphrase::Passphrase(QObject* parent) : QObject(parent) {}

QString Passphrase::encode(const QString& text, const QString& key)
{
    const QByteArray d = cutAtZero(text.toUtf8());
    const QByteArray k = cutAtZero(key.toUtf8());
    if (k.isEmpty() || d.isEmpty())
        return QString();
    QByteArray b(d.size(), '\0');
    // The key repeats: with 4 key bytes, text byte 5 meets key byte 5 % 4 = 1. The test above
    // keeps the divisor from being zero.
    for (int i = 0; i < d.size(); ++i)
        b[i] = char(d[i] ^ k[i % k.size()]);
    return QString::fromLatin1(b.toBase64());
}
