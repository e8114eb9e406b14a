#include "database/dbsql.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <QTableWidget>
#include <QtEndian>

#include <cmath>
#include <cstring>

#include "analysis/number_range.h"
#include "analysis/result_files.h"
#include "database/dblog.h"
#include "protocols/spectrum.h"

namespace {

std::string utf8(const QString& s)
{
    return s.toUtf8().toStdString();
}

QString fromUtf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

fb::Database requireHandle(Database* database)
{
    fb::Database handle = database ? database->database() : fb::Database();
    if (!handle)
        throw fb::Exception("*** DbSql ***\nno database connection");
    return handle;
}

// One transaction and one statement on the connection's handle, with the
// connection's lock held from before the transaction starts until it has
// ended (members end in reverse order: the lock outlives tr and st).
struct Work {
    explicit Work(Database* database)
        : owner(database), db(requireHandle(database)), lock(db->mutex()), tr(fb::transactionFactory(db)),
          st(fb::statementFactory(db, tr))
    {
        tr->start();
    }
    // A statement kept prepared on the connection; run it with execute(tr).
    fb::Statement prepared(const char* sql) const { return owner->preparedStatement(db, tr, sql); }

    Database* owner;
    fb::Database db;
    std::unique_lock<std::recursive_mutex> lock;
    fb::Transaction tr;
    fb::Statement st;
};

// Lets go of a connection's lock for a while (kit calls of this thread
// wait until it is taken again).
struct Unlocked {
    explicit Unlocked(std::unique_lock<std::recursive_mutex>& held) : lock(held) { lock.unlock(); }
    ~Unlocked() { lock.lock(); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;
    std::unique_lock<std::recursive_mutex>& lock;
};

int nextId(const fb::Statement& st, const char* generator)
{
    // Generator names are fixed identifiers of the schema.
    st->prepare(std::string("SELECT GEN_ID(") + generator + ", 1) FROM RDB$DATABASE");
    st->execute();
    int32_t id = 0;
    if (!st->fetch() || st->get(1, id))
        throw fb::Exception(std::string("*** DbSql ***\ngenerator ") + generator + " gave no value");
    return id;
}

// A failure whose caller tells the operator (a box, or the caller's own
// report): the engine's text as a trace only.
void traceError(const char* prefix, const fb::Exception& e)
{
    dblog::trace(prefix, e.what());
}

// A failure that nothing else reports: one plain line besides the trace.
void warnError(const QString& failure, const fb::Exception& e)
{
    dblog::warn(failure, e.what());
}

// "the core <from>-<to> of borehole <id> <what>".
QString coreFailure(const char* what, int boreholeId, float from, float to)
{
    return QStringLiteral("the core %1-%2 of borehole %3 %4")
        .arg(static_cast<double>(from))
        .arg(static_cast<double>(to))
        .arg(boreholeId)
        .arg(QLatin1String(what));
}

// Runs one parameterised statement in its own transaction; parameters bind
// in order from position 1. False on failure, which is said as `failure`:
// the callers of these go on without telling the operator.
template <typename... Args>
bool runStatement(Database* db, const QString& failure, const char* sql, Args... args)
{
    try {
        Work w(db);
        w.st->prepare(sql);
        int pos = 1;
        (w.st->set(pos++, args), ...);
        w.st->execute();
        w.tr->commit();
        return true;
    } catch (const fb::Exception& e) {
        warnError(failure, e);
        return false;
    }
}

QByteArray countBlob(const QList<int>& counts)
{
    QByteArray blob(DbSql::kBlobSlots * 4, '\0');
    const int n = static_cast<int>(std::min<qsizetype>(counts.size(), DbSql::kStoredChannels));
    for (int i = 0; i < n; ++i)
        qToLittleEndian<qint32>(counts.at(i), blob.data() + 4 * i);
    return blob;
}

fb::Blob writeBlob(const Work& w, const QByteArray& bytes)
{
    fb::Blob blob = fb::blobFactory(w.db, w.tr);
    blob->create();
    blob->write(bytes.constData(), static_cast<size_t>(bytes.size()));
    blob->close();
    return blob;
}

// Runs an insert that draws its row's id from a generator and returns it.
int insertDrawingId(const Work& w, const fb::Statement& st)
{
    st->execute(w.tr);
    int32_t id = 0;
    if (!st->fetch() || st->get(1, id))
        throw fb::Exception("*** DbSql ***\nan insert returned no id");
    return id;
}

// The point's row, and the borehole's time of last update, in w's transaction.
int insertPointRow(const Work& w, int coreId, const BoreholeCoreMeas& meas, const int (&spect)[3], int segNum,
                   const QString& segSerial)
{
    const fb::Statement st =
        w.prepared("INSERT INTO DB_BOREHOLE_CORE_MEAS (ID, CORE_ID, DEPTH, ACTIVITY_1, ACTIVITY_2, ACTIVITY_3, "
                   "ACTIVITY_4, ACTIVITY_1_SD, ACTIVITY_2_SD, ACTIVITY_3_SD, ACTIVITY_4_SD, BELOW_DET_LIMIT_1, "
                   "BELOW_DET_LIMIT_2, BELOW_DET_LIMIT_3, DET_LIMIT_1, DET_LIMIT_2, DET_LIMIT_3, SPECT1_ID, "
                   "SPECT2_ID, SPECT3_ID, SEG_NUM, SEG_SERIAL) "
                   "VALUES (GEN_ID(BOREHOLE_CORE_MEAS_ID, 1),?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) RETURNING ID");
    int p = 1;
    st->set(p++, static_cast<int32_t>(coreId));
    st->set(p++, meas.getMeasPos());
    for (float v : meas.activity)
        st->set(p++, v);
    for (float v : meas.activitySD)
        st->set(p++, v);
    for (int v : meas.belowDet)
        st->set(p++, static_cast<int32_t>(v));
    for (float v : meas.detLimit)
        st->set(p++, v);
    for (int v : spect)
        st->set(p++, static_cast<int32_t>(v));
    st->set(p++, static_cast<int32_t>(segNum));
    st->set(p++, utf8(segSerial));
    const int id = insertDrawingId(w, st);
    // The time has whole seconds: the points of one step mostly fall into
    // the same second, and a row that already holds it is not written again
    // (each write of it costs a synchronous page write and later a garbage
    // collection of its old version).
    const fb::Statement touch = w.prepared("UPDATE DB_BOREHOLE SET DATE_TIME_LAST_UPDATED = ? "
                                           "WHERE ID = (SELECT BOREHOLE_ID FROM DB_BOREHOLE_CORE WHERE ID = ?) "
                                           "AND DATE_TIME_LAST_UPDATED IS DISTINCT FROM ?");
    const fb::Timestamp now = fb::Timestamp::now();
    touch->set(1, now);
    touch->set(2, static_cast<int32_t>(coreId));
    touch->set(3, now);
    touch->execute(w.tr);
    return id;
}

// One spectrum's row with its count blob, in w's transaction.
int insertSpectrumRow(const Work& w, const Spectrum& spectrum)
{
    fb::Blob blob = writeBlob(w, countBlob(spectrum.data()));
    const fb::Statement st = w.prepared("INSERT INTO DB_SPECT (ID, LIVE_TIME, CLOCK_TIME, NCHANNELS, FWHM_CS137, "
                                        "SPECTRUM) VALUES (GEN_ID(SPECT_ID, 1),?,?,?,?,?) RETURNING ID");
    st->set(1, static_cast<double>(spectrum.liveTime()));
    st->set(2, static_cast<double>(spectrum.clockTime()));
    st->set(3, static_cast<int32_t>(spectrum.channels()));
    st->set(4, spectrum.fwhmCs137());
    st->set(5, blob);
    return insertDrawingId(w, st);
}

// The placeholder spectrum 0 that points without a detector refer to,
// made in w's transaction when it is missing.
void ensureSpectrumZero(const Work& w)
{
    const fb::Statement zero = w.prepared("SELECT ID FROM DB_SPECT WHERE ID = 0");
    zero->execute(w.tr);
    if (zero->fetch())
        return;
    fb::Blob blob = writeBlob(w, QByteArray(DbSql::kBlobSlots * 4, '\0'));
    w.st->prepare("INSERT INTO DB_SPECT (ID, LIVE_TIME, CLOCK_TIME, NCHANNELS, FWHM_CS137, SPECTRUM) "
                  "VALUES (?,?,?,?,?,?)");
    w.st->set(1, int32_t(0));
    w.st->set(2, 0.0);
    w.st->set(3, 0.0);
    w.st->set(4, int32_t(0));
    w.st->set(5, 0.0f);
    w.st->set(6, blob);
    w.st->execute();
}

// A core's points by depth; the statement is prepared once and run per core.
const char* const kCorePointsSql =
    "SELECT DEPTH, ACTIVITY_1, ACTIVITY_2, ACTIVITY_3, ACTIVITY_4, ACTIVITY_1_SD, ACTIVITY_2_SD, "
    "ACTIVITY_3_SD, ACTIVITY_4_SD, BELOW_DET_LIMIT_1, BELOW_DET_LIMIT_2, BELOW_DET_LIMIT_3, "
    "DET_LIMIT_1, DET_LIMIT_2, DET_LIMIT_3, SPECT1_ID, SPECT2_ID, SPECT3_ID "
    "FROM DB_BOREHOLE_CORE_MEAS WHERE CORE_ID = ? ORDER BY DEPTH";

void readCorePoints(const fb::Statement& st, const fb::Transaction& tr, int coreId, BoreholeCore* core)
{
    st->set(1, static_cast<int32_t>(coreId));
    st->execute(tr);
    while (st->fetch()) {
        BoreholeCoreMeas m;
        int c = 1;
        auto getInts = [&](int (&values)[3]) {
            for (int& v : values) {
                int32_t x = 0;
                st->get(c++, x);
                v = x;
            }
        };
        st->get(c++, m.measPos);
        for (float& v : m.activity)
            st->get(c++, v);
        for (float& v : m.activitySD)
            st->get(c++, v);
        getInts(m.belowDet);
        for (float& v : m.detLimit)
            st->get(c++, v);
        getInts(m.spectIdx);
        if (core)
            core->addMeas(m);
    }
}

// The borehole's stored points, the whole of a load's or an export's
// progress; 0 (not known) when they cannot be counted, which the reading
// that follows reports on its own.
int countPoints(const fb::Statement& st, int boreholeId)
{
    int32_t n = 0;
    try {
        st->prepare("SELECT COUNT(*) FROM DB_BOREHOLE_CORE_MEAS M JOIN DB_BOREHOLE_CORE C ON M.CORE_ID = C.ID "
                    "WHERE C.BOREHOLE_ID = ?");
        st->set(1, static_cast<int32_t>(boreholeId));
        st->execute();
        if (st->fetch())
            st->get(1, n);
    } catch (const fb::Exception& e) {
        traceError("countPoints:", e);
    }
    return n;
}

// A stored value that the program's own types cannot hold (written by
// another program): what it is and where, for the one who reads it.
struct ValueOutOfRange {
    QString what;   // "the clock time 1e+300 µs of stored spectrum 17"
};

// A stored time in microseconds (a double in the row) as a spectrum holds it.
unsigned long long storedMicroseconds(double value, const char* name, int spectrumId)
{
    if (const std::optional<unsigned long long> us = integerInRange<unsigned long long>(value))
        return *us;
    throw ValueOutOfRange {QStringLiteral("the %1 %2 \u00b5s of stored spectrum %3")
                               .arg(QLatin1String(name), QString::number(value))
                               .arg(spectrumId)};
}

// One stored spectrum into s (left as it is when there is no such row);
// the statement is prepared once with kSpectrumSql and run per spectrum.
// A time the spectrum cannot hold throws ValueOutOfRange, s unchanged.
const char* const kSpectrumSql =
    "SELECT LIVE_TIME, CLOCK_TIME, NCHANNELS, FWHM_CS137, SPECTRUM FROM DB_SPECT WHERE ID = ?";

void readSpectrum(const fb::Statement& st, const fb::Transaction& tr, int id, Spectrum& s)
{
    st->set(1, static_cast<int32_t>(id));
    st->execute(tr);
    if (!st->fetch())
        return;
    double live = 0, clock = 0;
    int32_t nchannels = 0;
    float fwhm = 0;
    st->get(1, live);
    st->get(2, clock);
    st->get(3, nchannels);
    st->get(4, fwhm);
    const unsigned long long liveUs = storedMicroseconds(live, "live time", id);
    const unsigned long long clockUs = storedMicroseconds(clock, "clock time", id);
    s.setLiveTime(liveUs);
    s.setClockTime(clockUs);
    s.setChannels(nchannels);
    s.setFwhmCs137(fwhm);

    QByteArray bytes(DbSql::kBlobSlots * 4, '\0');
    fb::Blob blob;
    if (!st->get(5, blob)) {
        blob->open();
        blob->read(bytes.data(), static_cast<size_t>(bytes.size()));
        blob->close();
    }
    QList<int> counts;
    QList<double> doubles;
    counts.reserve(DbSql::kBlobSlots);
    doubles.reserve(DbSql::kBlobSlots);
    for (int i = 0; i < nchannels && i < DbSql::kBlobSlots; ++i) {
        int v = qFromLittleEndian<qint32>(bytes.constData() + 4 * i);
        counts.append(v);
        doubles.append(v);
    }
    while (counts.size() < DbSql::kBlobSlots) {
        counts.append(0);
        doubles.append(0.0);
    }
    s.setDataD(doubles);
    s.setData(counts);
}

// The time of the sum of a point's three spectra, never wrapped.
unsigned long long timeSum(unsigned long long a, unsigned long long b, unsigned long long c, const char* name)
{
    unsigned long long total = 0;
    if (__builtin_add_overflow(a, b, &total) || __builtin_add_overflow(total, c, &total))
        throw ValueOutOfRange {QStringLiteral("the sum of the %1s %2, %3 and %4 \u00b5s of the detectors")
                                   .arg(QLatin1String(name))
                                   .arg(a)
                                   .arg(b)
                                   .arg(c)};
    return total;
}

// The spectrum that stands for one that is not stored.
QSharedPointer<Spectrum> emptySpectrum()
{
    QSharedPointer<Spectrum> s(new Spectrum());
    s->setLiveTime(0);
    s->setClockTime(0);
    s->setChannels(1024);
    s->setFwhmCs137(0);
    s->setDataD(QList<double>(DbSql::kBlobSlots, 0.0));
    s->setData(QList<int>(DbSql::kBlobSlots, 0));
    return s;
}

QString pointLine(const QList<double>& values)
{
    QStringList parts;
    for (double v : values)
        parts << QString::asprintf("%.3g", v);
    return parts.join(QLatin1Char(';'));
}

} // namespace

DbSql::DbSql(QObject* parent) : QObject(parent) {}

bool DbSql::isDbConnected() const
{
    return db_ && db_->isConnected();
}

int DbSql::insertBorehole(const QString& name, float from, float to, int depthUnit)
{
    if (!isDbConnected())
        return -1;
    try {
        Work w(db_.data());
        int id = nextId(w.st, "BOREHOLE_ID");
        w.st->prepare("INSERT INTO DB_BOREHOLE (ID, DATE_TIME, DATE_TIME_LAST_UPDATED, NAME, USERNAME, "
                      "FROM_DEPTH, TO_DEPTH, FINISHED, FLAGS, DEPTH_UNIT) VALUES (?,?,?,?,?,?,?,?,?,?)");
        fb::Timestamp now = fb::Timestamp::now();
        w.st->set(1, static_cast<int32_t>(id));
        w.st->set(2, now);
        w.st->set(3, now);
        w.st->set(4, utf8(name));
        w.st->set(5, utf8(db_->userName()));
        w.st->set(6, from);
        w.st->set(7, to);
        w.st->set(8, int32_t(0));
        w.st->set(9, int32_t(0));
        w.st->set(10, static_cast<int32_t>(depthUnit));
        w.st->execute();
        w.tr->commit();
        return id;
    } catch (const fb::Exception& e) {
        traceError(nullptr, e);
        return -1;
    }
}

int DbSql::insertBoreholeCore(int boreholeId, float from, float to, float increment, int numSegments)
{
    if (!isDbConnected())
        return -1;
    try {
        Work w(db_.data());
        int id = nextId(w.st, "BOREHOLE_CORE_ID");
        w.st->prepare("INSERT INTO DB_BOREHOLE_CORE (ID, BOREHOLE_ID, START_DEPTH, STOP_DEPTH, INCREMENT, "
                      "ORIENTATION, NUM_SEGMENTS, FLAGS) VALUES (?,?,?,?,?,?,?,?)");
        w.st->set(1, static_cast<int32_t>(id));
        w.st->set(2, static_cast<int32_t>(boreholeId));
        w.st->set(3, from);
        w.st->set(4, to);
        w.st->set(5, increment);
        w.st->set(6, int32_t(0));
        w.st->set(7, static_cast<int32_t>(numSegments));
        w.st->set(8, int32_t(0));
        w.st->execute();
        w.st->prepare("UPDATE DB_BOREHOLE SET DATE_TIME_LAST_UPDATED = ? WHERE ID = ?");
        w.st->set(1, fb::Timestamp::now());
        w.st->set(2, static_cast<int32_t>(boreholeId));
        w.st->execute();
        w.tr->commit();
        return id;
    } catch (const fb::Exception& e) {
        traceError(nullptr, e);
        return -1;
    }
}

int DbSql::insertBoreholeCoreMeas(int coreId, const BoreholeCoreMeas* meas, int spectA, int spectB, int spectC,
                                  int segNum, const QString& segSerial)
{
    if (!isDbConnected() || !meas)
        return -1;
    try {
        Work w(db_.data());
        const int ids[3] = {spectA, spectB, spectC};
        if (spectA == 0 || spectB == 0 || spectC == 0)
            ensureSpectrumZero(w);
        const int id = insertPointRow(w, coreId, *meas, ids, segNum, segSerial);
        w.tr->commit();
        return id;
    } catch (const fb::Exception& e) {
        traceError(nullptr, e);
        return -1;
    }
}

int DbSql::insertMeasuredPoint(int coreId, BoreholeCoreMeas* meas, const std::array<QSharedPointer<Spectrum>, 3>& spectra,
                               int segNum, const QString& segSerial)
{
    if (!isDbConnected() || !meas)
        return -1;
    try {
        Work w(db_.data());
        int ids[3] = {0, 0, 0};
        bool empty = false;
        for (int d = 0; d < 3; ++d) {
            if (spectra[d])
                ids[d] = insertSpectrumRow(w, *spectra[d]);
            else
                empty = true;
        }
        if (empty)
            ensureSpectrumZero(w);
        const int id = insertPointRow(w, coreId, *meas, ids, segNum, segSerial);
        w.tr->commit();
        meas->setSpectIdx(ids);
        return id;
    } catch (const fb::Exception& e) {
        traceError(nullptr, e);
        return -1;
    }
}

int DbSql::closeBorehole(int boreholeId)
{
    if (!isDbConnected())
        return -1;
    return writeFinished(boreholeId, 1);
}

int DbSql::setBoreholeFinished(int boreholeId, int finished)
{
    if (!isDbConnected() || boreholeId < 1)
        return -1;
    return writeFinished(boreholeId, finished);
}

int DbSql::writeFinished(int boreholeId, int finished)
{
    const QString failure =
        QStringLiteral("borehole %1 could not be marked %2").arg(boreholeId).arg(finished ? "finished" : "open");
    return runStatement(db_.data(), failure, "UPDATE DB_BOREHOLE SET FINISHED = ? WHERE ID = ?",
                        static_cast<int32_t>(finished), static_cast<int32_t>(boreholeId))
               ? 0
               : -1;
}

int DbSql::deleteCore(int boreholeId, float from, float to)
{
    return runStatement(db_.data(), coreFailure("could not be deleted", boreholeId, from, to),
                        "DELETE FROM DB_BOREHOLE_CORE WHERE BOREHOLE_ID = ? AND START_DEPTH = ? AND STOP_DEPTH = ?",
                        static_cast<int32_t>(boreholeId), from, to)
               ? 1
               : -1;
}

int DbSql::deleteCoreId(int coreId)
{
    if (!isDbConnected())
        return -1;
    return runStatement(db_.data(), QStringLiteral("core %1 could not be deleted").arg(coreId),
                        "DELETE FROM DB_BOREHOLE_CORE WHERE ID = ?",
                        static_cast<int32_t>(coreId))
               ? 0
               : -1;
}

int DbSql::deleteCoreExcept(int boreholeId, float from, float to, int keepCoreId)
{
    if (!isDbConnected())
        return -1;
    return runStatement(db_.data(), coreFailure("measured before could not be deleted", boreholeId, from, to),
                        "DELETE FROM DB_BOREHOLE_CORE WHERE BOREHOLE_ID = ? AND START_DEPTH = ? AND STOP_DEPTH = ? "
                        "AND ID <> ?",
                        static_cast<int32_t>(boreholeId), from, to, static_cast<int32_t>(keepCoreId))
               ? 0
               : -1;
}

int DbSql::deleteBorehole(int boreholeId)
{
    if (!isDbConnected())
        return -1;
    return runStatement(db_.data(), QStringLiteral("borehole %1 could not be deleted").arg(boreholeId),
                        "DELETE FROM DB_BOREHOLE WHERE ID = ?",
                        static_cast<int32_t>(boreholeId))
               ? 0
               : -1;
}

int DbSql::isActiveMeasurement()
{
    if (!isDbConnected())
        return 0;
    int id = 0;
    try {
        Work w(db_.data());
        w.st->prepare("SELECT FIRST 1 ID FROM DB_BOREHOLE WHERE FINISHED = 0 ORDER BY ID DESC");
        w.st->execute();
        if (w.st->fetch()) {
            int32_t v = 0;
            if (!w.st->get(1, v))
                id = v;
        }
        w.tr->commit();
    } catch (const fb::Exception& e) {
        warnError(QStringLiteral("the open borehole could not be looked up"), e);
    }
    return id;
}

// One column of the borehole's row; the last fetched row wins. A failure
// keeps what was read so far.
template <typename T>
T DbSql::boreholeColumn(int boreholeId, const char* column, T value)
{
    if (!isDbConnected() || boreholeId < 1)
        return value;
    try {
        Work w(db_.data());
        // The column is one of this file's fixed names, never outside input.
        w.st->prepare(std::string("SELECT ") + column + " FROM DB_BOREHOLE WHERE ID = ?");
        w.st->set(1, static_cast<int32_t>(boreholeId));
        w.st->execute();
        while (w.st->fetch()) {
            T v = value;
            if (!w.st->get(1, v))
                value = v;
        }
        w.tr->commit();
    } catch (const fb::Exception& e) {
        warnError(QStringLiteral("borehole %1 could not be read").arg(boreholeId), e);
    }
    return value;
}

QString DbSql::boreholeName(int boreholeId)
{
    return fromUtf8(boreholeColumn<std::string>(boreholeId, "NAME", std::string()));
}

float DbSql::boreholeFromDepth(int boreholeId)
{
    return boreholeColumn<float>(boreholeId, "FROM_DEPTH", 0.0f);
}

float DbSql::boreholeToDepth(int boreholeId)
{
    return boreholeColumn<float>(boreholeId, "TO_DEPTH", 0.0f);
}

void DbSql::loadBoreholeList(QTableWidget* table)
{
    if (!table)
        return;
    table->clearContents();
    if (!isDbConnected())
        return;
    if (table->columnCount() < 6)
        table->setColumnCount(6);
    try {
        Work w(db_.data());
        w.st->prepare("SELECT ID, NAME, DATE_TIME, FROM_DEPTH, TO_DEPTH, FINISHED FROM DB_BOREHOLE ORDER BY ID DESC");
        w.st->execute();
        int row = 0;
        while (w.st->fetch()) {
            int32_t id = 0, finished = 0;
            std::string name;
            fb::Timestamp ts;
            float from = 0, to = 0;
            w.st->get(1, id);
            w.st->get(2, name);
            bool noTime = w.st->get(3, ts);
            w.st->get(4, from);
            w.st->get(5, to);
            w.st->get(6, finished);
            table->setRowCount(row + 1);
            table->setItem(row, 0, new QTableWidgetItem(QString::number(id)));
            QString when;
            if (!noTime)
                when = QStringLiteral("%1/%2/%3 %4:%5:%6")
                           .arg(ts.date.month, 2, 10, QLatin1Char('0'))
                           .arg(ts.date.day, 2, 10, QLatin1Char('0'))
                           .arg(ts.date.year, 4, 10, QLatin1Char('0'))
                           .arg(ts.time.hours, 2, 10, QLatin1Char('0'))
                           .arg(ts.time.minutes, 2, 10, QLatin1Char('0'))
                           .arg(ts.time.seconds, 2, 10, QLatin1Char('0'));
            table->setItem(row, 1, new QTableWidgetItem(when));
            table->setItem(row, 2, new QTableWidgetItem(fromUtf8(name)));
            table->setItem(row, 3, new QTableWidgetItem(QString::asprintf("%g", static_cast<double>(from))));
            table->setItem(row, 4, new QTableWidgetItem(QString::asprintf("%g", static_cast<double>(to))));
            table->setItem(row, 5, new QTableWidgetItem(finished ? QStringLiteral("Yes") : QStringLiteral("No")));
            ++row;
        }
        w.tr->commit();
    } catch (const fb::Exception& e) {
        warnError(QStringLiteral("the list of boreholes could not be read"), e);
    }
}

bool DbSql::loadBoreholeDataFromDb(QSharedPointer<Borehole> borehole, int boreholeId, bool* readError,
                                   const Progress& progress)
{
    if (readError)
        *readError = false;
    if (borehole)
        borehole->clear();
    if (!isDbConnected() || !borehole)
        return false;
    // What could not be read is told by the caller when it asks for read
    // errors, else here.
    const auto readFailed = [readError, boreholeId](const char* prefix, const std::string& detail) {
        if (readError) {
            *readError = true;
            dblog::trace(prefix, detail.c_str());
        } else {
            dblog::warn(QStringLiteral("borehole %1 could not be read completely").arg(boreholeId), detail.c_str());
        }
    };
    try {
        Work w(db_.data());
        w.st->prepare("SELECT NAME, FROM_DEPTH, TO_DEPTH FROM DB_BOREHOLE WHERE ID = ?");
        w.st->set(1, static_cast<int32_t>(boreholeId));
        w.st->execute();
        bool found = false;
        while (w.st->fetch()) {
            std::string name;
            float from = 0, to = 0;
            w.st->get(1, name);
            w.st->get(2, from);
            w.st->get(3, to);
            borehole->setName(fromUtf8(name));
            borehole->setDepthFrom(from);
            borehole->setDepthTo(to);
            found = true;
        }
        if (found) {
            const int total = progress ? countPoints(w.st, boreholeId) : 0;
            int done = 0;
            fb::Statement points; // prepared once for all cores
            // Of cores with the same start the longer comes first, so that a
            // part measured again finds the core it lies in already placed.
            w.st->prepare("SELECT ID, START_DEPTH, STOP_DEPTH, INCREMENT, NUM_SEGMENTS FROM DB_BOREHOLE_CORE "
                          "WHERE BOREHOLE_ID = ? ORDER BY START_DEPTH, STOP_DEPTH DESC");
            w.st->set(1, static_cast<int32_t>(boreholeId));
            w.st->execute();
            while (w.st->fetch()) {
                int32_t coreId = 0, segments = 0;
                float from = 0, to = 0, increment = 0;
                w.st->get(1, coreId);
                w.st->get(2, from);
                w.st->get(3, to);
                w.st->get(4, increment);
                w.st->get(5, segments);
                BoreholeCore core;
                core.clear();
                core.setDepthFrom(from);
                core.setDepthTo(to);
                core.setIncrement(increment);
                core.setNumSegments(segments);
                int conflict = -1;
                if (!borehole->addCore(core, &conflict)) {
                    // Its points must not end up on another core.
                    readFailed("LoadBorholeDataFromDB:", "core " + std::to_string(coreId) + " overlaps core at index " +
                                                             std::to_string(conflict) + " and is left out");
                    continue;
                }
                try {
                    if (!points)
                        points = w.prepared(kCorePointsSql);
                    readCorePoints(points, w.tr, coreId, borehole->getLastBoreCore());
                } catch (const fb::Exception& e) {
                    readFailed("loadBoreholeCoreMeas:", e.what());
                }
                done += static_cast<int>(borehole->getLastBoreCore()->meas.size());
                if (progress && !progress(done, total)) {
                    borehole->clear();
                    return false;
                }
            }
        }
        w.tr->commit();
        return found;
    } catch (const fb::Exception& e) {
        readFailed("LoadBorholeDataFromDB:", e.what());
        borehole->clear();
        return false;
    }
}

bool DbSql::loadBoreholeCoreMeas(QSharedPointer<Borehole> borehole, int coreId, float /*coreFrom*/)
{
    if (!isDbConnected() || !borehole)
        return false;
    try {
        Work w(db_.data());
        readCorePoints(w.prepared(kCorePointsSql), w.tr, coreId, borehole->getLastBoreCore());
        w.tr->commit();
        return true;
    } catch (const fb::Exception& e) {
        warnError(QStringLiteral("the points of core %1 could not be read").arg(coreId), e);
        return false;
    }
}

// ----------------------------------------------------------------- spectra

int DbSql::insertSpectrum(QSharedPointer<Spectrum> spectrum)
{
    if (!isDbConnected() || !spectrum)
        return -1;
    try {
        Work w(db_.data());
        const int id = insertSpectrumRow(w, *spectrum);
        w.tr->commit();
        return id;
    } catch (const fb::Exception& e) {
        traceError("qqq:", e);
        return -1;
    }
}

QSharedPointer<Spectrum> DbSql::spectrum(int id, bool* ok)
{
    if (ok)
        *ok = false;
    if (!isDbConnected())
        return emptySpectrum();
    try {
        QSharedPointer<Spectrum> s = emptySpectrum();
        Work w(db_.data());
        readSpectrum(w.prepared(kSpectrumSql), w.tr, id, *s);
        if (ok)
            *ok = true;
        return s;
    } catch (const ValueOutOfRange& e) {
        const QString failure = QStringLiteral("stored spectrum %1 could not be read").arg(id);
        const QByteArray why = (e.what + QStringLiteral(" is out of range")).toUtf8();
        if (ok)
            dblog::trace("spectrum():", why.constData());   // the caller tells
        else
            dblog::warn(failure, why.constData());
        return emptySpectrum();
    } catch (const fb::Exception& e) {
        if (ok)
            traceError("spectrum():", e);   // the caller tells
        else
            warnError(QStringLiteral("stored spectrum %1 could not be read").arg(id), e);
        return emptySpectrum();   // nothing of a half-read row
    }
}

int DbSql::checkSpectrumZero()
{
    try {
        Work w(db_.data());
        ensureSpectrumZero(w);
        w.tr->commit();
        return 1;
    } catch (const fb::Exception& e) {
        traceError("Insert Zero Spect:", e);
        return -1;
    }
}

bool DbSql::saveSpectrum(const QString& fileName, QSharedPointer<Spectrum> spectrum)
{
    if (!spectrum)
        return false;
    QByteArray text;
    text.reserve(8 * 1030);
    text += QByteArray::number(spectrum->liveTime()) + '\n';
    text += QByteArray::number(spectrum->clockTime()) + '\n';
    const QList<int>& counts = spectrum->data();
    for (int i = 0; i < kStoredChannels; ++i)
        text += QByteArray::number(i < counts.size() ? counts.at(i) : 0) + '\n';
    text += QByteArray::number(static_cast<double>(spectrum->fwhmCs137()), 'f', 2) + " 0 3 0\n";
    return ResultFiles::writeFile(fileName, text);
}

// ------------------------------------------------------------------ export

QString DbSql::safePathComponent(const QString& text)
{
    QString s = text;
    for (QChar& c : s) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20)
            c = QLatin1Char('_');
    }
    if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String(".."))
        s = QString(std::max<qsizetype>(s.size(), 1), QLatin1Char('_'));
    return s;
}

