#pragma once
// The assay calibration files a segment keeps in "/params/calib": the six
// paths, the default calibration in the resource bundle, and the readers and
// writer of the method file and of a calibration spectrum file as the
// calibration page sees them.

#include "protocols/device_calib_utils.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>

namespace calibfiles {

// Paths on the segment.
extern const QString METHOD_FILE;
extern const QString K_FILE;
extern const QString U_FILE;
extern const QString TH_FILE;
extern const QString LOCAL_BG_FILE;
extern const QString CALIB_BG_FILE;

// The default calibration: resource -> path on the segment, in upload order.
struct DefaultFile {
    const char* resource;
    const QString* devicePath;
};
extern const std::array<DefaultFile, 6> kDefaultCalibration;

constexpr int kMethodLines = 148;
constexpr int kComponents = 6;
constexpr int kWindows = 6;
constexpr int kSpectrumChannels = 1024;

// The most bytes a method or spectrum file can hold (see DeviceCalibUtils).
constexpr qint64 kMethodFileLimit = DeviceCalibUtils::kMaxMethodFile;
constexpr qint64 kSpectrumFileLimit = DeviceCalibUtils::kMaxSpectrumFile;
// The bound of the file at that path on the segment.
qint64 fileLimit(const QString& devicePath);

// ROI windows in keV: [component][window] low and high.
struct RoiWindow {
    float low = 0.0f;
    float high = 0.0f;
    bool operator==(const RoiWindow&) const = default;
};
using RoiTable = std::array<std::array<RoiWindow, kWindows>, kComponents>;

// The method file's lines that the page edits as text, by line number
// (1-based), and the ROI table. Every other line is written as the format
// fixes it ("Vosmik", empty names of components 4 to 6, "0").
struct MethodText {
    QStringList fields;  // one per entry of kTextLines, in that order
    RoiTable roi{};
};

// Line numbers of the text fields, in the order of MethodText::fields:
// names and units of components 1 to 3, values 1 to 3 of components 1 to 3,
// values 1 to 3 of the calibration background, correction factors,
// detection limits and alarm limits of components 1 to 3, the three times.
extern const std::array<int, 30> kTextLines;

// Line number of a ROI limit (component and window 0-based).
int roiLine(int component, int window, bool high);
// A ROI limit as written: six significant digits, "." as decimal point.
QString formatRoi(float value);

// Whether the assay engine reads `method` back as it stands once it is
// written: every number field by the rule the engine reads its line by
// (CalculateAssay::methodNumber), and no field holding a line feed, which
// would move every line after it. The index in `fields` of the first field
// that fails, with the engine's reason in `why`; -1 when none does.
int refusedField(const MethodText& method, QString* why);

// The whole method file as written: 148 lines, each ended by LF.
QByteArray methodFileBytes(const MethodText& method);
// False when the file cannot be written.
bool writeMethodFile(const QString& path, const MethodText& method);
// Reads LF or CR LF lines; lines after line 148 are ignored. Lines 14 to
// 148 are read as the assay engine reads them (CalculateAssay::methodNumber:
// "1350,5" and "1350.5" alike, an empty line as 0), and a method the engine
// refuses is refused here too. False, with `method` unchanged and the reason
// in `error`, for anything but a plain file of at most kMethodFileLimit
// bytes, for a file of fewer than 148 lines, a name or unit that is not
// UTF-8, or a number line that holds no number of its kind.
bool readMethodFile(const QString& path, MethodText& method, QString* error);

// Reads blank-separated tokens: live time, real time, then 1024 counts; a
// missing or non-integer token and every token after it read as 0. False,
// with the reason in `error`, for anything but a plain file of at most
// kSpectrumFileLimit bytes: `counts` is then empty and the times keep their
// values.
bool readSpectrumFile(const QString& path, QList<int>& counts, unsigned long long& liveTime,
                      unsigned long long& realTime, QString* error);

} // namespace calibfiles
