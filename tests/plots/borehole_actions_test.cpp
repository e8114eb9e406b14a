// Borehole list dialog and borehole actions against the embedded database;
// PDF depth logs of one measured block; screenshots of the displays.
#include <gtest/gtest.h>

#include <qcustomplot.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTimer>

#include "analysis/result_files.h"
#include "app/stylesheets.h"
#include "database/dbsql.h"
#include "measurement/borehole_actions.h"
#include "measurement/boreholelistdialog.h"
#include "measurement/boreholelogs.h"
#include "measurement/coreplot.h"
#include "measurement/measurementwidget.h"
#include "measurement/progress_task.h"
#include "protocols/spectrum.h"
#include "tests/common/modal_helper.h"
#include "tests/common/qt_messages.h"
#include "tests/database/big_borehole.h"
#include "tests/database/db_test_util.h"
#include "tests/plots/plot_test_util.h"

#include <atomic>
#include <thread>

namespace {

// Builds one measured point. The position counts from the top of its core, not from the surface:
// 0.35 in a core starting at 12 m lies at 12.35 m.
BoreholeCoreMeas point(float pos, float k, float u, float th, float api, int spectrum = 0)
{
    BoreholeCoreMeas m;
    m.setMeasPos(pos);
    float act[4] = {k, u, th, api};
    // Each standard deviation is a tenth of its value, so it grows with the curve.
    float sd[4] = {k / 10, u / 10, th / 10, api / 10};
    float lim[3] = {0.1f, 0.2f, 0.3f};
    int below[3] = {0, 0, 0};
    m.setActivity(act);
    m.setActivitySD(sd);
    m.setDetLimit(lim);
    m.setBelowDet(below);
    // Of the three spectrum ids only the first is filled. 0 means that the point has no spectrum.
    int ids[3] = {spectrum, 0, 0};
    m.setSpectIdx(ids);
    return m;
}

// A core with points every 5 cm and smooth, distinct curves.
BoreholeCore makeCore(float from, float to, int points, float phase)
{
    // The number of points and the end depth are independent: a core from 12 to 13.5 m with 8
    // points is measured down to 12.35 m. With 0 points the core is empty and a test can add its
    // own.
    BoreholeCore core;
    core.setDepthFrom(from);
    core.setDepthTo(to);
    core.setIncrement(0.05f);
    core.setNumSegments(1);
    for (int i = 0; i < points; ++i) {
        const float x = i * 0.05f;
        // The constants keep all curves above zero and mostly apart: K runs between 1 and 4, U
        // between 3 and 9, Th between 12 and 24, API between 35 and 85. The phase makes cores
        // differ from each other.
        core.addMeas(point(x, 2.5f + 1.5f * std::sin(3 * x + phase), 6 + 3 * std::cos(2 * x + phase),
                           18 + 6 * std::sin(x + phase), 60 + 25 * std::sin(1.5f * x + phase)));
    }
    return core;
}

// The measurement page's state and displays, as the page wires them.
struct PageMock {
    PageMock()
    {
        // The database and the borehole are shared with the page.
        page.db = sql;
        page.borehole = borehole;
        // From here on the page gets plain pointers into this object, and the callbacks capture
        // it, so a mock must stay where it was built and outlive its use by the actions.
        page.boreholeId = &id;
        page.measuring = &measuring;
        page.distanceMoved = &moved;
        page.coreGraph = &core;
        page.boreholeGraph = &logs;
        page.setState = [this] { ++states; };
        page.setupTableResults = [this] { ++tableSetups; };
        // Notes the depth asked for, then each point found near it, and shows that point's core.
        // Where two cores touch, one depth can give several points.
        page.boreholeGraphSelectedDepth = [this](double d) {
            picked.append(d);
            for (const BoreholeActions::PickedPoint& p : BoreholeActions::pickPoints(*borehole, d)) {
                shown.append(p.depth);
                BoreholeActions::showCore(&core, *borehole, p.coreIndex);
            }
        };
        core.resize(500, 250);
        logs.resize(800, 400);
    }
    QSharedPointer<DbSql> sql{new DbSql};
    QSharedPointer<Borehole> borehole{new Borehole};
    // 0 means that no borehole is open.
    int id = 0;
    // Starts true so that a load that ends the measuring state can be seen.
    bool measuring = true;
    double moved = 0.0;
    int states = 0;
    int tableSetups = 0;
    // The depths the actions asked for, whether or not a point was found there. The list below
    // holds the depths of the points found.
    QList<double> picked;
    QList<double> shown;
    CoreGraph core;
    BoreholeGraph logs;
    BoreholePage page;
};

// Joins the embedded test database with the mocked page. The tests write a data folder, a theme
// and similar settings, so the constructor clears the settings before each one.
struct PlotBoreholes : ::testing::Test, dbtest::Fixture {
    PlotBoreholes()
    {
        QSettings().clear();
        m.sql->setDB(db);
    }
    // Stores a borehole with its cores, giving each point a spectrum of its own, and returns the
    // new id. The page is not touched, so a test still has to load it. Ids grow with each call,
    // which the order of the list relies on.
    int store(const QString& name, float from, float to, const QList<BoreholeCore>& cores)
    {
        const int id = m.sql->insertBorehole(name, from, to, 0);
        for (const BoreholeCore& c : cores) {
            const int coreId = m.sql->insertBoreholeCore(id, c.getDepthFrom(), c.getDepthTo(), c.getIncrement(), 1);
            for (const BoreholeCoreMeas& p : c.meas) {
                QSharedPointer<Spectrum> s(new Spectrum());
                s->setData(QList<int>(1500, 3));
                // Times are in microseconds: 60 s of live time and 61 s on the clock. With one
                // minute of live time, the counts equal the counts per minute.
                s->setLiveTime(60000000);
                s->setClockTime(61000000);
                const int sid = m.sql->insertSpectrum(s);
                // The new spectrum goes into the first of the point's three spectrum ids, and the
                // other two stay 0.
                m.sql->insertBoreholeCoreMeas(coreId, &p, sid, 0, 0, 1, QStringLiteral("SEG0001"));
            }
        }
        return id;
    }
    // Exports the borehole into the test's folder: the one box's text.
    QString exportMessage(int boreholeId)
    {
        QSettings().setValue("DataDir", QString::fromStdString(dir.file("")));
        vvtest::ModalDriver driver;
        // The progress window comes and goes with the speed of the export, so it is ignored
        // instead of being queued as a step. The message box must come exactly once.
        driver.ignoring("QProgressDialog").thenMessageBox(QMessageBox::Ok);
        BoreholeActions::exportBorehole(m.page, boreholeId);
        EXPECT_EQ(driver.pending(), 0);
        EXPECT_EQ(driver.messages().size(), 1);
        // Gives an empty text when there was no box, so the caller's comparison fails with a
        // readable message.
        return driver.messages().value(0);
    }
    // Runs the list from the page; `answer` works the dialog.
    void runList(std::function<void(LoadDialog*)> answer)
    {
        // A fresh driver for each call, so the pending count below covers this dialog alone.
        vvtest::ModalDriver driver;
        driver.then([answer](QWidget* w) {
            auto* dialog = qobject_cast<LoadDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            // Delays the answer until the dialog's event loop runs, after the driver's step has
            // returned. The dialog is the timer's context, so the call is dropped if it has
            // already gone. The answer is copied into the lambda because the timer outlives the
            // step.
            QTimer::singleShot(0, dialog, [dialog, answer] { answer(dialog); });
        });
        BoreholeActions::loadBorehole(m.page);
        EXPECT_EQ(driver.pending(), 0);
    }
    static void click(LoadDialog* d, const char* button) { d->findChild<QPushButton*>(button)->click(); }
    static QTableWidget* table(LoadDialog* d) { return d->findChild<QTableWidget*>("table"); }
    PageMock m;
};

TEST_F(PlotBoreholes, ListNewestFirstLoadShowsTheLastPoint)
{
    const int alpha = store("Alpha", 10, 20, {makeCore(12.0f, 13.5f, 8, 0)});
    // Beta is stored after Alpha and so has the higher id, which makes it the newest row. Its only
    // point at depth 0 checks that 0 is treated as a real depth.
    const int beta = store("Beta", 0, 10, {makeCore(0.0f, 1.0f, 1, 1)}); // one point at 0 m
    ASSERT_GT(beta, alpha);

    // Ok at once loads the preselected newest borehole.
    QStringList ids;
    runList([&](LoadDialog* d) {
        for (int r = 0; r < table(d)->rowCount(); ++r)
            ids << table(d)->item(r, 0)->text();
        EXPECT_EQ(table(d)->currentRow(), 0);
        click(d, "btnOk");
    });
    // Highest id first, so row 0 is Beta and row 1 is Alpha.
    EXPECT_EQ(ids, (QStringList{QString::number(beta), QString::number(alpha)}));
    EXPECT_EQ(m.id, beta);
    // A loaded borehole is shown, not measured, so the page's flag must have been cleared.
    EXPECT_FALSE(m.measuring);
    EXPECT_EQ(m.borehole->getName(), "Beta");
    ASSERT_EQ(m.picked.size(), 1);
    EXPECT_DOUBLE_EQ(m.picked[0], 0.0);
    EXPECT_EQ(m.shown, (QList<double>{0.0})); // the point at 0 m is shown

    // The second row: its last point lies 0.35 m into the core at 12.00 m.
    m.picked.clear();
    // Both lists collect over all loads, so they are emptied before the second one. The table
    // setup count is not, which is why it reaches 2.
    m.shown.clear();
    runList([&](LoadDialog* d) {
        table(d)->setCurrentCell(1, 0);
        EXPECT_EQ(d->getBoreholeId(), alpha);
        click(d, "btnOk");
    });
    EXPECT_EQ(m.id, alpha);
    // The eighth point lies 7 x 0.05 = 0.35 m into the core. The distance moved is relative to the
    // core, while the picked depth below is 12 + 0.35. That one has a wider tolerance, because
    // neighbouring floats near 12 are about 0.000001 apart.
    EXPECT_NEAR(m.moved, 0.35, 1e-6);
    ASSERT_EQ(m.picked.size(), 1);
    EXPECT_NEAR(m.picked[0], 12.35, 1e-5);
    ASSERT_EQ(m.shown.size(), 1);
    EXPECT_NEAR(m.shown[0], 12.35, 1e-5);
    EXPECT_EQ(m.tableSetups, 2);
    // The core plot spans the whole core, 12 to 13.5 m, although its points end at 12.35 m. The
    // logs span the whole borehole, 10 to 20 m.
    EXPECT_DOUBLE_EQ(m.core.graph()->xAxis->range().lower, 12.0);
    EXPECT_DOUBLE_EQ(m.core.graph()->xAxis->range().upper, 13.5);
    EXPECT_EQ(m.core.graph()->graph(0)->dataCount(), 8);
    EXPECT_DOUBLE_EQ(m.logs.depthMin(), 10.0);
    EXPECT_DOUBLE_EQ(m.logs.depthMax(), 20.0);
    EXPECT_EQ(m.logs.curve(3)->dataCount(), 8);

    // Screenshots of the loaded borehole; the displays look the same in every theme.
    for (int theme = 0; theme < 3; ++theme) {
        // The theme is stored before the displays are asked to check their colours.
        QSettings().setValue("Colors/ColorTheme", theme);
        Stylesheets().setStylesheets(theme); // the application's look around the plots
        m.logs.checkThemeColor();
        m.core.checkThemeColor();
        m.logs.show();
        m.core.show();
        m.logs.autoScaleAll();
        plottest::screenshot(&m.logs, QStringLiteral("logs_theme%1.png").arg(theme));
        plottest::screenshot(&m.core, QStringLiteral("core_theme%1.png").arg(theme));
    }
    // Style sheet and palette belong to the whole application, so they are reset for the tests
    // that follow.
    qApp->setStyleSheet(QString());
    qApp->setPalette(QPalette());
}

// Rows of an image that hold ink: pixels well apart from the ground at (1, 1).
int inkedRows(const QImage& image)
{
    // The pixel near the corner stands for the background, so the count works for any background
    // colour as long as no text reaches that pixel.
    const QRgb ground = image.pixel(1, 1);
    int rows = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (std::abs(qGray(image.pixel(x, y)) - qGray(ground)) > 60) {
                // A row counts once however many dark pixels it has, so the result is the height
                // of the text and not its amount.
                ++rows;
                break;
            }
    return rows;
}

// A long name takes one line of the list, cut short; its tool tip is the
// whole name.
TEST_F(PlotBoreholes, ListShowsALongNameOnOneLine)
{
    const QString name = QStringLiteral("North pit exploration hole 17 west wall, second run, deep casing");
    ASSERT_EQ(name.size(), 64);
    // Stored first, so in the list sorted newest first it is row 1, beneath Alpha.
    store(name, 0, 10, {});
    store("Alpha", 10, 20, {});
    LoadDialog dialog;
    dialog.setDbSql(m.sql);
    dialog.show();
    // Lets the table lay itself out and paint. Without this the cell rectangles and the picture
    // taken below could be out of date.
    QCoreApplication::processEvents();
    plottest::screenshot(&dialog, QStringLiteral("borehole_list_long_name.png"));
    QTableWidget* list = table(&dialog);
    // Column 2 holds the name. The item keeps the whole text, and the shortening concerns only how
    // it is drawn.
    ASSERT_EQ(list->item(1, 2)->text().toStdString(), name.toStdString());
    EXPECT_EQ(list->item(1, 2)->toolTip().toStdString(), name.toStdString());
    EXPECT_EQ(list->item(0, 2)->toolTip().toStdString(), "Alpha");
    // Rows shown one beneath the other, the long name's cell as high as the short one's ink.
    const QImage cells = list->viewport()->grab().toImage();
    // The item rectangles are in the viewport's coordinates, and so is the grabbed picture. One
    // pixel is taken off each side to keep cell borders out of the count.
    const QRect longName = list->visualItemRect(list->item(1, 2)).adjusted(1, 1, -1, -1);
    const QRect shortName = list->visualItemRect(list->item(0, 2)).adjusted(1, 1, -1, -1);
    const int oneLine = inkedRows(cells.copy(shortName));
    // Guards against an empty picture, for which the comparison below would hold without meaning.
    ASSERT_GT(oneLine, 3);
    // Two rows of slack allow for letters that reach higher or lower. A second line of text would
    // add far more than that.
    EXPECT_LE(inkedRows(cells.copy(longName)), oneLine + 2);
}

TEST_F(PlotBoreholes, CloseAndReloadAFinishedBorehole)
{
    const int alpha = store("Alpha", 10, 20, {makeCore(12.0f, 13.5f, 3, 0)});
    ASSERT_TRUE(BoreholeActions::loadBoreholeDb(m.page, alpha));
    // loadBoreholeDb is called directly here, so the test sets the open id itself. Going through
    // the list leaves the id in place already.
    m.id = alpha;
    int cleared = 0;
    // PageMock does not wire this callback, so the test adds it to count the calls.
    m.page.clearData = [&] { ++cleared; };
    BoreholeActions::closeBorehole(m.page);
    EXPECT_EQ(m.id, 0);
    EXPECT_TRUE(m.borehole->isEmpty());
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(m.core.graph()->graph(0)->dataCount(), 0);
    // Closing marks the borehole as finished in the database, so no active measurement remains.
    EXPECT_EQ(m.sql->isActiveMeasurement(), 0); // finished

    QString finished;
    runList([&](LoadDialog* d) {
        finished = table(d)->item(0, 5)->text();
        click(d, "btnOk");
    });
    EXPECT_EQ(finished, "Yes");
    EXPECT_EQ(m.id, alpha);
    // Loading a finished borehole from the list makes it the active measurement again, although
    // the list still said "Yes" when it was chosen.
    EXPECT_EQ(m.sql->isActiveMeasurement(), alpha); // open again

    // Export does nothing while no borehole is open.
    m.id = 0;
    QSettings().setValue("DataDir", QString::fromStdString(dir.file("")));
    BoreholeActions::exportCurrent(m.page);
    // The data folder is valid, so the missing "Alpha" folder is due to the id being 0.
    EXPECT_TRUE(QDir(QString::fromStdString(dir.file(""))).entryList({"Alpha"}).isEmpty());
}

TEST_F(PlotBoreholes, ExportFromTheListLoadsNothing)
{
    const int alpha = store("Alpha", 10, 20, {makeCore(12.0f, 13.5f, 3, 0)});
    store("Beta", 0, 10, {});
    const QString data = QString::fromStdString(dir.file("data"));
    // The folder is made first, because an export into a data folder that does not exist is
    // refused.
    QDir().mkpath(data);
    QSettings().setValue("DataDir", data);

    bool rejected = false;
    vvtest::ModalDriver driver;
    // runList is not used because the export needs one more step in the same driver: the message
    // box that follows the dialog.
    driver.then([&](QWidget* w) {
        auto* d = qobject_cast<LoadDialog*>(w);
        ASSERT_NE(d, nullptr);
        QTimer::singleShot(0, d, [&, d] {
            QObject::connect(d, &QDialog::rejected, [&] { rejected = true; });
            // Row 1 is Alpha, the older borehole. Choosing a row other than the preselected one
            // shows that the export follows the selection.
            table(d)->setCurrentCell(1, 3);
            click(d, "btnExport");
        });
    });
    driver.ignoring("QProgressDialog").thenMessageBox(QMessageBox::Ok);
    BoreholeActions::loadBorehole(m.page);
    EXPECT_EQ(driver.pending(), 0);
    // Export ends the dialog as rejected, so the page does not go on to load: the id stays 0 and
    // the borehole empty.
    EXPECT_TRUE(rejected);
    EXPECT_EQ(m.id, 0);
    EXPECT_TRUE(m.borehole->isEmpty());
    EXPECT_FALSE(QDir(data + "/Alpha/export").entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(data + "/Beta"));
    ASSERT_EQ(driver.messages().size(), 1);
    EXPECT_TRUE(driver.messages()[0].contains(data + "/Alpha/export")) << driver.messages()[0].toStdString();
    Q_UNUSED(alpha);
}

TEST_F(PlotBoreholes, ExportTellsWhereTheFilesWentOrWhyNothingWasWritten)
{
    const int alpha = store("Alpha", 10, 20, {makeCore(12.0f, 13.5f, 3, 0)});
    const int empty = store("Empty", 0, 10, {});
    const QString work = QString::fromStdString(dir.file("work"));
    QDir().mkpath(work);
    const QString before = QDir::currentPath();
    // Without a setting the data folder is the current directory, so the test moves into its own
    // folder and goes back at the end.
    ASSERT_TRUE(QDir::setCurrent(work));
    struct Case {
        const char* what;
        int borehole;
        QVariant dataDir;   // invalid: the default (no setting)
        QString expected;   // part of the message
    };
    // A data folder where the borehole's folder cannot be made.
    const QString blocked = work + "/blocked";
    // A plain file with the borehole's name stands where its folder would have to be made, so
    // creating the folder fails.
    QDir().mkpath(blocked);
    QFile blocker(blocked + "/Alpha");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A data folder whose borehole folder holds a link at the export's name.
    const QString linked = work + "/linked";
    QDir().mkpath(linked + "/Alpha");
    // The link leads to an existing folder, so writing through it would work. The export has to
    // refuse it and name its target.
    ASSERT_TRUE(QFile::link(work, linked + "/Alpha/export"));
    // The order of the cases matters. The first one exports into the default folder, and the last
    // two expect to find that earlier export there.
    const Case cases[] = {
        {"default data folder", alpha, QVariant(), "exported to \"" + QDir(work).absolutePath() + "/Alpha/export\""},
        {"no points", empty, QVariant(), "Nothing was exported"},
        {"missing data folder", alpha, work + "/gone", "\"" + work + "/gone\" does not exist. Nothing was exported"},
        {"unwritable data folder", alpha, blocked,
         "The files could not be written to \"" + blocked + "/Alpha/export\". Nothing was exported."},
        {"a link at the export folder", alpha, linked,
         "\"" + linked + "/Alpha/export\" is a link to \"" + work + "\" and is in the way of the export. "
         "Nothing was exported."},
        {"an earlier export", alpha, QVariant(), "exported to"},
        {"unwritable, an earlier export kept", alpha, QVariant(), "The earlier export in \""},
    };
    for (const Case& c : cases) {
        // Removed in each round, so a case without a folder of its own really gets the default and
        // not the folder of the case before.
        QSettings().remove("DataDir");
        if (c.dataDir.isValid())
            QSettings().setValue("DataDir", c.dataDir);
        // The comma in the prefix matters: it picks the last case and leaves out "unwritable data
        // folder", which fails because of the blocking file.
        if (QString(c.what).startsWith("unwritable, "))
            ResultFiles::limitSpaceForTests(1000);
        vvtest::ModalDriver driver;
        driver.ignoring("QProgressDialog").thenMessageBox(QMessageBox::Ok);
        BoreholeActions::exportBorehole(m.page, c.borehole);
        // Lifted straight after the export, before a failed ASSERT could leave the function with
        // the limit still on.
        ResultFiles::limitSpaceForTests(-1);
        EXPECT_EQ(driver.pending(), 0) << c.what;
        ASSERT_EQ(driver.messages().size(), 1) << c.what;
        EXPECT_TRUE(driver.messages()[0].contains(c.expected)) << c.what << ": " << driver.messages()[0].toStdString();
        // One plain statement: no "some files" beside "no file".
        EXPECT_FALSE(driver.messages()[0].contains("Some files")) << c.what;
        EXPECT_FALSE(driver.messages()[0].contains("No file was written")) << c.what;
    }
    QDir::setCurrent(before);
    // Three points with four files each and one file for the borehole make 13. The last case
    // failed to write, so this count also shows that the earlier export was kept whole.
    EXPECT_EQ(QDir(work + "/Alpha/export").entryList(QDir::Files).size(), 3 * 4 + 1);
}

TEST_F(PlotBoreholes, NewBoreholeAndReplacedCore)
{
    BoreholeActions::newBorehole(m.page, "Gamma", 5, 25);
    EXPECT_EQ(m.states, 1);
    // The id is read back from the database, where the new borehole is now the active measurement.
    const int id = m.sql->isActiveMeasurement();
    ASSERT_GT(id, 0);
    EXPECT_EQ(m.sql->boreholeName(id), "Gamma");
    EXPECT_DOUBLE_EQ(m.logs.depthMin(), 5.0);

    m.id = id;
    const BoreholeCore first = makeCore(6, 7, 3, 0);
    // The first core goes both into the database and, further down, into the borehole in memory,
    // because the replacement has to deal with both.
    const int coreId = m.sql->insertBoreholeCore(id, 6, 7, 0.05f, 1);
    for (const BoreholeCoreMeas& p : first.meas)
        m.sql->insertBoreholeCoreMeas(coreId, &p, 0, 0, 0, 1, "S");
    m.borehole->addCore(first, nullptr);
    const BoreholeCore second = makeCore(6, 7.5f, 1, 2);
    // The second core starts at the same depth but ends at 7.5 m, so the end depth tells which of
    // the two is at index 0.
    BoreholeActions::deleteCoreFromBorehole(m.page, second, 0);
    ASSERT_NE(m.borehole->getBoreholeCoreAt(0), nullptr);
    EXPECT_FLOAT_EQ(m.borehole->getBoreholeCoreAt(0)->getDepthTo(), 7.5f);
    // The stored points of the replaced core are gone. The new core's point is not stored by this
    // call, so the count is 0 and not 1.
    EXPECT_EQ(dbtest::query(raw(), "SELECT COUNT(*) FROM DB_BOREHOLE_CORE_MEAS")[0][0], "0");
}

TEST_F(PlotBoreholes, BoreholeThatCannotBeStoredIsReported)
{
    vvtest::ModalDriver driver;
    driver.thenMessageBox(QMessageBox::Ok);
    // Only 33 characters, fewer than the 64 of the long name in the list test, but each takes two
    // bytes in UTF-8, which gives the 66 bytes.
    BoreholeActions::newBorehole(m.page, QString(33, QChar(0x17e)), 5, 25);   // 66 bytes
    EXPECT_EQ(driver.pending(), 0);
    ASSERT_EQ(driver.messages().size(), 1);
    EXPECT_EQ(driver.messages()[0], "The borehole could not be stored in the database.");
    EXPECT_EQ(m.sql->isActiveMeasurement(), 0);
    // The borehole in memory must not take a name that the database has refused. The page is still
    // told once to update its state.
    EXPECT_TRUE(m.borehole->getName().isEmpty());
    EXPECT_EQ(m.states, 1);
}

TEST_F(PlotBoreholes, BoreholeReadIncompletelyIsReported)
{
    const int alpha = store("Alpha", 10, 20, {makeCore(12.0f, 13.5f, 3, 0)});
    // Checks that the damage really happened, since otherwise the load below would have nothing to
    // report.
    ASSERT_GT(damageTable("DB_BOREHOLE_CORE_MEAS"), 0);
    {
        // In a block of its own, so this driver is gone before exportMessage sets up another.
        vvtest::ModalDriver driver;
        driver.thenMessageBox(QMessageBox::Ok);
        // The load returns true even though points are missing: what could be read is shown, and
        // the message says that it is incomplete.
        EXPECT_TRUE(BoreholeActions::loadBoreholeDb(m.page, alpha));
        EXPECT_EQ(driver.pending(), 0);
        ASSERT_EQ(driver.messages().size(), 1);
        EXPECT_TRUE(driver.messages()[0].startsWith("The borehole could not be read completely"))
            << driver.messages()[0].toStdString();
        EXPECT_EQ(m.borehole->getName(), "Alpha");
    }

    // The export of the same borehole names it.
    EXPECT_EQ(exportMessage(alpha),
              "The borehole \"Alpha\" could not be read completely from the database. Nothing was exported.");
}

TEST_F(PlotBoreholes, UnreadableStoredSpectraAreToldOncePerLoad)
{
    const int alpha = store("Alpha", 10, 20, {makeCore(12.0f, 13.5f, 3, 0)});
    // Reads the counts per minute from the page's table. A missing cell gives an empty text, which
    // no expected value below equals.
    auto cpm = [](MeasurementWidget& page) {
        const QTableWidgetItem* item = page.findChild<QTableWidget*>("tableDet")->item(1, 1);
        return item ? item->text() : QString();
    };
    {
        // Read as stored: the last point's counts per minute, no box.
        vvtest::ModalDriver driver;
        MeasurementWidget page;
        page.setDBSql(m.sql);
        // Nothing is chosen from a list here. The stored borehole was not closed, so the page
        // finds it as the active one and loads it.
        page.dbConnected();   // adopts the unfinished borehole
        ASSERT_EQ(page.openBoreholeId(), alpha);
        // toInt gives 0 for text that is not a number, so this also rules out "-".
        EXPECT_GT(cpm(page).toInt(), 0) << cpm(page).toStdString();
        EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join("|").toStdString();
    }
    const std::string pointsSql = "SELECT ID, CORE_ID, DEPTH, SPECT1_ID FROM DB_BOREHOLE_CORE_MEAS ORDER BY ID";
    // Taken before the spectra are damaged, to show at the end that neither the failed reads nor
    // the second load changed the stored points.
    const dbtest::Rows points = dbtest::query(raw(), pointsSql);
    ASSERT_GT(damageTable("DB_SPECT"), 0);

    vvtest::ModalDriver driver;
    driver.thenMessageBox(QMessageBox::Ok);
    MeasurementWidget page;
    page.setDBSql(m.sql);
    page.dbConnected();
    ASSERT_EQ(page.openBoreholeId(), alpha);
    EXPECT_EQ(driver.pending(), 0);
    // The core has three points with a spectrum each, yet one box covers them all.
    ASSERT_EQ(driver.messages().size(), 1);
    EXPECT_TRUE(driver.messages()[0].startsWith("The stored spectra could not be read")) << driver.messages()[0].toStdString();
    EXPECT_EQ(cpm(page), "-");   // not known, never 0
    // The points themselves are in another table and are still loaded in full.
    EXPECT_EQ(page.borehole()->boreholeCores()[0].meas.size(), 3);

    // Picking other points tells nothing more; loading the borehole again does.
    page.boreholeGraphSelectedDepth(12.05);
    page.boreholeGraphSelectedDepth(12.0);
    // Still the single message from the first load, after two more picks.
    EXPECT_EQ(driver.messages().size(), 1);
    EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join("|").toStdString();
    EXPECT_EQ(cpm(page), "-");
    // A second answer is queued because a new load reports the problem afresh.
    driver.thenMessageBox(QMessageBox::Ok);
    EXPECT_TRUE(page.loadBoreholeDb(alpha));
    EXPECT_EQ(driver.messages().size(), 2);
    EXPECT_EQ(dbtest::query(raw(), pointsSql), points);
}

// Stored times that another program wrote: counts per minute that no int
// holds are named as out of range, a time that the spectrum cannot hold is
// a spectrum not read, and the export names it. Nothing stored changes.
TEST_F(PlotBoreholes, StoredTimesOutOfRangeAreNamed)
{
    const int alpha = store("Alpha", 10, 20, {makeCore(12.0f, 13.5f, 3, 0)});
    const std::string spectra = "SELECT ID, LIVE_TIME, CLOCK_TIME FROM DB_SPECT ORDER BY ID";
    // store() inserts the spectra in the order of the points, so the highest id belongs to the
    // last point, the one whose counts the page shows after loading.
    const std::string last = dbtest::query(raw(), "SELECT MAX(SPECT1_ID) FROM DB_BOREHOLE_CORE_MEAS")[0][0];
    // The first case gives 3072 counts in 60 s, which is 3072 per minute. With a live time of 1
    // microsecond the same counts make 3072 x 60000000, about 1.8e11, more than an int holds.
    const struct {
        const char* set;
        const char* cpm;   // of the last point
        const char* box;   // the start of the box the page shows, if any
    } cases[] = {
        {"LIVE_TIME = 60000000", "3072", nullptr},
        {"LIVE_TIME = 1", "out of range", nullptr},   // 1.8e11 counts per minute
        {"LIVE_TIME = 1e300", "-", "The stored spectra could not be read"},
        {"LIVE_TIME = -5", "-", "The stored spectra could not be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        // Each case overwrites the same row, so they do not add up. The last one leaves -5 behind,
        // which the export check after the loop relies on.
        dbtest::exec(raw(), std::string("UPDATE DB_SPECT SET ") + c.set + " WHERE ID = " + last);
        // Read after the update, so the comparison at the end of the round covers what the page
        // did and not the test's own change.
        const dbtest::Rows stored = dbtest::query(raw(), spectra);
        vvtest::ModalDriver driver;
        // A box is answered only where one is expected. In the other cases it would show up in
        // unexpected().
        if (c.box)
            driver.thenMessageBox(QMessageBox::Ok);
        MeasurementWidget page;
        page.setDBSql(m.sql);
        page.dbConnected();   // adopts the unfinished borehole
        ASSERT_EQ(page.openBoreholeId(), alpha);
        const QTableWidgetItem* item = page.findChild<QTableWidget*>("tableDet")->item(1, 1);
        EXPECT_EQ(item ? item->text().toStdString() : std::string(), c.cpm);
        EXPECT_EQ(driver.pending(), 0);
        ASSERT_EQ(driver.messages().size(), c.box ? 1 : 0);
        if (c.box) {
            EXPECT_TRUE(driver.messages()[0].startsWith(c.box)) << driver.messages()[0].toStdString();
        }
        EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join("|").toStdString();
        EXPECT_EQ(dbtest::query(raw(), spectra), stored);
    }

    // The point is named by its place in the core: the third of the points 5 cm apart lies at 2 x
    // 0.05 = 0.1 m.
    EXPECT_EQ(exportMessage(alpha).toStdString(),
              "The database holds the live time -5 \u00b5s of stored spectrum " + last
                  + ", of the point at 0.1 m of the core from 12 m, which a spectrum file cannot hold. "
                    "Nothing was exported.");
}

TEST_F(PlotBoreholes, EmptyListAcceptedLoadsNothing)
{
    runList([&](LoadDialog* d) {
        EXPECT_EQ(table(d)->rowCount(), 0);
        EXPECT_EQ(d->getBoreholeId(), 0);
        // The click on Ok in the next line works on the same dialog, which shows that Export
        // without a row did not close it.
        click(d, "btnExport"); // nothing happens, the dialog stays
        click(d, "btnOk");
    });
    EXPECT_EQ(m.id, 0);
    EXPECT_TRUE(m.borehole->isEmpty());
    // Not even the page's state callback ran, so accepting an empty list ends the action early.
    EXPECT_EQ(m.states, 0);
}

TEST(PlotPick, PointsAcrossTouchingCores)
{
    Borehole b;
    // Both cores are made without points of their own. The added ones lie at 10 + 1.0 and 11 +
    // 0.0, the same depth reached from two cores, and the third at 11.5 m.
    BoreholeCore c1 = makeCore(10, 11, 0, 0);
    c1.addMeas(point(1.0f, 1, 1, 1, 1));
    BoreholeCore c2 = makeCore(11, 12, 0, 0);
    c2.addMeas(point(0.0f, 2, 2, 2, 2));
    c2.addMeas(point(0.5f, 3, 3, 3, 3));
    b.addCore(c1, nullptr);
    b.addCore(c2, nullptr);
    const auto both = BoreholeActions::pickPoints(b, 11.0);
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(both[0].coreIndex, 0);
    EXPECT_EQ(both[1].coreIndex, 1);
    // A picked point carries its absolute depth, 11 m, and no longer its position 0 within the
    // second core.
    EXPECT_FLOAT_EQ(both[1].point.getMeasPos(), 11.0f);
    EXPECT_TRUE(BoreholeActions::pickPoints(b, 11.2).isEmpty()); // nothing within 0.04 m
    // 11.53 lies 0.03 m from the point at 11.5, within the reach of 0.04 m, whereas 11.2 lies 0.2
    // m from the nearest one.
    EXPECT_EQ(BoreholeActions::pickPoints(b, 11.53).size(), 1);
    EXPECT_TRUE(BoreholeActions::pickPoints(b, 30).isEmpty());
}

// ---------------------------------------------------------------- PDF depth logs

QString run(const QString& program, const QStringList& args)
{
    // Runs a command line tool and returns what it printed. A tool that is missing, fails or takes
    // more than 60 s gives an empty text, so the caller's checks on the output fail.
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Counts pixels whose red, green and blue each lie less than 60 from the wanted colour. The
// tolerance takes in softened line edges: (200, 40, 40) still counts as red, white does not.
int pixelsNear(const QImage& image, QColor colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 60 && std::abs(c.green() - colour.green()) < 60
                && std::abs(c.blue() - colour.blue()) < 60)
                ++n;
        }
    return n;
}

TEST(PlotPdf, OneMeasuredBlockWritesFourDepthLogs)
{
    // Clearing the settings also removes the switch for the depth logs, and the first export below
    // depends on its being off.
    QSettings().clear();
    vvtest::TempDir dir;
    const QString folder = QString::fromStdString(dir.file(""));
    Borehole borehole;
    borehole.setName("Alpha");
    borehole.setDepthFrom(10);
    borehole.setDepthTo(14);
    // Thirty points reach from 10 m to 11.45 m, so a gap without data remains before the second
    // core at 12 m.
    borehole.addCore(makeCore(10.0f, 11.5f, 30, 0), nullptr);
    borehole.addCore(makeCore(12.0f, 13.5f, 30, 1), nullptr);
    BoreholeGraph logs;
    BoreholeActions::showBorehole(&logs, borehole);

    // Switched off: nothing is written.
    EXPECT_FALSE(BoreholeActions::exportDepthLogsPdf(&logs, folder, 3, "S/12", "Alpha"));
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());

