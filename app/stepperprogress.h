#pragma once

#include <QDialog>
#include <QSharedPointer>

#include <memory>

class QTimer;
class Stepper;
class Z29Protocol;
class Z71Protocol;

namespace Ui {
class StepperProgress;
}

// Modal dialog that runs one conveyor motion plan (a relative move, homing
// to the left end, or loading a sample up to a given distance past the top
// sensor) and shows the conveyor's motion, sensors and progress meanwhile.
class StepperProgress : public QDialog {
    Q_OBJECT
public:
    enum Plan { PlanMove = 0, PlanHome = 1, PlanLoadHoming = 2, PlanLoad = 3 };

    explicit StepperProgress(QWidget* parent = nullptr);
    ~StepperProgress() override;

    void setProtocols(std::shared_ptr<Z29Protocol> common, std::shared_ptr<Z71Protocol> logger);
    void setStepper(QSharedPointer<Stepper> stepper);

    void planMove(float mm);
    void planMoveToLeft();
    void planMoveToEdge(float mm);

    // Runs the selected plan; true when it ended as required.
    bool execute();

    // How the last run ended.
    enum class Outcome {
        Done,       // as required
        Stopped,    // by its Stop button
        Told,       // a box of this dialog said why (drivers, sensors, the left end not reached)
        NotFound,   // an edge search ended without the edge (its whole way, or at the right end)
        Lost,       // the connection to the instrument was lost
        Failed,     // the instrument did not take a command, or never finished a move: failure() says which
    };
    Outcome outcome() const { return m_outcome; }
    // For Failed, what failed in words (a sentence); empty otherwise.
    QString failure() const { return m_failure; }

    void setProgress(float percent);
    void updateState();

    int plan() const { return m_plan; }

public slots:
    void onTimer();
    void on_btnStop_clicked();
    void onDeviceStatusChanged(bool bound);
    void movingFinished();
    void movingChanged(bool moving);
    void movingProgress(float percent, float first, float second);
    void sensorLeftChanged(bool covered);
    void sensorTopChanged(bool covered);
    void sensorRightChanged(bool covered);

private:
    bool preCheck();
    void showMoving(bool moving);
    void homingDirection(bool homing);
    void startEdgeSearch();
    void startFinalMove();
    void later(void (StepperProgress::*stage)());
    void finish(Outcome outcome, const QString& failure = {});
    bool commandFailed();
    void searchLeftAgain();
    void homingFailed();

    Ui::StepperProgress* form;
    int m_plan = PlanMove;
    float m_edgeDistance = 0;
    float m_moveDistance = 0;
    int m_idleTicks = 0;
    std::shared_ptr<Z71Protocol> m_logger;
    QSharedPointer<Stepper> m_stepper;
    QTimer* m_timer = nullptr;
    // Each modal run has its own number; a delayed stage of an ended run
    // does nothing.
    int m_run = 0;
    bool m_running = false;
    // A command was sent whose end the conveyor has not reported yet.
    bool m_awaitingEnd = false;
    Outcome m_outcome = Outcome::Done;
    QString m_failure;
    // Searches for the left end made after the first in this run.
    int m_homingSearches = 0;
    static constexpr int kMaxHomingSearches = 3;
    static constexpr float kWholeSearchPercent = 99.0f;
};
