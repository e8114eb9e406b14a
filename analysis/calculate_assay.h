#pragma once
// Assay engine of one core-logger segment: keeps the segment's assay method
// and calibration spectra (downloaded from the segment's file system) and
// evaluates measured spectra into K, U, Th and API.

#include "analysis/lsq.h"
#include "protocols/device_calib_utils.h"
#include "protocols/spectrum.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Z71Protocol;
class Database;
class DbSql;

class CalculateAssay : public QObject {
    Q_OBJECT

public:
    // One row of the assay method: row 0 is the calibration background,
    // rows 1 to 6 the components.
    struct calibration_row {
        QString name;
        QString unit;
        float contents[6] = {};
        int measTime = 0;       // seconds
        int calibTime = 0;      // seconds
        int localBgTime = 0;    // seconds
        float correction = 0.0f;
        float roiLow[6] = {};   // keV
        float roiHigh[6] = {};  // keV
        float detLimit = 0.0f;
        float alarmLimit = 0.0f;
    };
    struct calibration_method {
        calibration_row row[7];
    };

    // Device paths of the calibration on a segment.
    static const char* const kMethodPath;
    static const char* const kKPath;
    static const char* const kUPath;
    static const char* const kThPath;
    static const char* const kCalibBgPath;
    static const char* const kLocalBgPath;

    CalculateAssay(int index, std::shared_ptr<Z71Protocol> protocol);
    ~CalculateAssay() override;

    void setSegmentSerial(const QString& serial) { m_serial = serial; }
    QString segmentSerial() const { return m_serial; }
    int currentDspAddr() const { return m_index + 16; }
    int measTime() const { return m_method.row[0].measTime; }
    void setDB(QSharedPointer<Database> db) { m_db = std::move(db); }
    void setDBSql(QSharedPointer<DbSql> sql) { m_sql = std::move(sql); }

    // The largest files the two formats hold; a larger one is refused unread.
    // A method file is as large as a segment's can be.
    static constexpr qint64 kMaxMethodFileBytes = DeviceCalibUtils::kMaxMethodFile;
    // A spectrum file is the two times, each a 64-bit number (20 digits), the
    // 1024 counts, each a 32-bit number (11 characters with a sign), and four
    // trailer lines of at most four numbers each (the FWHM and the energy
    // calibration; a float takes at most 47 characters written out) with the
    // blanks between them; every line with CR LF.
    static constexpr qint64 kMaxSpectrumFileBytes =
        2 * (20 + 2) + LSQ_MAX_CHANNELS * (11 + 2) + 4 * (4 * 47 + 3 + 2);

    // The number lines of a method file, 14 to 148 (1-based), read by one
    // rule wherever the file is read: by this engine and by the calibration
    // page. A line with nothing but blanks on it reads as 0. Lines 14 to 145
    // hold a finite decimal, with "," or "." as decimal point, blanks around
    // it ignored and a run of blanks in it counting as one (so "1 000" and
    // "1.000,5" are no numbers), in the range of a float; 0 or more, except
    // the ROI bounds of lines 56 to 127 (in keV), where one at or below 0
    // marks an empty slot. Lines 146 to 148 hold a time: a whole number of
    // seconds, 0 or more, that fits 32 bits. The value of line `line` holding
    // `text`, or none, with the fault in `why` (such as "\"1.000,5\" is not
    // a number"), when it holds no such number.
    static std::optional<double> methodNumber(int line, const QString& text, QString* why);

    // Method file and spectrum file readers: 0, or -1 when the file cannot
    // be read or holds what the format gives no meaning: a number that does
    // not convert, a negative one where only 0 or more make sense, a spectrum
    // that ends before its FWHM line. `error` then names the file, the line
    // and the fault, and the method record or the spectrum is left as it was.
    int updateCalibFromFile(const QString& path, QString* error = nullptr);
    int loadSpectrumFromFile(const QString& path, QSharedPointer<Spectrum> spectrum, QString* error = nullptr);

    // Transfers from the segment. downloadSpectrum: 0, -1 download failed,
    // -2 downloaded file unreadable. loadCalibration: 0, or -1 (method) to
    // -6 (local background) for the first file that could not be loaded.
    // The engine shows nothing: a failed download goes to the handler set
    // here (with the transfer's result, the bus address and the local path),
    // and loadCalibration hands its progress to `step`: the value reached
    // (2 to 6 of 7) or -1 when it only lets the caller's events run.
    using DownloadFailed = std::function<void(int result, int address, const QString& localPath)>;
    void setDownloadFailedHandler(DownloadFailed handler) { m_downloadFailed = std::move(handler); }
    int downloadFileFromSegment(const QString& devicePath, const QString& localPath);
    int downloadSpectrum(const QString& devicePath, QSharedPointer<Spectrum> spectrum);
    int loadCalibration(const std::function<void(int step)>& step = {});

    // The same calibration read from a local folder holding "method.txt",
    // "k.spc", "u.spc", "th.spc", "calib_bg.spc" and "local_bg.spc";
    // the same result codes as loadCalibration.
    int loadCalibrationFromDir(const QString& dir);

    // Why the last loadCalibration, loadCalibrationFromDir or downloadSpectrum
    // failed, naming the file (a downloaded one by its path on the segment):
    // a file that was read but cannot be used. Empty after a success and
    // after a failed download, which went to the download handler.
    QString loadError() const { return m_loadError; }

    // Evaluates one measured spectrum: 0, or -1 when the evaluation failed
    // (the results are then marked failed and carry no values).
    int analyze(QSharedPointer<Spectrum> spectrum);
    lsq_sample results() const { return *m_sample; }
    bool lastAnalyzeFailed() const { return m_sample->failed != 0; }

    // Adds the API value as component 3 of a result: 0.15 K + 0.08 U + 0.04 Th
    // over the components at or above their detection limits, with the
    // standard deviation of that weighted sum.
    static void addApi(lsq_sample& s);

    const calibration_method& method() const { return m_method; }
    const lsq_calib& calibration() const { return *m_calib; }
    const lsq_spectrum& background() const { return *m_bg; }
    QSharedPointer<Spectrum> kSpectrum() const { return m_k; }
    QSharedPointer<Spectrum> uSpectrum() const { return m_u; }
    QSharedPointer<Spectrum> thSpectrum() const { return m_th; }
    QSharedPointer<Spectrum> calibBgSpectrum() const { return m_calibBg; }
    QSharedPointer<Spectrum> localBgSpectrum() const { return m_localBg; }

private:
    struct SpectrumFile;
    static const SpectrumFile kSpectrumFiles[5];

    // Turns the method and the five spectra into the least-squares records.
    void fillRecords();

    std::shared_ptr<Z71Protocol> m_protocol;
    DownloadFailed m_downloadFailed;
    QSharedPointer<Database> m_db;
    QSharedPointer<DbSql> m_sql;
    QSharedPointer<Spectrum> m_k;
    QSharedPointer<Spectrum> m_u;
    QSharedPointer<Spectrum> m_th;
    QSharedPointer<Spectrum> m_calibBg;
    QSharedPointer<Spectrum> m_localBg;
    calibration_method m_method;
    int m_index = 0;
    QString m_serial;
    std::unique_ptr<lsq_sample> m_sample;
    std::unique_ptr<lsq_calib> m_calib;
    std::unique_ptr<lsq_spectrum> m_bg;
    QString m_loadError;
};