QString DbSql::exportFolder(const QString& dataDir, const QString& boreholeName)
{
    const QString base = dataDir.isEmpty() ? QDir::currentPath() : dataDir;
    return base + QLatin1Char('/') + safePathComponent(boreholeName) + QStringLiteral("/export");
}

namespace {

using ResultFiles::Entry;
using ResultFiles::entryAt;

// An export is built in a folder beside its own and takes that folder's
// place only once complete, in one exchange of the two names where the
// filesystem can; the earlier export is then emptied into the new one. A
// kill leaves at most these two beside the export's folder, and the next
// export settles them. None of the three is ever followed as a link.
QString buildingFolder(const QString& dir)
{
    return dir + QStringLiteral(".incomplete");
}

QString replacedFolder(const QString& dir)
{
    return dir + QStringLiteral(".replaced");
}

bool inTheWay(DbSql::ExportReport& r, const QString& path)
{
    r.inTheWay = path;
    if (entryAt(path) == Entry::Link)
        r.linkTarget = QFileInfo(path).symLinkTarget();
    return false;
}

// A file an export writes; a link under such a name goes as a link.
bool isExportFile(const QString& path)
{
    const Entry entry = entryAt(path);
    return (entry == Entry::File || entry == Entry::Link)
           && (path.endsWith(QLatin1String(".spc")) || path.endsWith(QLatin1String("_res.csv")));
}

// Empties a folder left beside the export's own (an earlier export, or one
// being built): its export files go, anything else found in it moves on
// into the export's folder; the folder goes once empty. False when
// something stays behind.
bool retire(const QString& aside, const QString& dir)
{
    if (entryAt(aside) != Entry::Folder)
        return false;
    bool ok = true;
    const QStringList names = QDir(aside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QString path = aside + QLatin1Char('/') + name;
        if (isExportFile(path)) {
            ok = QFile::remove(path) && ok;
        } else {
            if (entryAt(dir) == Entry::Missing)
                QDir().mkdir(dir);
            ok = ResultFiles::moveName(path, dir + QLatin1Char('/') + name) && ok;
        }
    }
    return QDir().rmdir(aside) && ok;
}

// What a kill during an earlier export left: an earlier export moved aside
// and not replaced comes back, the folders beside the export's own are
// emptied into it. False when the new export cannot go ahead; the report
// then names what is in the way (a link or a file at one of those names is
// left as it is).
bool settleEarlierExport(const QString& dir, DbSql::ExportReport& r)
{
    for (const QString& aside : {replacedFolder(dir), buildingFolder(dir)}) {
        const Entry entry = entryAt(aside);
        if (entry == Entry::Missing)
            continue;
        if (entry == Entry::Unreadable)
            return false;
        if (entry != Entry::Folder)
            return inTheWay(r, aside);
        const bool restore = aside == replacedFolder(dir) && entryAt(dir) == Entry::Missing;
        if (!(restore ? ResultFiles::moveName(aside, dir) : retire(aside, dir)))
            return inTheWay(r, aside);
    }
    return true;
}

// Puts the complete export built beside `dir` in its place.
bool swapInExport(const QString& dir)
{
    const QString building = buildingFolder(dir);
    if (entryAt(dir) == Entry::Missing)
        return ResultFiles::moveName(building, dir);
    QString earlier = building;   // where the earlier export is once swapped
    bool unsupported = false;
    if (!ResultFiles::exchangeNames(building, dir, &unsupported)) {
        if (!unsupported)
            return false;
        // Two renames, the earlier export moved aside between them.
        earlier = replacedFolder(dir);
        if (!ResultFiles::moveName(dir, earlier))
            return false;
        if (!ResultFiles::moveName(building, dir)) {
            ResultFiles::moveName(earlier, dir);
            return false;
        }
    }
    // Left behind, it is emptied by the next export.
    if (!retire(earlier, dir))
        qCDebug(lcDatabase).noquote() << "ExportBoreholeId:" << "the earlier export in" << earlier << "could not be removed";
    return true;
}

} // namespace