    QSettings().setValue("ExportBoreholeGraph", 2);
    EXPECT_TRUE(BoreholeActions::exportDepthLogsPdf(&logs, folder, 3, "S/12", "Alpha"));
    const char* suffixes[] = {"_k_res.pdf", "_u_res.pdf", "_th_res.pdf", "_api_res.pdf"};
    // In the same order as the suffixes: K red, U green, Th blue and API magenta.
    const QColor colours[] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 0, 255)};
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 4);
    for (int i = 0; i < 4; ++i) {
        // The slash in "S/12" becomes an underscore. Left in, it would make the name point into a
        // subfolder.
        const QString file = folder + "/3_S_12" + suffixes[i];
        ASSERT_TRUE(QFileInfo::exists(file)) << file.toStdString();
        const QString info = run("pdfinfo", {file});
        EXPECT_TRUE(info.contains(QRegularExpression("Page size:\\s+1000 x 1414 pts"))) << info.toStdString();
        EXPECT_TRUE(info.contains(QRegularExpression("Creator:\\s+Kestrane\\n"))) << info.toStdString();
        EXPECT_TRUE(info.contains(QRegularExpression("Title:\\s+Alpha\\n"))) << info.toStdString();
        EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+1\\n"))) << info.toStdString();

        const QString png = folder + QStringLiteral("/page%1").arg(i);
        // At 60 dots per inch the page width of 1000 points gives 1000 / 72 x 60 = 833 pixels.
        // With -singlefile the tool adds ".png" to the name but no page number.
        run("pdftoppm", {"-r", "60", "-png", "-singlefile", file, png});
        QImage image(png + ".png");
        ASSERT_FALSE(image.isNull());
        EXPECT_NEAR(image.width(), 833, 1);
        // The plot spans the page: its dark background reaches the far corner.
        EXPECT_LT(image.pixelColor(image.width() - 2, image.height() - 2).lightness(), 100) << i;
        // The curve is drawn in its colour, and only that curve.
        EXPECT_GT(pixelsNear(image, colours[i]), 100) << i;
        // Looks for the next curve's colour, and for the last file for that of the first. The page
        // must not contain it at all.
        EXPECT_EQ(pixelsNear(image, colours[(i + 1) % 4]), 0) << i;
        // Axes and labels in white on the dark background.
        EXPECT_GT(pixelsNear(image, Qt::white), 200) << i;
        if (i == 0 && !qEnvironmentVariable("VV_SCREENSHOT_DIR").isEmpty())
            image.save(qEnvironmentVariable("VV_SCREENSHOT_DIR") + "/pdf_k_page.png");
    }
}

