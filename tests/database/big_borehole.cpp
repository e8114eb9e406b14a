/*
 * Stores one synthetic borehole in a Firebird database, sized by the given shape, and returns its
 * id. The borehole and the spectra go in first, then the cores with their measured points, so a
 * row is there before others refer to it by id. Everything runs in one transaction, committed at
 * the end. Values come from the loop counters, so the same shape gives the same data apart from
 * ids and times.
 */
#include "tests/database/big_borehole.h"

#include <QByteArray>
#include <QtEndian>

#include <cmath>
#include <stdexcept>
#include <string>

#include "database/fbclient.h"

namespace dbtest {

namespace {

// Steps the generator by one and returns the new value; RDB$DATABASE has a single row, so one
// comes back. This prepares st anew, so callers must prepare their INSERT after the call, not
// before. A true result from get() is treated as no value.
int32_t nextId(const fb::Statement& st, const char* generator)
{
    st->prepare(std::string("SELECT GEN_ID(") + generator + ", 1) FROM RDB$DATABASE");
    st->execute();
    int32_t id = 0;
    if (!st->fetch() || st->get(1, id))
        throw std::runtime_error("generator gave no value");
    return id;
}

} // namespace

int storeBigBorehole(const QSharedPointer<Database>& db, const BigBoreholeShape& shape)
{
    const fb::Database handle = db->database();
    fb::Transaction tr = fb::transactionFactory(handle);
    fb::Statement st = fb::statementFactory(handle, tr);
    tr->start();

    const int32_t boreholeId = nextId(st, "BOREHOLE_ID");
    st->prepare("INSERT INTO DB_BOREHOLE (ID, DATE_TIME, DATE_TIME_LAST_UPDATED, NAME, USERNAME, FROM_DEPTH, "
                "TO_DEPTH, FINISHED, FLAGS, DEPTH_UNIT) VALUES (?,?,?,?,?,?,?,0,0,0)");
    st->set(1, boreholeId);
    st->set(2, fb::Timestamp::now());
    st->set(3, fb::Timestamp::now());
    st->set(4, std::string("big"));
    st->set(5, std::string("SYSDBA"));
    st->set(6, 0.0f);
    st->set(7, static_cast<float>(shape.cores));
    st->execute();

    std::vector<int32_t> spectra;
    for (int s = 0; s < shape.spectra; ++s) {
        // Room for 1500 four-byte counts, 6000 bytes, of which the first 1024 are filled and the
        // rest stay zero; NCHANNELS is stored as 1024. For s = 1, channel 100 holds (1300 + 7) %
        // 1000 = 307, at byte 400.
        QByteArray counts(1500 * 4, '\0');
        for (int i = 0; i < 1024; ++i)
            qToLittleEndian<qint32>((i * 13 + s * 7) % 1000, counts.data() + 4 * i);
        fb::Blob blob = fb::blobFactory(handle, tr);
        blob->create();
        blob->write(counts.constData(), static_cast<size_t>(counts.size()));
        blob->close();
        const int32_t id = nextId(st, "SPECT_ID");
        st->prepare("INSERT INTO DB_SPECT (ID, LIVE_TIME, CLOCK_TIME, NCHANNELS, FWHM_CS137, SPECTRUM) "
                    "VALUES (?,?,?,1024,?,?)");
        st->set(1, id);
        st->set(2, 60e6 + s);
        st->set(3, 61e6 + s);
        st->set(4, 7.0f + 0.1f * static_cast<float>(s));
        st->set(5, blob);
        st->execute();
        spectra.push_back(id);
    }

    fb::Statement point = fb::statementFactory(handle, tr);
    // Prepared once and run for each point. The server draws the ID inside the statement, which
    // leaves 21 parameters for 22 columns.
    point->prepare("INSERT INTO DB_BOREHOLE_CORE_MEAS (ID, CORE_ID, DEPTH, ACTIVITY_1, ACTIVITY_2, ACTIVITY_3, "
                   "ACTIVITY_4, ACTIVITY_1_SD, ACTIVITY_2_SD, ACTIVITY_3_SD, ACTIVITY_4_SD, BELOW_DET_LIMIT_1, "
                   "BELOW_DET_LIMIT_2, BELOW_DET_LIMIT_3, DET_LIMIT_1, DET_LIMIT_2, DET_LIMIT_3, SPECT1_ID, "
                   "SPECT2_ID, SPECT3_ID, SEG_NUM, SEG_SERIAL) "
                   "VALUES (GEN_ID(BOREHOLE_CORE_MEAS_ID, 1),?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // Counts points across all cores and is not reset, so the patterns below run on from one core
    // to the next.
    int n = 0;
    for (int c = 0; c < shape.cores; ++c) {
        const int32_t coreId = nextId(st, "BOREHOLE_CORE_ID");
        st->prepare("INSERT INTO DB_BOREHOLE_CORE (ID, BOREHOLE_ID, START_DEPTH, STOP_DEPTH, INCREMENT, "
                    "ORIENTATION, NUM_SEGMENTS, FLAGS) VALUES (?,?,?,?,0.05,0,?,0)");
        st->set(1, coreId);
        st->set(2, boreholeId);
        // Cores are one unit long and touch end to end, so the last stops at the borehole's
        // TO_DEPTH. At 0.05 a step, 20 positions reach 0.95 within a core.
        st->set(3, static_cast<float>(c));
        st->set(4, static_cast<float>(c + 1));
        st->set(5, static_cast<int32_t>(shape.segments));
        st->execute();
        for (int p = 0; p < shape.positions; ++p) {
            for (int seg = 1; seg <= shape.segments; ++seg, ++n) {
                // Parameters count from 1, and the order of the set() calls must match the column
                // list above.
                int pos = 1;
                point->set(pos++, coreId);
                // Depth within the core; the curves below use the depth in the borehole. For c = 2
                // and p = 3 these are 0.15 and 2.15.
                point->set(pos++, 0.05f * static_cast<float>(p));
                // Smooth logs along the depth, each segment a little off the others.
                const double depth = c + 0.05 * p;
                // The sine factor stays between 0.5 and 2.5, so activities are positive. The first
                // point, with n = 0 and seg = 1, gets 10 * 1.5 + 0.3 = 15.3 for i = 0.
                for (int i = 0; i < 4; ++i)
                    point->set(pos++, static_cast<float>((10 + 10 * i) * (1.5 + std::sin(depth * (0.3 + 0.2 * i)))
                                                         + 0.3 * seg + (n % 7) * 0.1));
                for (int i = 0; i < 4; ++i)
                    point->set(pos++, 0.5f + static_cast<float>(i));
                // Sets each flag on one point in eleven, staggered: n = 0 sets the first, n = 10
                // the second, n = 9 the third.
                for (int i = 0; i < 3; ++i)
                    point->set(pos++, static_cast<int32_t>((n + i) % 11 == 0));
                for (int i = 0; i < 3; ++i)
                    point->set(pos++, 0.1f * static_cast<float>(i + 1));
                // Spectra are shared in turn: with two of them, n = 1 uses indices 1, 0, 1.
                // Storing points needs at least one spectrum, as the count is the divisor.
                for (int i = 0; i < 3; ++i)
                    point->set(pos++, spectra[static_cast<size_t>(n + i) % spectra.size()]);
                point->set(pos++, static_cast<int32_t>(seg));
                // Segment 1 gives "0111", segment 10 "0120".
                point->set(pos++, "0" + std::to_string(110 + seg));
                point->execute();
            }
        }
    }
    tr->commit();
    return boreholeId;
}

} // namespace dbtest
