#pragma once

#include <QList>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "analysis/lsq.h"
#include "app/mainpage.h"
#include "database/borehole.h"
#include "device/z71_records.h"

class CalculateAssay;
class QThread;
struct StepJob;
struct StepOutcome;
class DbSql;
class DSPList;
class Spectra;
class Stepper;
class Z29Protocol;
class Z71Protocol;
class StepperProgress;
class QMessageBox;
class GraphPanel;
class DetectorStatus;
class Spectrum;
class CoreGraph;
class BoreholeGraph;
struct BoreholePage;
namespace BoreholeActions {
class DepthLogsPdfWriter;
}

namespace Ui {
class MeasurementWidget;
}

// The measurement page: boreholes, the core measurement (conveyor steps,
// accumulation, assay, storage, result files) and its live displays.
class MeasurementWidget : public QWidget, public MainPage {
    Q_OBJECT
public:
    explicit MeasurementWidget(QWidget* parent = nullptr);
    ~MeasurementWidget() override;

    QWidget* widget() override { return this; }
    void setDSPList(QSharedPointer<DSPList> list) override;
    void setStepper(QSharedPointer<Stepper> stepper) override;
    void setProtocols(std::shared_ptr<Z29Protocol> common, std::shared_ptr<Z71Protocol> logger) override;
    void setDBSql(QSharedPointer<DbSql> sql) override;

    void readSettings();
    void writeSettings();

    // State of the page, for the main window and for tests.
    bool isMeasuring() const { return m_measuring; }
    // A step's assays, storage and result files run on their worker.
    bool isStoringStep() const { return m_stepThread != nullptr && m_stepJob != nullptr; }
    // A conveyor move that came due while the operator was asked whether to
    // stop waits for the answer.
    bool isStepHeld() const { return m_stepHeld; }
    int openBoreholeId() const { return m_boreholeId; }
    int coreId() const { return m_coreId; }
    double moved() const { return m_moved; }
    QSharedPointer<Borehole> borehole() const { return m_borehole; }
    QSharedPointer<Spectra> spectra() const { return m_spectra; }

    // Asks the operator before a running measurement is abandoned (closing
    // the borehole, switching the database, closing the window) and stops it
    // cleanly. True when nothing runs any more: stopped on the answer, or
    // ended while the question was shown.
    bool confirmStopMeasurement();
    // The program ends (a signal): a running measurement stops at once,
    // without a question, keeping what is stored.
    void stopForShutdown() override;

    // Text of one result value.
    static QString formatResults(double value);
    // A borehole name made into one safe folder name.
    static QString boreholeFolderName(const QString& name);

signals:
    void updateCalendar();

public slots:
    void on_btnMoveConv_clicked();
    void on_btnEnergyCalib_clicked();
    void on_btnMeasCore_clicked();
    void on_btnNewBorehole_clicked();
    void on_btnExportBorehole_clicked();
    void onDeviceStatusChanged(bool isConnected);
    void onSpectraAll(int secNo, bool last);
    void on_btnCloseBorehole_clicked();
    void on_btnLoadBorehole_clicked();
    void updateTableAssay(float depth = -1, int index = -1);
    void displaySpect(float depth = -1, int index = -1);
    void updateTableCPM(float depth = -1, int index = -1);
    void exportBorehole(int boreholeId);
    void boreholeGraphSelectedDepth(double depth);
    void dbConnected() override;

public:
    void setState();
    bool loadMethod();
    void stopMeas(bool clear);
    void clearData();
    float calcSegPos(int index);

    void setupTableResults();
    void displayCoreGraph(int index);
    void displayBoreholeGraph();

    bool saveResults(const QString& file, double depth, const lsq_sample& results);
    bool saveSpectrum(const QString& file, const Z71_spect32& record);

