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

    // The most bytes each calibration file on a segment can hold; a download
    // stops at its bound.
    // A spectrum file has 1030 lines of one number each: a 64-bit time or
    // count is at most 20 digits and a sign, the FWHM line a float and three
    // small figures; 64 bytes a line leave room for blanks and CR LF.
    static constexpr qint64 kMaxSpectrumFile = 1030 * 64;
    // A method file has 148 lines; the longest the calibration page writes
    // is a text field of a line edit's 32767 UTF-16 units, at most 3 bytes
    // each in UTF-8, with CR LF.
    static constexpr qint64 kMaxMethodFile = 148 * (3 * 32767 + 2);
    // The largest of them, the bound of a download that names none.
    static constexpr qint64 kMaxCalibrationFile = kMaxMethodFile;

    // Results of a download.
    enum {
        DownloadOk = 0,
        DownloadNoSegment = -1,    // address -1
        DownloadOpenFailed = -2,   // the device file does not open
        DownloadLocalFailed = -3,  // the local file cannot be written
        DownloadTooLarge = -4,     // the segment announced or sent more than `limit`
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

    // Copies at most `limit` bytes (kMaxCalibrationFile at most): a file
    // the segment announces larger is refused before the local file is
    // touched, and one that turns out larger while it comes fails with the
    // local file holding what came.
    int downloadFileFromSegment(int address, const QString& devicePath, const QString& localPath,
                                qint64 limit = kMaxCalibrationFile);
    // Failures also go to the debug log.
    int uploadFileToDevice(int address, const QString& localPath, const QString& devicePath);

private:
    std::shared_ptr<Z71Protocol> m_protocol;
};
