/*
 * Copies a file in either direction as a run of blocks, each sent or asked for at an explicit
 * offset, until a block comes up short. The directions treat trouble differently: a download stops
 * at the first failure, while an upload remembers the first failure code and carries on. Both
 * close the segment's file before opening the wanted one.
 */
#include "protocols/device_calib_utils.h"

#include "protocols/z71_protocol.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QFile>

#include <algorithm>
#include <limits>

namespace {

// Each block of a file sent to a segment, and what failed on the way. Off unless
// QT_LOGGING_RULES turns "vosmikview.segmentfiles.debug" on.
Q_LOGGING_CATEGORY(lcSegmentFiles, "vosmikview.segmentfiles", QtInfoMsg)

} // namespace

const char* const DeviceCalibUtils::kUploadDir = "/params/calib";

DeviceCalibUtils::DeviceCalibUtils(std::shared_ptr<Z71Protocol> protocol) : m_protocol(std::move(protocol)) {}

int DeviceCalibUtils::downloadFileFromSegment(int address, const QString& devicePath, const QString& localPath,
                                              qint64 limit)
{
    // Offsets go on the wire as 32 bits; no calibration file comes near that.
    static_assert(kMaxCalibrationFile < std::numeric_limits<qint32>::max());
    // A negative limit becomes 0, which lets only an empty file through, and a large one is cut to
    // the constant, so the offsets below fit an int.
    limit = std::clamp<qint64>(limit, 0, kMaxCalibrationFile);
    if (address == -1)
        return DownloadNoSegment;
    if (!m_protocol)
        return DownloadOpenFailed;
    m_protocol->closeFile(address);
    // What the segment says the file holds, when it says: a size of 2 GiB or
    // more comes out negative.
    int announced = 0;
    // A fileInfo that fails does not stop the download: the loop below holds the limit by itself.
    if (m_protocol->fileInfo(address, devicePath, &announced) && (announced < 0 || announced > limit))
        return DownloadTooLarge;
    if (!m_protocol->openFile(address, devicePath, kModeRead))
        return DownloadOpenFailed;

    QFile local(localPath);
    auto closeWith = [&](int result) {
        m_protocol->closeFile(address);
        return result;
    };
    if (!local.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return closeWith(DownloadLocalFailed);

    unsigned char buffer[kBlockSize];
    qint64 offset = 0;
    int count = 0;
    // A block under 512 bytes is the last: 1200 bytes come as 512, 512 and 176. A file of 1024
    // bytes needs a third read, which brings nothing.
    do {
        count = 0;
        if (!m_protocol->readFile(address, buffer, int(offset), kBlockSize, &count))
            return DownloadReadFailed;
        if (count < 1)
            break;
        // The device may claim more than was asked for; only a block was copied.
        if (count > kBlockSize)
            count = kBlockSize;
        // Tested before the write, so the local file never grows past the limit. With a limit of
        // 65920, 128 full blocks make 65536 bytes; a next block of 464 would reach 66000 and is
        // refused.
        if (offset + count > limit)
            return closeWith(DownloadTooLarge);
        if (local.write(reinterpret_cast<const char*>(buffer), count) != count)
            return closeWith(DownloadLocalFailed);
        offset += count;
    } while (count == kBlockSize);

    m_protocol->closeFile(address);
    // QFile buffers what it is given, so a full disk may show only here.
    if (!local.flush())
        return closeWith(DownloadLocalFailed);
    local.close();
    return DownloadOk;
}

int DeviceCalibUtils::uploadFileToDevice(int address, const QString& localPath, const QString& devicePath)
{
    if (!m_protocol)
        return UploadOpenFailed;
    int result = UploadOk;
    auto fail = [&result](int code) {
        // Later codes do not replace the first: a failed open followed by failed writes is still
        // reported as UploadOpenFailed.
        if (result == UploadOk)
            result = code;
    };
    m_protocol->createDir(address, QString::fromLatin1(kUploadDir));
    if (!m_protocol->closeFile(address))
        qCDebug(lcSegmentFiles) << "error closeFile up";
    if (!m_protocol->openFile(address, devicePath, kModeWrite)) {
        qCDebug(lcSegmentFiles) << "error openFile";
        fail(UploadOpenFailed);
    }

    QFile local(localPath);
    if (local.open(QIODevice::ReadOnly)) {
        unsigned char block[kBlockSize];
        int offset = 0;
        qint64 n = 0;
        do {
            n = local.read(reinterpret_cast<char*>(block), kBlockSize);
            if (n < 0) {
                fail(UploadLocalFailed);
                break;
            }
            qCDebug(lcSegmentFiles) << devicePath << " len:" << n;
            if (n == 0)
                break;
            int written = 0;
            const bool ok = m_protocol->writeFile(address, block, offset, static_cast<int>(n), &written);
            if (!ok || written != n) {
                qCDebug(lcSegmentFiles) << "uploadFileToDevice written_len:" << written << " source len:" << n;
                fail(UploadWriteFailed);
            }
            // Moves on by what was read, not by `written`, so after a short write the later blocks
            // still go to their own places.
            offset += static_cast<int>(n);
        } while (n == kBlockSize);
    } else {
        fail(UploadLocalFailed);
    }

    if (!m_protocol->closeFile(address))
        fail(UploadCloseFailed);
    return result;
}