// The logs show a borehole from 10 m to 14 m with one core measured.
void showOneCore(BoreholeGraph& logs)
{
    // The borehole is local, so the logs have to keep what they draw: the callers save them after
    // it has gone.
    Borehole borehole;
    borehole.setDepthFrom(10);
    borehole.setDepthTo(14);
    borehole.addCore(makeCore(10.0f, 11.5f, 30, 0), nullptr);
    BoreholeActions::showBorehole(&logs, borehole);
}

// A log that cannot be written is not drawn: one line says which and why,
// and the other logs are still written.
TEST(PlotPdf, ALogThatCannotBeWrittenIsSaidInWords)
{
    vvtest::TempDir dir;
    const QString folder = QString::fromStdString(dir.file(""));
    BoreholeGraph logs;
    showOneCore(logs);
    // A folder where the U log should go.
    ASSERT_TRUE(QDir(folder).mkdir("3_S_u_res.pdf"));

    // Collects what Qt prints. The check at the end wants it empty, so that the failures reach the
    // caller's list and nothing goes to the console.
    vvtest::QtMessages printed;
    QStringList failures;
    // False even though three of the four logs are written: the result is true only when none
    // failed.
    EXPECT_FALSE(logs.saveToPdf(folder + "/3_S", "Alpha", &failures));
    ASSERT_EQ(failures.size(), 1) << failures.join('\n').toStdString();
    EXPECT_TRUE(failures[0].startsWith("Depth log \"" + folder + "/3_S_u_res.pdf\" not written: "))
        << failures[0].toStdString();
    // A PDF file starts with "%PDF-", so these five characters are enough to show that a real log
    // was written.
    for (const char* written : {"_k_res.pdf", "_th_res.pdf", "_api_res.pdf"})
        EXPECT_EQ(plottest::readAll(folder + "/3_S" + written).left(5), "%PDF-") << written;

    // A folder that is not there: nothing is drawn.
    failures.clear();
    EXPECT_FALSE(logs.saveToPdf(folder + "/missing/3_S", "Alpha", &failures));
    // One line for each of the four logs. The missing folder is reported and, as the next check
    // shows, not created.
    EXPECT_EQ(failures.size(), 4);
    EXPECT_FALSE(QFileInfo::exists(folder + "/missing"));
    EXPECT_TRUE(printed.texts().isEmpty()) << printed.texts().join('\n').toStdString();
}

