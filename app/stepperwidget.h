#pragma once

#include <QSharedPointer>
#include <QWidget>

#include <memory>

class QLabel;
class Stepper;
class Z29Protocol;
class Z71Protocol;

namespace Ui {
class StepperWidget;
}

// Drives the conveyor by hand: moves by a chosen step and feed rate, Stop,
// homing to the left end and an edge search, with the conveyor's motion,
// sensors and positions shown as the controller reports them.
class StepperWidget : public QWidget {
    Q_OBJECT
public:
    explicit StepperWidget(QWidget* parent = nullptr);
    ~StepperWidget() override;

    // The controller must be set before the widget is shown or used.
    void setStepper(QSharedPointer<Stepper> stepper);
    void setProtocols(std::shared_ptr<Z29Protocol> common, std::shared_ptr<Z71Protocol> logger);
    // Shows the controller's moving state and sensors (not the positions).
    void updateState();
    // Shows a conveyor sensor's state in a label, readable in every theme
    // (also in the conveyor dialog).
    static void showSensor(QLabel* label, bool covered);

public slots:
    void on_btnMoveLeft_clicked();
    void on_btnMoveRight_clicked();
    void on_btnStop_clicked();
    void on_btnFindLeft_clicked();
    void on_btnFindEdge_clicked();
    void onDeviceStatusChanged(bool bound);
    void movingProgress(float percent, float first, float second);
    void movingChanged(bool moving);
    void sensorLeftChanged(bool covered);
    void sensorTopChanged(bool covered);
    void sensorRightChanged(bool covered);

protected:
    void showEvent(QShowEvent* event) override;

private:
    Ui::StepperWidget* form;
    std::shared_ptr<Z29Protocol> m_common;
    std::shared_ptr<Z71Protocol> m_logger;
    QSharedPointer<Stepper> m_stepper;
};
