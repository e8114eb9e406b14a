#include "app/stepperprogress.h"

#include "ui_stepperprogress.h"

#include <QMessageBox>
#include <QTimer>

#include "app/stepperwidget.h"
#include "protocols/stepper.h"
#include "protocols/z29_protocol.h"
#include "protocols/z71_protocol.h"

namespace {
constexpr int kWatchdogMs = 100;
constexpr int kIdleTicksLimit = 8;
constexpr int kStagePauseMs = 200;
} // namespace

StepperProgress::StepperProgress(QWidget* parent) : QDialog(parent), form(new Ui::StepperProgress)
{
    form->setupUi(this);
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &StepperProgress::onTimer);
    m_timer->start(kWatchdogMs);
}

StepperProgress::~StepperProgress() { delete form; }

void StepperProgress::setProtocols(std::shared_ptr<Z29Protocol>, std::shared_ptr<Z71Protocol> logger)
{
    if (m_logger)
        disconnect(m_logger.get(), nullptr, this, nullptr);
    m_logger = std::move(logger);
    if (m_logger)
        connect(m_logger.get(), &Protocol::bindStateChanged, this, &StepperProgress::onDeviceStatusChanged,
                Qt::QueuedConnection);
}

void StepperProgress::setStepper(QSharedPointer<Stepper> stepper)
{
    if (m_stepper)
        disconnect(m_stepper.data(), nullptr, this, nullptr);
    m_stepper = std::move(stepper);
    if (!m_stepper)
        return;
    Stepper* s = m_stepper.data();
    connect(s, &Stepper::movingChanged, this, &StepperProgress::movingChanged, Qt::QueuedConnection);
    connect(s, &Stepper::movingProgress, this, &StepperProgress::movingProgress, Qt::QueuedConnection);
    connect(s, &Stepper::movingFinished, this, &StepperProgress::movingFinished, Qt::QueuedConnection);
    connect(s, &Stepper::sensorLeftChanged, this, &StepperProgress::sensorLeftChanged, Qt::QueuedConnection);
    connect(s, &Stepper::sensorTopChanged, this, &StepperProgress::sensorTopChanged, Qt::QueuedConnection);
    connect(s, &Stepper::sensorRightChanged, this, &StepperProgress::sensorRightChanged, Qt::QueuedConnection);
}

void StepperProgress::planMove(float mm)
{
    m_plan = PlanMove;
    m_moveDistance = mm;
}

void StepperProgress::planMoveToLeft() { m_plan = PlanHome; }

void StepperProgress::planMoveToEdge(float mm)
{
    m_plan = PlanLoad;
    m_edgeDistance = mm;
}

void StepperProgress::setProgress(float percent) { form->progressBar->setValue(static_cast<int>(percent)); }

void StepperProgress::updateState()
{
    if (m_stepper) {
        showMoving(m_stepper->isMoving());
        StepperWidget::showSensor(form->labelSensorLeft, m_stepper->isSensorLeftCovered());
        StepperWidget::showSensor(form->labelSensorTop, m_stepper->isSensorTopCovered());
        StepperWidget::showSensor(form->labelSensorRight, m_stepper->isSensorRightCovered());
    }
    form->progressBar->setValue(0);
}

void StepperProgress::showMoving(bool moving)
{
    if (!moving) {
        form->labelStatus->setText(tr("Conveyor idle"));
        return;
    }
    switch (m_plan) {
    case PlanMove: form->labelStatus->setText(tr("Moving conveyor")); break;
    case PlanHome: form->labelStatus->setText(tr("Homing conveyor")); break;
    case PlanLoad: form->labelStatus->setText(tr("Loading conveyor")); break;
    default: break;
    }
}

void StepperProgress::homingDirection(bool homing)
{
    form->progressBar->setLayoutDirection(homing ? Qt::RightToLeft : Qt::LeftToRight);
}

bool StepperProgress::preCheck()
{
    if (!m_stepper || !m_stepper->isCommOk()) {
        m_outcome = Outcome::Told;
        QMessageBox::critical(this, tr("Conveyor error"), tr("Motor drivers not connected!"));
        return false;
    }
    if (m_plan == PlanLoad && m_stepper->isSensorLeftCovered() && m_stepper->isSensorTopCovered()) {
        m_outcome = Outcome::Told;
        QMessageBox::critical(this, tr("Conveyor error"), tr("Left and top sensor is covered!"));
        return false;
    }
    return true;
}

bool StepperProgress::execute()
{
    m_outcome = Outcome::Done;
    m_failure.clear();
    updateState();
    if (!preCheck())
        return false;
    m_idleTicks = 0;
    m_awaitingEnd = false;
    m_homingSearches = 0;
    ++m_run;
    Stepper* s = m_stepper.data();
    switch (m_plan) {
    case PlanLoad:
        if (s->isSensorTopCovered() || !s->isSensorLeftCovered()) {
            m_plan = PlanLoadHoming;
            homingDirection(true);
            if (!s->findLeft())
                return commandFailed();
            m_awaitingEnd = true;
        } else {
            homingDirection(false);
            // The top sensor is free here, so the search is always sent.
            if (!s->findEdge())
                return commandFailed();
            m_awaitingEnd = true;
        }
        break;
    case PlanHome:
        if (s->isSensorLeftCovered())
            return true;
        homingDirection(true);
        if (!s->findLeft())
            return commandFailed();
        m_awaitingEnd = true;
        break;
    case PlanMove:
        homingDirection(false);
        if (!s->moveTo(m_moveDistance, -1, 0))
            return commandFailed();
        m_awaitingEnd = true;
        break;
    default:
        break;
    }
    m_running = true;
    const int result = exec();
    m_running = false;
    ++m_run;   // stages still pending belong to the ended run
    // Closed by the operator (Escape, the window's close button) is a stop.
    if (result != QDialog::Accepted && m_outcome == Outcome::Done)
        m_outcome = Outcome::Stopped;
    return result == QDialog::Accepted;
}