// A link (to a file outside the data folder, or to nothing) at a depth log's
// name: that log is not written there, its line names the link, and the link
// and whatever it leads to stay as they were. Every other log of the step,
// the same log of the other segment among them, is written.
TEST(PlotPdf, ALinkAtALogsNameIsLeftAsItIs)
{
    QSettings().setValue("ExportBoreholeGraph", 1);
    vvtest::TempDir data, stick;
    const QString folder = QString::fromStdString(data.path().string());
    const QString victim = QString::fromStdString(stick.file("victim"));
    {
        // The file closes at the end of this block, so its content is on disk before the snapshot
        // is taken.
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the operator's own file");
    }
    BoreholeGraph logs;
    showOneCore(logs);
    ASSERT_TRUE(QFile::link(victim, folder + "/1_A_u_res.pdf"));
    // This link leads to a name that does not exist. Writing through it would create the file,
    // which the second snapshot would show.
    ASSERT_TRUE(QFile::link(stick.file("created").c_str(), folder + "/2_B_th_res.pdf"));
    const std::string before = vvtest::treeSnapshot(stick.path());

    // Two segments with four logs each make eight files to write, two of which are blocked by the
    // links.
    BoreholeActions::DepthLogsPdfWriter writer(&logs, folder, {{1, "A"}, {2, "B"}}, "Alpha");
    // The work has two phases: drawNext is called until it returns false, and then writeDrawn puts
    // the results into the folder. The outcome is read after both.
    while (writer.drawNext()) {
    }
    writer.writeDrawn();
    QSettings().remove("ExportBoreholeGraph");
    EXPECT_FALSE(writer.ok());
    const auto blocked = [&](const QString& name) {
        const QString file = folder + "/" + name;
        return "Depth log \"" + file + "\" not written: \"" + file + "\" is in the way";
    };
    EXPECT_EQ(writer.failures(), (QStringList {blocked("1_A_u_res.pdf"), blocked("2_B_th_res.pdf")}));
    EXPECT_EQ(vvtest::treeSnapshot(stick.path()), before);
    // The link itself must still be there and lead to the same file, not be replaced by a log.
    EXPECT_EQ(QFileInfo(folder + "/1_A_u_res.pdf").symLinkTarget(), victim);
    for (const char* written : {"1_A_k_res.pdf", "1_A_th_res.pdf", "1_A_api_res.pdf", "2_B_k_res.pdf",
                                "2_B_u_res.pdf", "2_B_api_res.pdf"})
        EXPECT_EQ(plottest::readAll(folder + "/" + written).left(5), "%PDF-") << written;
    // Six logs and the two links. The System filter is needed to list the link that leads nowhere,
    // and Hidden would reveal temporary files left behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 8)
        << QDir(folder).entryList(QDir::AllEntries | QDir::Hidden).join(' ').toStdString();
}

