#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <array>
#include <functional>
#include <string>

#include "database/borehole.h"
#include "database/database.h"

class QTableWidget;
class Spectrum;

// Reads and writes borehole logs in the measurement database. Every
// operation runs in a transaction of its own, lets no exception out and
// reports failure through its return value.
//
// Operations may be called from any thread (loadBoreholeList only from the
// GUI thread): each holds the connection's lock for its whole transaction,
// so operations of different threads run one after the other. setDB is
// called before the object is shared between threads.
class DbSql : public QObject {
    Q_OBJECT
public:
    explicit DbSql(QObject* parent = nullptr);

    void setDB(QSharedPointer<Database> database) { db_ = std::move(database); }
    QSharedPointer<Database> db() const { return db_; }
    bool isDbConnected() const;

    int insertBorehole(const QString& name, float from, float to, int depthUnit);
    int insertBoreholeCore(int boreholeId, float from, float to, float increment, int numSegments);
    int insertBoreholeCoreMeas(int coreId, const BoreholeCoreMeas* meas, int spectA, int spectB, int spectC,
                               int segNum, const QString& segSerial);
    // A measured point with its detectors' spectra (a null one refers to
    // the empty spectrum 0), stored in one transaction: all of it or
    // nothing. Gives the point's id and writes the spectrum ids into meas;
    // -1 (with nothing stored and meas unchanged) on a failure.
    int insertMeasuredPoint(int coreId, BoreholeCoreMeas* meas,
                            const std::array<QSharedPointer<Spectrum>, 3>& spectra, int segNum,
                            const QString& segSerial);
    int closeBorehole(int boreholeId);
    // 0 when written, -1 when not connected, for an id below 1 or on a failure.
    int setBoreholeFinished(int boreholeId, int finished);
    // 1 when the statement ran (also when no core matched), -1 on a failure.
    int deleteCore(int boreholeId, float from, float to);
    // One core by its id; and the borehole's cores of that depth range
    // except the one to keep (a replaced core once its successor is stored).
    int deleteCoreId(int coreId);
    int deleteCoreExcept(int boreholeId, float from, float to, int keepCoreId);
    int deleteBorehole(int boreholeId);
    int isActiveMeasurement();
    QString boreholeName(int boreholeId);
    float boreholeFromDepth(int boreholeId);
    float boreholeToDepth(int boreholeId);

    void loadBoreholeList(QTableWidget* table);

    // Told the points done so far and the borehole's points in all as a load
    // or an export goes on (callable from any thread); false stops it.
    using Progress = std::function<bool(int done, int total)>;

    // False when the borehole is not there, could not be read or the load
    // was stopped by progress (the model then empty). readError, when given,
    // tells whether a read failed or a core that crosses another was left
    // out: also when true is returned, some cores or points may then be
    // missing.
    bool loadBoreholeDataFromDb(QSharedPointer<Borehole> borehole, int boreholeId, bool* readError = nullptr,
                                const Progress& progress = {});
    // False when the points could not be read (all or some missing).
    bool loadBoreholeCoreMeas(QSharedPointer<Borehole> borehole, int coreId, float coreFrom);

    // Spectra.
    int insertSpectrum(QSharedPointer<Spectrum> spectrum);
    // The stored spectrum of the id; one of zero counts for an id without a
    // row. ok (when given) is false when it could not be read (not connected,
    // or the engine failed): the spectrum of zero counts is then no reading.
    QSharedPointer<Spectrum> spectrum(int id, bool* ok = nullptr);
    // 1 when the placeholder row 0 exists afterwards, -1 on a failure.
    int checkSpectrumZero();
    bool saveSpectrum(const QString& fileName, QSharedPointer<Spectrum> spectrum);

    // How an export ended, for the operator.
    struct ExportReport {
        enum Outcome {
            Done, NotConnected, NoDataFolder, NothingToExport, Incomplete, ReadFailed, Cancelled, InTheWay,
            OutOfRange
        };
        Outcome outcome = Done;
        QString folder;        // the export's folder (the data folder for NoDataFolder)
        int boreholeId = 0;
        QString borehole;      // its name, once read
        int filesWritten = 0;  // by an export that completed
        bool earlierKept = false;   // an export that did not complete left an earlier one in the folder
        QString inTheWay;      // InTheWay: what stands at the export's folder or one of its scratch names
        QString linkTarget;    // where it leads, when that is a link
        // OutOfRange: a stored value that a spectrum file cannot hold (a time
        // below 0 or beyond 2^64 microseconds), named with its point.
        QString outOfRange;
    };

    // Writes the borehole's results and spectrum files into the folder of its
    // own, exportFolder(), under the borehole's folder of the setting
    // "DataDir" (the working directory when empty). The new export is built
    // beside that folder and replaces an earlier export there only once
    // complete: a failure, a stop through progress (Cancelled) or a kill
    // leaves the earlier export as it was. The measurement's own files beside
    // it are never opened. The export's folder and the names beside it that
    // the export works under ("export.incomplete", "export.replaced") are
    // never followed as links: a link or a file there stops the export
    // (InTheWay) and is left as it is. A stored time that a spectrum file
    // cannot hold stops the export (OutOfRange, naming it and its point); a
    // depth out of the range of the files' names is named in them
    // (ResultFiles::positionText). True only when everything was
    // written, or when the borehole has no points. Progress is told each
    // point with the connection free for other threads, as the point's files
    // are written.
    bool exportBoreholeId(int boreholeId, ExportReport* report = nullptr, const Progress& progress = {});
    static QString exportFolder(const QString& dataDir, const QString& boreholeName);

    // A text usable as one path component: no separators, never "." or "..".
    static QString safePathComponent(const QString& text);

    // DB_BOREHOLE.NAME holds this many bytes of UTF-8.
    static constexpr int kBoreholeNameBytes = 64;
    static constexpr int kBlobSlots = 1500;
    static constexpr int kStoredChannels = 1024;

private:
    int writeFinished(int boreholeId, int finished);
    template <typename T>
    T boreholeColumn(int boreholeId, const char* column, T value);
    QSharedPointer<Database> db_;
};
