/*
 * Maps the result code of a download to one message box, or to none on success. Each box is modal,
 * so the call returns only after the operator has closed it.
 */
#include "app/segment_messages.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QString>

#include "protocols/device_calib_utils.h"

namespace {

// Looks the text up in the "DeviceCalibUtils" translation context and returns the source text when
// there is no translation; callers fill in %1 after the lookup.
QString text(const char* source)
{
    return QCoreApplication::translate("DeviceCalibUtils", source);
}

} // namespace

void showSegmentDownloadError(int result, int address, const QString& localPath)
{
    switch (result) {
    case DeviceCalibUtils::DownloadOk:
        return;
    case DeviceCalibUtils::DownloadNoSegment:
        QMessageBox::warning(nullptr, text("Segment error"), text("No segment active!"));
        return;
    case DeviceCalibUtils::DownloadLocalFailed:
        QMessageBox::critical(nullptr, text("Device Error"), text("Cannot write the local file %1").arg(localPath));
        return;
    case DeviceCalibUtils::DownloadTooLarge:
        QMessageBox::critical(nullptr, text("Device Error"),
                              text("Cannot download calibration from DSP %1: the file is larger than a "
                                   "calibration file can be.")
                                  .arg(address));
        return;
    // Codes without a case of their own land here too. With address 18, a failed block read names
    // 2 and the others name 18.
    default:
        // A failed block read names the segment index, a file that did not
        // open the bus address.
        QMessageBox::critical(nullptr, text("Device Error"),
                              text("Cannot download calibration from DSP %1")
                                  .arg(result == DeviceCalibUtils::DownloadReadFailed ? address - 16 : address));
        return;
    }
}
