#pragma once
// The measurement page as the main window sets it up: an emulated core
// logger on loopback with its protocol objects, conveyor controller and
// segment list, a fresh embedded database, private settings, data and
// working folders. An operator script answers every modal dialog.

#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

#include "database/dbsql.h"
#include "protocols/dsp_list.h"
#include "protocols/stepper.h"
#include "protocols/z29_protocol.h"
#include "protocols/z71_protocol.h"
#include "protocols/zxx_device.h"
#include "tests/common/modal_helper.h"
#include "tests/common/test_util.h"
#include "tests/database/db_test_util.h"
#include "tests/emulator/emulator.h"

class MeasurementWidget;
class QMessageBox;

namespace mtest {

// What the operator types into the core dialog.
struct CoreInput {
    QString from = QStringLiteral("10");
    QString length = QStringLiteral("0.3");
    QString increment = QStringLiteral("0.05");
    QString measTime = QStringLiteral("30");
};

// Answers every modal widget the page opens, by kind: fills the borehole and
// core dialogs, lets progress windows and conveyor dialogs run, and answers
// message boxes by their text (Ok / Yes unless told otherwise).
class Operator {
public:
    Operator();
    ~Operator();

    QString boreholeName = QStringLiteral("BH-1");
    QString boreholeFrom = QStringLiteral("10");
    QString boreholeTo = QStringLiteral("20");
    CoreInput core;
    bool cancelCoreDialog = false;

    // Called when a message box whose text contains the key shows; returns
    // the button to press (QMessageBox::NoButton: the default Ok/Yes;
    // kEnter: the Enter key, which takes the box's default button; kLeave:
    // nothing, the box stays open for the page or the test to close).
    static constexpr int kEnter = -1;
    static constexpr int kLeave = -2;
    std::map<QString, std::function<int()>> onMessage;
    // Called whenever a conveyor dialog shows, as it shows: before it can
    // handle the end of its move (a poll could miss a short move's dialog).
    std::function<void(QWidget*)> onConveyor;

    QStringList messages;   // texts of the message boxes, in order
    QStringList titles;
    int conveyorDialogs = 0;
    int coreDialogs = 0;
    QStringList unexpected() const { return driver.unexpected(); }

private:
    void answer(QWidget* modal);
    void arm();
    vvtest::ModalDriver driver;
    std::unique_ptr<QObject> conveyorWatch;
};

struct Config {
    std::array<vemu::SegmentSetup, 8> segments;
    double eventRate = 60;
    bool discovery = false;
};

// Segments 1 and 3 (indices 0 and 2), 100 mm apart.
std::array<vemu::SegmentSetup, 8> segmentsOneAndThree();

// The page, its device and database as the main window builds them, for
// tests and benchmarks alike. Set-up steps return false (with `error` saying
// why) where a test would fail.
class MeasurementRig {
public:
    MeasurementRig() = default;
    ~MeasurementRig();
    MeasurementRig(const MeasurementRig&) = delete;
    MeasurementRig& operator=(const MeasurementRig&) = delete;

    // Private settings, working and data folders, a fresh database and the
    // operator script.
    void setUp();
    // Undoes setUp, the page first (also run by the destructor).
    void tearDown();

    // Emulator, device, protocols, page and database, as the main window
    // builds them.
    bool start(const std::array<vemu::SegmentSetup, 8>& segments, double eventRate = 60);
    // Binds fresh protocol objects to a new connection (after a drop).
    bool connectDevice();
    // New borehole through the page's button and dialog.
    bool newBorehole();
    // Presses Measure core and waits until the page no longer measures.
    bool measureCore(int timeoutMs = 120000);
    bool waitIdle(int timeoutMs = 120000);

    dbtest::Rows query(const std::string& sql) const { return dbtest::query(dbf->raw(), sql); }
    QString dataDir() const { return QString::fromStdString(data->path().string()); }

    std::string error;   // why the last set-up step failed
    // The emulated core's concentrations for the next start (empty: the
    // emulator's built-in core).
    std::function<vemu::Grades(double)> profile;
    std::unique_ptr<vvtest::TempDir> work;
    std::unique_ptr<vvtest::TempDir> data;
    QString oldCwd;
    std::unique_ptr<dbtest::Fixture> dbf;
    QSharedPointer<DbSql> sql;
    std::unique_ptr<vemu::Emulator> emu;
    std::unique_ptr<ZXXDevice> device;
    std::shared_ptr<Z29Protocol> z29;
    std::shared_ptr<Z71Protocol> z71;
    QSharedPointer<Stepper> stepper;
    QSharedPointer<DSPList> dsp;
    std::unique_ptr<MeasurementWidget> page;
    std::unique_ptr<Operator> op;

private:
    bool fail(const std::string& why);
    bool m_setUp = false;
};

// Mean and scatter of the assay of repeated emulator draws at one grade.
struct Scatter {
    double mean[3] = {};
    double sd[3] = {};
};
Scatter assayScatter(const vemu::Emulator& emu, const vemu::Grades& grades, int seconds, int draws);

} // namespace mtest
