#pragma once
// What the operator is told when a download from a segment fails: the file
// transfer itself shows nothing.

class QString;

// `result` as DeviceCalibUtils::downloadFileFromSegment returns it, for the
// bus address and local file of that download; a success shows nothing.
void showSegmentDownloadError(int result, int address, const QString& localPath);
