#include "params/params_serializer.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringConverter>
#include <QTextStream>

#include "analysis/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Names the size limit in a refusal: "… is larger than a parameter file can be".
const QString kFileKind = QStringLiteral("a parameter file can be");

const QStringList kHundredfoldKeys = {
    "SlaveParams.defaults.ppCs137",
    "SlaveParams.defaults.fwhmCs137",
    "SlaveParams.actual.ppCs137",
    "SlaveParams.actual.fwhmCs137",
};

// "Params.error_mask" is a hexadecimal word like the others: read from "0x"
// form into decimal text and written back in "0x" form, so it survives a
// save and a load unchanged.
const QStringList kHexKeys = {
    "SlaveParams.defaults.Oscillator",
    "SlaveParams.actual.Oscillator",
    "SlaveParams.defaults.Flags",
    "SlaveParams.actual.Flags",
    "SlaveParams.defaults.chsumLUT",
    "SlaveParams.actual.chsumLUT",
    "Params.dpdata0",
    "Params.dpdata1",
    "Params.supress_stab",
    "Params.setup_iwrap",
    "Params.bt_hf_uuid",
    "Params.bt_hf_type",
    "Params.bt_gps_uuid",
    "Params.show_dose",
    "Params.dose_filter_len",
    "Params.error_mask",
};

const QString kPassphraseKey = "Params.manual_mode_passphrase";

// Identity, model and factory keys: they describe one instrument and are
// never written into a parameter file.
const QStringList kNeverWrittenKeys = {
    "Params.serial_no",
    "Params.Serial number",
    "Kestrane serial number",
    "Params.set_current_time",
    "Params.pws_revision",
    "Params.cpu_revision",
    "Params.disable_bluetooth",
    "Params.kestrane_logo",
    "Params.Kestrane logo",
    "Params.model",
    "Params.model.has_hama",
    "Params.nq17p",
    "Params.nq17sc",
    "Params.model.HB-34",
    "Params.model.HB-36",
    "Params.model.LX-510",
    "Params.model.LX-511",
    "Params.model.LX-515",
    "Params.model.LX-610",
    "Params.model.LX-630",
    "Params.model.PW-25",
    "Params.model.PW-26",
    "Params.model.PW-33",
    "Params.model.PW-88",
    "Params.model.LX-610.has_gm",
    "Params.model.LX-610.has_neut",
    "Params.model.PW-33.has_gm",
    "Params.model.PW-33.has_neut",
    "Params.Model Basic",
    "Params.Model Standard",
    "Params.Model Advanced",
    "Params.Model Professional",
    "Params.Model Field",
    "Params.Model Laboratory",
    "Params",
    "Params.",
    "",
};

bool containsIgnoringCase(const QStringList& list, const QString& key)
{
    return list.contains(key, Qt::CaseInsensitive);
}

QString formatSingle(float value)
{
    return QString::number(double(value), 'g', 6);
}

} // namespace

QString ParamsSerializer::fullKey(const QStringList& path, const QString& key)
{
    QString result;
    for (const QString& part : path) {
        if (!part.isEmpty())
            result += part + '.';
    }
    return result + key;
}

bool SimpleParamsSerializer::isHundredfoldKey(const QString& key)
{
    return containsIgnoringCase(kHundredfoldKeys, key);
}

bool SimpleParamsSerializer::isHexKey(const QString& key)
{
    return containsIgnoringCase(kHexKeys, key);
}

bool SimpleParamsSerializer::isPassphraseKey(const QString& key)
{
    return key.compare(kPassphraseKey, Qt::CaseInsensitive) == 0;
}

bool SimpleParamsSerializer::isNeverWrittenKey(const QString& key)
{
    return containsIgnoringCase(kNeverWrittenKeys, key);
}

void KeyValueParamsSerializer::store(const QString& key, const QString& value)
{
    m_values.insert(key, value);
}

void KeyValueParamsSerializer::store(const QStringList& path, const QString& key, const QString& value)
{
    m_values.insert(fullKey(path, key), value);
}

QString KeyValueParamsSerializer::load(const QString& key, const QString& defaultValue)
{
    return m_values.value(key, defaultValue);
}

QString KeyValueParamsSerializer::load(const QStringList& path, const QString& key, const QString& defaultValue)
{
    return m_values.value(fullKey(path, key), defaultValue);
}

void KeyValueParamsSerializer::readLines(const QString& fileName,
                                         const std::function<void(const QString&, const QString&)>& line)
{
    QByteArray data;
    if (!readInputFile(fileName, kFileSizeLimit, &data, &m_error, kFileKind))
        return;
    QTextStream in(data);
    in.setEncoding(QStringConverter::Utf8);
    QString text;
    while (in.readLineInto(&text)) {
        if (!text.contains('='))
            continue;
        const QStringList parts = text.split('=', Qt::KeepEmptyParts);
        if (parts.size() == 2)
            line(parts.at(0), parts.at(1));
    }
}