// ------------------------------------------------------------ progress window

// The progress window on screen, when there is one.
QProgressDialog* progressWindow()
{
    // Gives null while no modal window is up, when it is of another kind, and when it is not yet
    // visible, so the timers that call this simply try again.
    auto* w = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
    return w && w->isVisible() ? w : nullptr;
}

// Waits on the worker, boundedly, until `done` holds.
void waitFor(const std::function<bool()>& done)
{
    // Gives up after 10 s without a word, so a hanging test ends and the caller's own checks show
    // what is missing.
    const QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(ProgressWindow, ShowsEachStepWhileTheGuiThreadGoesOn)
{
    QWidget page;
    page.resize(600, 400);
    page.show();
    // The GUI thread records each value the window shows; the work takes its
    // next step only once the window has shown the one before.
    std::atomic<int> seen {0};
    // Used by the GUI thread alone. What the worker needs to know goes through the atomic counter
    // above.
    QList<int> values;
    QTimer watch;
    watch.setInterval(2);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QProgressDialog* w = progressWindow();
        // The timer fires far more often than the value changes, so 0 and repeats are skipped and
        // each value is listed once.
        if (!w || w->value() <= 0 || (!values.isEmpty() && values.last() == w->value()))
            return;
        values << w->value();
        if (w->value() == 3)
            plottest::screenshot(w, QStringLiteral("progress_window.png"));
        // Set last, after the value is listed and the picture is taken, because the worker moves
        // on as soon as it sees this number.
        seen = w->value();
    });
    watch.start();
    // The work runs on another thread while run() keeps the GUI's events going. Otherwise the
    // timer could not fire and each wait would run into its deadline.
    const bool cancelled =
        ProgressTask::run(&page, "Load borehole", "Loading borehole id 7.", [&](const ProgressTask::Progress& progress) {
            for (int i = 1; i <= 5; ++i) {
                EXPECT_TRUE(progress(i, 5));
                waitFor([&] { return seen >= i; });
            }
        });
    EXPECT_FALSE(cancelled);
    // Each step waited for its own value to appear, so a missing number means that the window did
    // not show that step.
    EXPECT_EQ(values, QList<int>({1, 2, 3, 4, 5}));
    EXPECT_EQ(progressWindow(), nullptr);
}