    bool loadBoreholeDb(int boreholeId);
    bool deleteCoreFromBorehole(const BoreholeCore& core, int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Marks the page's handlers while they run a step (set-up, evaluation,
    // conveyor moves), so that a lost device is handled by them.
    struct StepGuard {
        explicit StepGuard(bool& flag) : flag(flag), was(flag) { flag = true; }
        ~StepGuard() { flag = was; }
        bool& flag;
        bool was;
    };

    void startAccumulation();
    // True while the running step accumulates: reports of the spectra go to
    // the displays only then.
    bool accumulatingStep() const;
    // The end of a step's accumulation hands its assays, storage and result
    // files to a worker; once it is done the page shows the results, writes
    // the depth logs and moves on (goOn) or, when a stop waited for it, only
    // shows them.
    void startStepWork();
    void finishStepWork(bool goOn);
    void runStepPieces(quint64 step);
    void endStep(bool goOn);
    void settleStepWork();
    void runStepWorker(std::function<void()> work, std::function<void(bool)> then);
    std::function<void(bool)> joinStepWorker();
    void moveToNextStep();
    void printNotWritten(const QStringList& lines);
    void resumeHeldStep();
    // The question whether to stop the running core (Yes stops it). While it
    // is shown the core goes on accumulating and storing, but nothing of the
    // measurement opens over it: a move that comes due waits for the answer,
    // and what the page has to tell waits until the question is gone. A core
    // that ends meanwhile withdraws the question. True when the core stopped
    // on the answer or ended while the question was shown.
    bool askToStop(QWidget* parent, const QString& text);
    // A message box of the measurement, or held while the operator is asked.
    void tell(int icon, const QString& title, const QString& text);
    void tellHeld();
    bool stillMeasuring();
    void haltMeasurement();
    bool connectionLost() const;
    void stopForLostConnection();
    // What a box of a core that ended early adds: the measurement was
    // stopped, and the points measured so far (if any) are kept.
    QString stoppedText() const;
    // Ends the core after a conveyor run that did not end as required, and
    // tells why: a lost connection, or a command the instrument did not take
    // or a move it never finished (each named); else `otherwise` when given.
    // Without it, nothing is added to what the conveyor dialog told itself
    // or to the operator's own stop.
    void endOnConveyorFailure(const StepperProgress& conveyor, const QString& otherwise = {});
    // After a conveyor run of the energy calibration that did not end as
    // required: tells what the conveyor dialog did not tell itself.
    void tellCalibrationConveyorFailure(const StepperProgress& conveyor);
    int enabledActiveCount() const;
    // Index in the borehole of the core of these depths, -1 when none is.
    int coreIndex(float from, float to) const;
    BoreholeCore* measuredCore();
    void undoCoreStart();
    void rememberLastCore();
    void restoreLastCore();
    void watchWindowClose();
    QString boreholeFolder(const QString& dataDir) const;
    BoreholePage boreholePage();
    bool readDetectors(int segment, bool on[3]);
    void setTableItem(int row, int col, const QString& text);
    // The three detectors' spectra of the stored point at `depth` in the
    // core at `index` (none without such a core); read is false when the
    // database could not give them, which the operator is told once.
    struct StoredSpectra {
        std::array<int, kZ71Detectors> ids{};
        std::array<QSharedPointer<Spectrum>, kZ71Detectors> spectra;
        bool read = true;
    };
    std::optional<StoredSpectra> storedSpectra(float depth, int index);
    void zeroTraces();
    void forgetShownTraces();
    void colourCaptions();

    Ui::MeasurementWidget* form;
    std::shared_ptr<Z29Protocol> m_common;
    std::shared_ptr<Z71Protocol> m_logger;
    QList<QSharedPointer<CalculateAssay>> m_assay;
    QSharedPointer<DbSql> m_sql;
    QSharedPointer<Stepper> m_stepper;
    QSharedPointer<DSPList> m_dspList;
    QSharedPointer<Spectra> m_spectra;
    QSharedPointer<Borehole> m_borehole;
    bool m_bound = false;
    double m_measTime = 0;
    double m_increment = 0;
    double m_length = 0;
    double m_moved = 0;
    bool m_measuring = false;
    int m_boreholeId = 0;
    int m_coreId = 0;

    // The core being measured, as it was added to the borehole (its start
    // and stop depth identify it in the model).
    float m_coreFrom = 0;
    float m_coreTo = 0;
    // An overlapping core waiting to be removed once the new core has its
    // first stored point.
    bool m_replacePending = false;
    BoreholeCore m_replaced;
    // The borehole's last core (its depths) and the distance moved before
    // the core was set up, for a core that ends before its first point.
    std::optional<std::pair<float, float>> m_lastBefore;
    double m_movedBefore = 0;
    // The borehole as it was before the replacement, to go back to when the
    // new core is not kept (the replaced core may hold cores measured within
    // it, which it could not be placed around again).
    Borehole m_beforeReplace;
    int m_pointsStored = 0;
    bool m_coreOpen = false;   // the measured core's row is stored and the core not yet ended
    bool m_inStep = false;
    bool m_detOn[kZ71Segments][kZ71Detectors] = {};
    QString m_dbName;
    QPointer<QWidget> m_filteredWindow;
    // Result files that failed for the current core (reported once), and
    // the depth log failures printed for it (each once).
    bool m_fileErrorReported = false;
    QSet<QString> m_fileFailuresPrinted;
    // Segments accumulating in the current step (all detectors off: none).
    bool m_accumulating[kZ71Segments] = {};
    QPointer<StepperProgress> m_conveyor;
    // The stop question while it is shown; asking lasts until what waited
    // for it has been told.
    QPointer<QMessageBox> m_stopQuestion;
    bool m_asking = false;
    bool m_stepHeld = false;
    struct Notice {
        int icon;
        QString title;
        QString text;
    };
    std::deque<Notice> m_heldNotices;
    bool m_recolouring = false;
    // The step's work on its worker (none: null), what it was given and
    // what it gives.
    QThread* m_stepThread = nullptr;
    std::function<void(bool)> m_stepThen;
    std::shared_ptr<const StepJob> m_stepJob;
    std::shared_ptr<StepOutcome> m_stepOutcome;
    // Once the step is stored: its plots and depth logs, a piece per
    // event-loop turn; then the step ends.
    std::deque<std::function<void()>> m_stepPieces;
    std::shared_ptr<BoreholeActions::DepthLogsPdfWriter> m_depthLogs;
    quint64 m_stepNumber = 0;
    bool m_stepFilesOk = true;
    QString m_stepFolder;
    QString m_stepWhy;        // why the step's first result file not written was not
    bool m_quiet = false;   // the program ends: nothing is asked or told
    bool m_unreadSpectraTold = false;   // stored spectra that could not be read were reported

    // What each segment's spectrum trace shows: the sums of its detectors'
    // records (count, total, real and live time) when it was set.
    using TraceKey = std::array<std::array<uint64_t, 4>, kZ71Detectors>;
    std::array<std::optional<TraceKey>, kZ71Segments> m_traceShown;
    QList<bool> m_tracesActive;

    GraphPanel* m_spectPanel = nullptr;
    DetectorStatus* m_statusGrid = nullptr;
    CoreGraph* m_coreGraph = nullptr;
    BoreholeGraph* m_boreholeGraph = nullptr;
};