namespace {

// Writes all of `data` at the start of the file.
bool putAt(int fd, const QByteArray& data)
{
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::pwrite(fd, data.constData() + done, size_t(data.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Writes `content` at the start of the file, syncs it, and only then cuts
// the file to its length: the blocks the old content needs stay the file's
// own until the new bytes are on the disk, so that it can be put back.
bool putAndCut(int fd, const QByteArray& content)
{
    return putAt(fd, content) && ::fsync(fd) == 0 && ::ftruncate(fd, off_t(content.size())) == 0
           && ::fsync(fd) == 0;
}

// Replaces the content of an existing file without making a new file. The
// old content is read first and put back when any step fails; when that
// fails too, the message says the file may be damaged. Such a save cannot
// be atomic: a crash part-way leaves new bytes followed by old ones.
bool rewriteInPlace(const QString& fileName, const QByteArray& content, QString* error)
{
    // What cannot be read back is never overwritten.
    InputFile reader;
    QByteArray old;
    if (!reader.open(fileName, error)
        || !reader.readAll(KeyValueParamsSerializer::kFileSizeLimit, &old, error, kFileKind))
        return false;
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || FileId{info.st_dev, info.st_ino} != reader.id()) {
        *error = fd < 0 ? systemError(fileName)
                        : QStringLiteral("%1: was replaced while it was saved").arg(fileName);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    if (putAndCut(fd, content)) {
        if (::close(fd) == 0)
            return true;
        *error = systemError(fileName);
        return false;
    }
    const QString reason = systemReason(errno);
    const bool restored = putAndCut(fd, old);
    const QString restoreReason = systemReason(errno);
    ::close(fd);
    *error = restored ? QStringLiteral("%1: %2").arg(fileName, reason)
                      : QStringLiteral("%1: %2; its earlier content could not be put back either (%3). "
                                       "The file %1 may be damaged.")
                            .arg(fileName, reason, restoreReason);
    return false;
}

} // namespace

bool KeyValueParamsSerializer::writeSorted(
    const QString& fileName,
    const std::function<void(QTextStream&, const QString&, const QString&)>& entry)
{
    m_error.clear();
    QByteArray content;
    {
        QTextStream out(&content, QIODevice::WriteOnly);
        out.setEncoding(QStringConverter::Utf8);
        QStringList keys = m_values.keys();
        keys.sort(Qt::CaseSensitive);
        for (const QString& key : keys)
            entry(out, key, m_values.value(key));
    }
    // A file the reader would refuse would lose every value in it: such a
    // save writes nothing, by either path below.
    if (content.size() > kFileSizeLimit) {
        m_error = QStringLiteral("%1: the parameters take %2 bytes, more than %3 (%4 bytes at most). "
                                 "Nothing was written.")
                      .arg(fileName)
                      .arg(content.size())
                      .arg(kFileKind)
                      .arg(kFileSizeLimit);
        return false;
    }

    // Written beside the file and renamed over it only when complete: a
    // failed write leaves the old file as it was. The bytes are flushed
    // before the commit, which would rename the file even when its own last
    // flush failed.
    QSaveFile file(fileName);
    if (file.open(QIODevice::WriteOnly)) {
        if (file.write(content) == content.size() && file.flush() && file.commit())
            return true;
        m_error = QStringLiteral("%1: %2").arg(fileName, file.errorString());
        return false;
    }
    // A file the user may write in a folder where they may not create one.
    if (QFileInfo::exists(fileName))
        return rewriteInPlace(fileName, content, &m_error);
    m_error = QStringLiteral("%1: %2").arg(fileName, file.errorString());
    return false;
}

SimpleParamsSerializer::SimpleParamsSerializer(const QString& fileName)
{
    readLines(fileName, [this](const QString& left, const QString& raw) {
        QString key = left.simplified();
        if (!key.contains("Params", Qt::CaseInsensitive))
            key = "Params." + key;

        QString normalised = raw.simplified();
        normalised.replace(',', '.');

        QString value;
        if (isHundredfoldKey(key)) {
            value = formatSingle(normalised.toFloat() / 100.0f);
        } else if (isHexKey(key)) {
            if (normalised.startsWith("0x", Qt::CaseInsensitive)) {
                bool ok = false;
                const uint number = normalised.mid(2).toUInt(&ok, 16);
                value = ok ? QString::number(number) : QStringLiteral("0");
            } else {
                value = normalised;
            }
        } else if (isPassphraseKey(key)) {
            // Taken as typed: only the blank after "=" goes.
            value = raw.startsWith(' ') ? raw.mid(1) : raw;
        } else {
            value = normalised;
        }
        m_values.insert(key, value);
    });
}

ParamsSerializerPtr SimpleParamsSerializer::createSerializer(const QString& fileName)
{
    if (fileName.isEmpty())
        return std::make_shared<SimpleParamsSerializer>();
    return std::make_shared<SimpleParamsSerializer>(fileName);
}

bool SimpleParamsSerializer::saveAll(const QString& fileName)
{
    // Only a value written as it is stored can hold such characters; the
    // reader takes only lines with one "=".
    QStringList keys = m_values.keys();
    keys.sort(Qt::CaseSensitive);
    for (const QString& key : keys) {
        if (isNeverWrittenKey(key) || isHundredfoldKey(key) || isHexKey(key))
            continue;
        const QString value = m_values.value(key);
        const char* held = value.contains('=') ? "\"=\""
                           : value.contains('\n') || value.contains('\r') ? "a line break" : nullptr;
        if (held) {
            m_error = QStringLiteral("The value of \"%1\" holds %2, which a parameter file cannot hold. "
                                     "Nothing was written to %3.")
                          .arg(key, QLatin1String(held), fileName);
            return false;
        }
    }
    return writeSorted(fileName, [](QTextStream& out, const QString& key, const QString& value) {
        if (isNeverWrittenKey(key))
            return;
        if (isHundredfoldKey(key)) {
            out << key << " = " << formatSingle(value.toFloat() * 100.0f) << '\n';
        } else if (isHexKey(key)) {
            bool ok = false;
            const uint number = value.toUInt(&ok, 10);
            out << key << " = 0x" << (ok ? QString::number(number, 16) : QStringLiteral("0")) << '\n';
        } else {
            out << key << " = " << value << '\n';
        }
    });
}