// The first outcome stands: a box that tells a failure runs inside the
// dialog's loop, and the conveyor standing still behind it is no success.
void StepperProgress::finish(Outcome outcome, const QString& failure)
{
    if (!m_running)
        return;
    m_running = false;
    m_outcome = outcome;
    m_failure = failure;
    if (outcome == Outcome::Done)
        accept();
    else
        reject();
}

// The command just sent was not taken: the run ends on it (before the
// modal run: it does not start). False, for execute() to return.
bool StepperProgress::commandFailed()
{
    const bool lost = m_stepper->lastLostConnection();
    const Outcome outcome = lost ? Outcome::Lost : Outcome::Failed;
    const QString failure = lost ? QString() : m_stepper->lastFailure();
    if (m_running) {
        finish(outcome, failure);
    } else {
        m_outcome = outcome;
        m_failure = failure;
    }
    return false;
}

void StepperProgress::later(void (StepperProgress::*stage)())
{
    const int run = m_run;
    QTimer::singleShot(kStagePauseMs, this, [this, run, stage] {
        if (run != m_run || !m_running)
            return;
        (this->*stage)();
    });
}

void StepperProgress::startEdgeSearch()
{
    m_plan = PlanLoad;
    homingDirection(false);
    m_idleTicks = 0;
    const bool alreadyAtEdge = m_stepper->isSensorTopCovered();
    if (!m_stepper->findEdge()) {
        commandFailed();
        return;
    }
    // With the edge under the top sensor already nothing was sent: no end
    // of a move follows, no final move is made, and the conveyor standing
    // still ends the dialog.
    if (!alreadyAtEdge)
        m_awaitingEnd = true;
}

void StepperProgress::startFinalMove()
{
    m_plan = PlanMove;
    homingDirection(false);
    m_idleTicks = 0;
    if (!m_stepper->moveTo(m_edgeDistance - m_stepper->getDistAfterSens(), -1, 0)) {
        commandFailed();
        return;
    }
    m_awaitingEnd = true;
}

void StepperProgress::movingFinished()
{
    if (!m_running || !m_stepper)
        return;
    m_awaitingEnd = false;
    switch (m_plan) {
    case PlanMove:
        finish(Outcome::Done);
        break;
    case PlanHome:
        if (m_stepper->isSensorLeftCovered())
            finish(Outcome::Done);
        else
            searchLeftAgain();
        break;
    case PlanLoadHoming:
        if (m_stepper->isSensorLeftCovered())
            later(&StepperProgress::startEdgeSearch);
        else
            searchLeftAgain();
        break;
    case PlanLoad:
        if (m_stepper->isSensorTopCovered())
            later(&StepperProgress::startFinalMove);
        else
            finish(Outcome::NotFound);
        break;
    default:
        break;
    }
}

// One search for the left end is shorter than the belt's travel: after a
// long core the belt stands further out than one search reaches. A search
// that ran its whole length without reaching the end goes on with another;
// one that stopped short of its length found no end where there is one.
void StepperProgress::searchLeftAgain()
{
    if (m_homingSearches >= kMaxHomingSearches || m_stepper->getProgress() < kWholeSearchPercent) {
        homingFailed();
        return;
    }
    ++m_homingSearches;
    if (!m_stepper->findLeft()) {
        commandFailed();
        return;
    }
    m_awaitingEnd = true;
}

void StepperProgress::homingFailed()
{
    if (!m_running)
        return;
    finish(Outcome::Told);
    QMessageBox::critical(parentWidget(), tr("Conveyor error"), tr("The conveyor did not reach its left end!"));
}

void StepperProgress::onTimer()
{
    if (m_stepper && m_stepper->isMoving()) {
        m_idleTicks = 0;
        return;
    }
    ++m_idleTicks;
    if (m_idleTicks > kIdleTicksLimit) {
        // The conveyor stands still. A move it never reported finished did
        // not happen: that is a failure, not a success.
        if (m_awaitingEnd)
            finish(Outcome::Failed,
                   tr("The conveyor stands still, and the instrument never reported the command to %1 done.")
                       .arg(m_stepper ? m_stepper->lastCommand() : QString()));
        else
            finish(Outcome::Done);
    }
}

void StepperProgress::on_btnStop_clicked()
{
    if (m_stepper && m_stepper->isMoving())
        m_stepper->stop();
    finish(Outcome::Stopped);
    if (!m_running)
        reject();
}

void StepperProgress::onDeviceStatusChanged(bool bound)
{
    if (!bound)
        finish(Outcome::Lost);
}

void StepperProgress::movingChanged(bool moving) { showMoving(moving); }

void StepperProgress::movingProgress(float percent, float, float) { setProgress(percent); }

void StepperProgress::sensorLeftChanged(bool covered) { StepperWidget::showSensor(form->labelSensorLeft, covered); }

void StepperProgress::sensorTopChanged(bool covered) { StepperWidget::showSensor(form->labelSensorTop, covered); }

void StepperProgress::sensorRightChanged(bool covered)
{
    StepperWidget::showSensor(form->labelSensorRight, covered);
    if (m_plan == PlanLoad && m_stepper && m_stepper->isSensorRightCovered()) {
        m_stepper->stop();
        finish(Outcome::NotFound);
    }
}
