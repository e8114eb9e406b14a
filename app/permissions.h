#pragma once
// Access modes (ordinary, elevated, highest) and the host-bound privilege
// token that remembers the elevated or highest mode on this computer.

#include <QMetaType>
#include <QObject>
#include <QString>

class Permissions {
public:
    enum Mode : qint32 { Ordinary = 1, Elevated = 2, Highest = 4 };

    Permissions();
    Permissions(Mode mode);  // NOLINT: a mode converts to its value

    Mode mode() const { return mode_; }

    // The session's current mode ("Application/Mode" of the session settings).
    static Permissions current();
    // The mode attached (dynamic property "perm") to the object or its
    // nearest ancestor; ordinary when none.
    static Permissions my(QObject* object);

    bool operator==(const Mode& other) const { return int(mode_) == int(other); }
    bool operator>=(const Mode& other) const { return int(mode_) >= int(other); }
    bool operator>(const Mode& other) const { return int(mode_) > int(other); }
    bool operator<=(const Mode& other) const { return int(mode_) <= int(other); }
    bool operator<(const Mode& other) const { return int(mode_) < int(other); }

    // Mode of a stored number: 2 elevated, 4 highest, anything else ordinary.
    static Mode fromInt(int value);
    // Display word of a mode number; "N/A" for a number that is no mode.
    static QString label(int value);
    // Privilege tokens of the elevated and highest modes for this computer.
    static QString elevatedToken(const QString& hostName);
    static QString highestToken(const QString& hostName);
    // Session mode from the stored token (readPermissions' rule).
    static int modeFromToken(const QString& token, const QString& hostName);

private:
    Mode mode_;
};
Q_DECLARE_METATYPE(Permissions)

class Passphrase : public QObject {
    Q_OBJECT
public:
    explicit Passphrase(QObject* parent = nullptr);
    // Base64 of text XOR key (the key repeating); empty for an empty key.
    static QString encode(const QString& text, const QString& key);
};
