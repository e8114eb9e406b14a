// Stores measured points with three spectra each into a core of a database
// file, endlessly, and reports each stored point's id on its own output line
// before it stores the next. A test kills it at a moment of its choosing.
#include <QCoreApplication>
#include <QSharedPointer>

#include <cstdio>
#include <cstdlib>

#include "database/dbsql.h"
#include "protocols/spectrum.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: db_point_writer FILE CORE_ID\n");
        return 2;
    }
    QSharedPointer<Database> db(new Database);
    db->setDatabaseName(QString::fromLocal8Bit(argv[1]));
    db->setUserName(QStringLiteral("SYSDBA"));
    if (db->connectDatabase() != 0) {
        std::printf("failed\n");
        return 1;
    }
    DbSql sql;
    sql.setDB(db);
    const int coreId = std::atoi(argv[2]);
    for (int n = 0;; ++n) {
        std::array<QSharedPointer<Spectrum>, 3> spectra;
        for (int d = 0; d < 3; ++d) {
            QList<int> counts;
            for (int i = 0; i < 1024; ++i)
                counts.append((i * 7 + n * 3 + d) % 900);
            spectra[d].reset(new Spectrum());
            spectra[d]->setData(counts);
            spectra[d]->setLiveTime(1000000);
            spectra[d]->setClockTime(1100000);
        }
        BoreholeCoreMeas point;
        point.setMeasPos(0.05f * static_cast<float>(n % 20));
        const int id = sql.insertMeasuredPoint(coreId, &point, spectra, 1, QStringLiteral("0117"));
        if (id <= 0) {
            std::printf("failed\n");
            return 1;
        }
        std::printf("%d\n", id);
        std::fflush(stdout);
    }
}