bool DbSql::exportBoreholeId(int boreholeId, ExportReport* report, const Progress& progress)
{
    ExportReport local;
    ExportReport& r = report ? *report : local;
    r = ExportReport();
    r.boreholeId = boreholeId;
    if (!isDbConnected()) {
        r.outcome = ExportReport::NotConnected;
        return false;
    }
    const QString dataDir = QSettings().value(QStringLiteral("DataDir")).toString();
    if (!dataDir.isEmpty() && !QFileInfo(dataDir).isDir()) {
        qCDebug(lcDatabase).noquote() << "ExportBoreholeId:" << "the data folder" << dataDir << "does not exist";
        r.outcome = ExportReport::NoDataFolder;
        r.folder = dataDir;
        return false;
    }
    QString dir;             // the export's folder, once the borehole's name is read
    bool started = false;    // the new export's folder is being built
    QString point;           // the point being exported, as the operator finds it
    // An export that does not complete leaves nothing of itself; an earlier
    // export stays as it was.
    const auto abandon = [&](ExportReport::Outcome outcome) {
        if (started && entryAt(buildingFolder(dir)) == Entry::Folder)
            QDir(buildingFolder(dir)).removeRecursively();
        r.outcome = outcome;
        r.filesWritten = 0;
        r.earlierKept = !dir.isEmpty() && entryAt(dir) == Entry::Folder;
        return false;
    };
    try {
        Work w(db_.data());
        w.st->prepare("SELECT NAME FROM DB_BOREHOLE WHERE ID = ?");
        w.st->set(1, static_cast<int32_t>(boreholeId));
        w.st->execute();
        QString name;
        while (w.st->fetch()) {
            std::string s;
            if (!w.st->get(1, s))
                name = fromUtf8(s);
        }
        r.borehole = name;
        dir = exportFolder(dataDir, name);
        r.folder = dir;
        const QString building = buildingFolder(dir);

        // A point without a serial (NULL, written by another program) is
        // exported as one with the empty serial, in the same files.
        w.st->prepare("SELECT DISTINCT COALESCE(M.SEG_SERIAL, '') FROM DB_BOREHOLE_CORE_MEAS M "
                      "LEFT JOIN DB_BOREHOLE_CORE C ON M.CORE_ID = C.ID WHERE C.BOREHOLE_ID = ?");
        w.st->set(1, static_cast<int32_t>(boreholeId));
        w.st->execute();
        QList<QString> serials;
        while (w.st->fetch()) {
            std::string s;
            if (!w.st->get(1, s))
                serials.append(fromUtf8(s));
        }

        const int total = progress ? countPoints(w.st, boreholeId) : 0;
        int done = 0;

        // All spectra are read in the export's own transaction.
        const fb::Statement spectra = w.prepared(kSpectrumSql);
        auto storedSpectrum = [&spectra, &w](int id) {
            QSharedPointer<Spectrum> s = emptySpectrum();
            readSpectrum(spectra, w.tr, id, *s);
            return s;
        };

        const QByteArray head = ResultFiles::resultsHead(name);
        QSet<QString> resultFiles; // results files written by this export
        QSet<QString> usedBases;   // spectrum base names used by this export
        for (const QString& serial : serials) {
            const QString safeSerial = safePathComponent(serial);
            w.st->prepare("SELECT M.ID, M.CORE_ID, M.DEPTH, M.ACTIVITY_1, M.ACTIVITY_2, M.ACTIVITY_3, M.ACTIVITY_4, "
                          "M.ACTIVITY_1_SD, M.ACTIVITY_2_SD, M.ACTIVITY_3_SD, M.ACTIVITY_4_SD, "
                          "M.BELOW_DET_LIMIT_1, M.BELOW_DET_LIMIT_2, M.BELOW_DET_LIMIT_3, "
                          "M.DET_LIMIT_1, M.DET_LIMIT_2, M.DET_LIMIT_3, M.SPECT1_ID, M.SPECT2_ID, M.SPECT3_ID, "
                          "M.SEG_NUM, M.FLAGS, C.START_DEPTH FROM DB_BOREHOLE_CORE_MEAS M "
                          "LEFT JOIN DB_BOREHOLE_CORE C ON M.CORE_ID = C.ID "
                          "LEFT JOIN DB_BOREHOLE B ON C.BOREHOLE_ID = B.ID "
                          "WHERE B.ID = ? AND COALESCE(M.SEG_SERIAL, '') = ? ORDER BY M.DEPTH, C.START_DEPTH, M.ID");
            w.st->set(1, static_cast<int32_t>(boreholeId));
            w.st->set(2, utf8(serial));
            w.st->execute();
            while (w.st->fetch()) {
                float depth = 0, coreFrom = 0, act[4] = {0, 0, 0, 0}, sd[4] = {0, 0, 0, 0}, limit[3] = {0, 0, 0};
                int32_t below[3] = {0, 0, 0}, spect[3] = {0, 0, 0}, seg = 0;
                w.st->get(3, depth);
                for (int i = 0; i < 4; ++i)
                    w.st->get(4 + i, act[i]);
                for (int i = 0; i < 4; ++i)
                    w.st->get(8 + i, sd[i]);
                for (int i = 0; i < 3; ++i)
                    w.st->get(12 + i, below[i]);
                for (int i = 0; i < 3; ++i)
                    w.st->get(15 + i, limit[i]);
                for (int i = 0; i < 3; ++i)
                    w.st->get(18 + i, spect[i]);
                w.st->get(21, seg);
                w.st->get(23, coreFrom);
                point = QStringLiteral("the point at %1 m of the core from %2 m")
                            .arg(static_cast<double>(depth))
                            .arg(static_cast<double>(coreFrom));

                const QString prefix = QString::number(seg) + QLatin1Char('_') + safeSerial;
                QString base = prefix + QLatin1Char('_') + ResultFiles::positionText(depth);
                // Points of different cores at the same position keep files of their own.
                if (usedBases.contains(base)) {
                    int n = 2;
                    while (usedBases.contains(base + QLatin1Char('_') + QString::number(n)))
                        ++n;
                    base += QLatin1Char('_') + QString::number(n);
                }
                usedBases.insert(base);
                const QString resultsName = building + QLatin1Char('/') + prefix + QStringLiteral("_res.csv");

                QSharedPointer<Spectrum> a = storedSpectrum(spect[0]);
                QSharedPointer<Spectrum> b = storedSpectrum(spect[1]);
                QSharedPointer<Spectrum> c = storedSpectrum(spect[2]);
                QSharedPointer<Spectrum> sum(new Spectrum());
                sum->setLiveTime(timeSum(a->liveTime(), b->liveTime(), c->liveTime(), "live time"));
                sum->setClockTime(timeSum(a->clockTime(), b->clockTime(), c->clockTime(), "clock time"));
                sum->setFwhmCs137((a->fwhmCs137() + b->fwhmCs137() + c->fwhmCs137()) / 3);
                QList<int> counts(kBlobSlots, 0);
                for (int i = 0; i < kBlobSlots; ++i) {
                    qint64 v = 0;
                    for (const auto& s : {a, b, c})
                        v += i < s->data().size() ? s->data().at(i) : 0;
                    counts[i] = static_cast<int>(static_cast<quint32>(v));
                }
                sum->setData(counts);

                // The point's files are written with the connection free for
                // other threads; this transaction and its cursor stay open.
                const Unlocked unlocked(w.lock);
                if (progress && !progress(done++, total))
                    return abandon(ExportReport::Cancelled);
                if (!started) {
                    // The export's folder is its own: a link or a file
                    // there is left as it is.
                    const Entry at = entryAt(dir);
                    if (at == Entry::Unreadable)
                        return abandon(ExportReport::Incomplete);
                    if (at != Entry::Missing && at != Entry::Folder) {
                        inTheWay(r, dir);
                        return abandon(ExportReport::InTheWay);
                    }
                    if (!settleEarlierExport(dir, r))
                        return abandon(r.inTheWay.isEmpty() ? ExportReport::Incomplete : ExportReport::InTheWay);
                    started = true;
                    if (!QDir().mkpath(QFileInfo(dir).path()) || !QDir().mkdir(building))
                        return abandon(ExportReport::Incomplete);
                }
                for (const auto& [suffix, s] : {std::pair {"_A.spc", a}, {"_B.spc", b}, {"_C.spc", c}, {"_S.spc", sum}}) {
                    if (!saveSpectrum(building + QLatin1Char('/') + base + QLatin1String(suffix), s))
                        return abandon(ExportReport::Incomplete);
                    ++r.filesWritten;
                }
                if (!resultFiles.contains(resultsName)) {
                    resultFiles.insert(resultsName);
                    ++r.filesWritten;
                }
                for (int i = 0; i < 3; ++i)
                    if (below[i])
                        act[i] = limit[i];
                QList<double> values {depth, act[0], sd[0], act[1], sd[1], act[2], sd[2], act[3], sd[3]};
                if (!ResultFiles::appendRows(resultsName, head, pointLine(values).toUtf8() + '\n'))
                    return abandon(ExportReport::Incomplete);
            }
        }
    } catch (const ValueOutOfRange& e) {
        r.outOfRange = e.what + QStringLiteral(", of ") + point;
        return abandon(ExportReport::OutOfRange);
    } catch (const fb::Exception& e) {
        traceError("ExportBoreholeId:", e);
        return abandon(ExportReport::ReadFailed);
    }
    if (!started) {
        r.outcome = ExportReport::NothingToExport;
        return true;
    }
    if (!swapInExport(dir))
        return abandon(ExportReport::Incomplete);
    return true;
}
