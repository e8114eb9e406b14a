#pragma once
// Text stores of parameter values: the abstract interface the parameter tree
// saves into and loads from, and the "key = value" parameter file.

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTextStream;

class ParamsSerializer {
public:
    virtual ~ParamsSerializer() = default;
    virtual void store(const QString& key, const QString& value) = 0;
    virtual void store(const QStringList& path, const QString& key, const QString& value) = 0;
    virtual QString load(const QString& key, const QString& defaultValue) = 0;
    virtual QString load(const QStringList& path, const QString& key, const QString& defaultValue) = 0;
    virtual bool saveAll(const QString& fileName) = 0;

    // Why the file the store was read from could not be read, or why the
    // last saveAll() failed; empty when neither failed.
    const QString& errorString() const { return m_error; }

    // Every non-empty path element followed by ".", then the key.
    static QString fullKey(const QStringList& path, const QString& key);

protected:
    QString m_error;
};

using ParamsSerializerPtr = std::shared_ptr<ParamsSerializer>;

// An in-memory map from full key (case-sensitive) to value text, with the
// line reading and sorted writing shared by the "key = value" files.
class KeyValueParamsSerializer : public ParamsSerializer {
public:
    void store(const QString& key, const QString& value) override;
    void store(const QStringList& path, const QString& key, const QString& value) override;
    QString load(const QString& key, const QString& defaultValue) override;
    QString load(const QStringList& path, const QString& key, const QString& defaultValue) override;

    const QHash<QString, QString>& values() const { return m_values; }

    // The most a file of these stores is read to: such a file holds one line
    // of well under a hundred bytes for each of a few hundred parameters,
    // some tens of KiB. Anything much larger is not one of them, and reading
    // it whole would only cost memory.
    static constexpr qint64 kFileSizeLimit = qint64(4) << 20;

protected:
    // Calls `line` with the two parts of every line that holds exactly one
    // "="; other lines are skipped. Only a plain file of at most
    // kFileSizeLimit bytes is read; anything else gives no lines and the
    // reason in errorString().
    void readLines(const QString& fileName,
                   const std::function<void(const QString& left, const QString& right)>& line);
    // Writes one entry per key, keys sorted case-sensitively. False, with the
    // reason in errorString(), when the file cannot be written, or when it
    // would be larger than kFileSizeLimit (which readLines refuses); the file
    // is then left as it was. A file in a folder that refuses new files is
    // written in place; should its old content not go back after a failed
    // write, the reason says that the file may be damaged.
    bool writeSorted(const QString& fileName,
                     const std::function<void(QTextStream& out, const QString& key, const QString& value)>& entry);

    QHash<QString, QString> m_values;
};

// The parameter file: UTF-8, one "key = value" entry a line, ordered by key.
class SimpleParamsSerializer : public KeyValueParamsSerializer {
public:
    SimpleParamsSerializer() = default;
    explicit SimpleParamsSerializer(const QString& fileName);

    // An empty store for an empty name, else the store read from the file.
    static ParamsSerializerPtr createSerializer(const QString& fileName);

    // Refuses, before anything is written, a value the file cannot hold: one
    // with "=" or a line break would not be read back.
    bool saveAll(const QString& fileName) override;

    // Special keys of instrument parameter files (compared ignoring case).
    static bool isHundredfoldKey(const QString& key);
    static bool isHexKey(const QString& key);
    static bool isPassphraseKey(const QString& key);
    static bool isNeverWrittenKey(const QString& key);
};