TEST(ProgressWindow, CancelAsksTheWorkToStopAndWaitsForIt)
{
    // Cancel pressed once the window is up; the work runs until told to stop.
    QTimer press;
    press.setInterval(2);
    QObject::connect(&press, &QTimer::timeout, [&] {
        if (QProgressDialog* w = progressWindow()) {
            // Stops itself first, so that Cancel is clicked only once.
            press.stop();
            w->findChild<QPushButton*>()->click();
        }
    });
    // Started before run(), which does not return until the work has ended.
    press.start();
    bool stopped = false;
    const bool cancelled = ProgressTask::run(nullptr, "Export borehole", "Exporting borehole id 7.",
                                             [&](const ProgressTask::Progress& progress) {
                                                 // The progress call returns false once cancelling
                                                 // was asked for. The work repeats it until then, at
                                                 // most for the 10 s of waitFor.
                                                 waitFor([&] { return !progress(1, 10); });
                                                 // A later call must give false as well. The test
                                                 // reads the flag after run() has returned, which
                                                 // shows that run() waited for the work to finish.
                                                 stopped = !progress(2, 10);
                                             });
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(progressWindow(), nullptr);
}

TEST_F(PlotBoreholes, ABigBoreholeLoadsAsTheDatabaseHoldsIt)
{
    const int id = dbtest::storeBigBorehole(db, {20, 10, 4, 6});
    // Read straight from the database, without the page, as the reference for what the page's load
    // must produce.
    QSharedPointer<Borehole> direct(new Borehole);
    ASSERT_TRUE(m.sql->loadBoreholeDataFromDb(direct, id));
    ASSERT_EQ(direct->boreholeCores().size(), 20);

    vvtest::ModalDriver driver;
    // Starts true, so the check below proves that the load sets it to false.
    bool cancelled = true;
    m.id = id;
    EXPECT_TRUE(BoreholeActions::loadBoreholeDb(m.page, id, &cancelled));
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(*m.borehole == *direct);
    EXPECT_TRUE(driver.unexpected().isEmpty()) << driver.unexpected().join(", ").toStdString();
    // The logs show every point; the core plot the last core's.
    m.logs.redrawNow();
    // Twenty cores with 40 points each make 800. The core plot holds the 40 of the last one.
    EXPECT_EQ(m.logs.curve(0)->dataCount(), 800);
    EXPECT_EQ(m.core.graph()->graph(0)->dataCount(), 40);
}

} // namespace
