#pragma once
// Copies one file between the host and the file system of a core-logger
// segment (bus address 16..23) in 512-byte blocks, through the unit file
// commands of the protocol object. It shows nothing: the caller tells the
// operator what a result means.

#include <QObject>
#include <QString>

#include <memory>

class Z71Protocol;

class DeviceCalibUtils : public QObject {
    Q_OBJECT

public:
    static constexpr int kBlockSize = 512;
    static constexpr int kModeRead = 1;
    static constexpr int kModeWrite = 10;  // write, creating the file
    static const char* const kUploadDir;   // "/params/calib"

    // Results of a download.
    enum {
        DownloadOk = 0,
        DownloadNoSegment = -1,    // address -1
        DownloadOpenFailed = -2,   // the device file does not open
        DownloadLocalFailed = -3,  // the local file cannot be written
        DownloadReadFailed = 254,  // a block read failed
    };
    // Results of an upload: the first failure seen; the upload still sends
    // every block and closes the device file.
    enum {
        UploadOk = 0,
        UploadOpenFailed = -2,     // the device file did not open for writing
        UploadLocalFailed = -3,    // the local file cannot be read
        UploadWriteFailed = -4,    // a block was not (fully) written
        UploadCloseFailed = -5,    // the device file did not close
    };

    explicit DeviceCalibUtils(std::shared_ptr<Z71Protocol> protocol);

    int downloadFileFromSegment(int address, const QString& devicePath, const QString& localPath);
    // Failures also go to the debug log.
    int uploadFileToDevice(int address, const QString& localPath, const QString& devicePath);

private:
    std::shared_ptr<Z71Protocol> m_protocol;
};
