/*
 * Passes button clicks on to the Stepper the widget holds and writes the Stepper's signals into
 * labels. setStepper makes the signal connections, and updateState calls the same slots with the
 * current values, so the labels for motion and sensors are right before the first change is
 * signalled. Until a Stepper is set, the buttons and updateState do nothing.
 */
#include "app/stepperwidget.h"

#include "ui_stepperwidget.h"

#include "protocols/stepper.h"
#include "protocols/z29_protocol.h"
#include "protocols/z71_protocol.h"

StepperWidget::StepperWidget(QWidget* parent) : QWidget(parent), form(new Ui::StepperWidget)
{
    // setupUi also connects the on_<object>_<signal> slots by name, so renaming a button or its
    // slot cuts the link without a compile error.
    form->setupUi(this);
}

StepperWidget::~StepperWidget() { delete form; }

void StepperWidget::setStepper(QSharedPointer<Stepper> stepper)
{
    // Must run before m_stepper is replaced. It drops the old controller's signals to this widget,
    // and setting the same controller twice does not double the connections.
    if (m_stepper)
        disconnect(m_stepper.data(), nullptr, this, nullptr);
    m_stepper = std::move(stepper);
    // A null controller leaves the widget detached, with the labels keeping their last texts.
    if (!m_stepper)
        return;
    Stepper* s = m_stepper.data();
    connect(s, &Stepper::movingProgress, this, &StepperWidget::movingProgress);
    connect(s, &Stepper::movingChanged, this, &StepperWidget::movingChanged);
    connect(s, &Stepper::sensorLeftChanged, this, &StepperWidget::sensorLeftChanged);
    connect(s, &Stepper::sensorTopChanged, this, &StepperWidget::sensorTopChanged);
    connect(s, &Stepper::sensorRightChanged, this, &StepperWidget::sensorRightChanged);
}

void StepperWidget::setProtocols(std::shared_ptr<Z29Protocol> common, std::shared_ptr<Z71Protocol> logger)
{
    if (m_logger)
        disconnect(m_logger.get(), nullptr, this, nullptr);
    m_common = std::move(common);
    m_logger = std::move(logger);
    // Queued, so the slot runs later from the event loop of this widget's thread and not inside
    // the code that emits the signal.
    if (m_logger)
        connect(m_logger.get(), &Protocol::bindStateChanged, this, &StepperWidget::onDeviceStatusChanged,
                Qt::QueuedConnection);
}

void StepperWidget::updateState()
{
    if (!m_stepper)
        return;
    movingChanged(m_stepper->isMoving());
    sensorLeftChanged(m_stepper->isSensorLeftCovered());
    sensorTopChanged(m_stepper->isSensorTopCovered());
    sensorRightChanged(m_stepper->isSensorRightCovered());
}

void StepperWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateState();
}

// Each button is one call to the controller with the values of the moment;
// the display follows only the conveyor's status reports.
void StepperWidget::on_btnMoveLeft_clicked()
{
    // The sign gives the direction: a step of 5 is passed as -5 here and as 5 by
    // on_btnMoveRight_clicked.
    if (m_stepper)
        m_stepper->moveTo(-static_cast<float>(form->spinBoxStep->value()),
                          static_cast<float>(form->spinBoxFeedRate->value()), 0);
}

void StepperWidget::on_btnMoveRight_clicked()
{
    if (m_stepper)
        m_stepper->moveTo(static_cast<float>(form->spinBoxStep->value()),
                          static_cast<float>(form->spinBoxFeedRate->value()), 0);
}

void StepperWidget::on_btnStop_clicked()
{
    if (m_stepper)
        m_stepper->stop();
}

void StepperWidget::on_btnFindLeft_clicked()
{
    if (m_stepper)
        m_stepper->findLeft();
}

void StepperWidget::on_btnFindEdge_clicked()
{
    if (m_stepper)
        m_stepper->findEdge();
}

void StepperWidget::onDeviceStatusChanged(bool) {}

void StepperWidget::movingProgress(float, float first, float second)
{
    // One decimal is shown, so 12.34 reads "12.3"; the percentage is not used here.
    form->labelCurPos1->setText(QString::number(first, 'f', 1));
    form->labelCurPos2->setText(QString::number(second, 'f', 1));
}

void StepperWidget::movingChanged(bool moving)
{
    form->labelStatus->setText(moving ? tr("Conveyor moving") : tr("Conveyor idle"));
}

// Uses nothing but its arguments, which lets it be static and serve labels outside this widget.
void StepperWidget::showSensor(QLabel* label, bool covered)
{
    // The text colour is set with the background, so that the state stays
    // readable in the dark themes (light text) and the light one.
    if (covered) {
        label->setStyleSheet(QStringLiteral("background:yellow; color:black"));
        label->setText(tr("Covered"));
    } else {
        label->setStyleSheet(QStringLiteral("background:green; color:white"));
        label->setText(tr("Vacant"));
    }
}

void StepperWidget::sensorLeftChanged(bool covered) { showSensor(form->labelSensorLeft, covered); }

void StepperWidget::sensorTopChanged(bool covered) { showSensor(form->labelSensorTop, covered); }

void StepperWidget::sensorRightChanged(bool covered) { showSensor(form->labelSensorRight, covered); }
