#pragma once

#include <QDialog>
#include <QSharedPointer>

#include <memory>

class Stepper;
class StepperWidget;
class Z29Protocol;
class Z71Protocol;

namespace Ui {
class StepperWindow;
}

// Small modal window around one StepperWidget, for moving the conveyor by
// hand. It can only be closed, so execute() returns false once it ends.
class StepperWindow : public QDialog {
    Q_OBJECT
public:
    explicit StepperWindow(QWidget* parent = nullptr);
    ~StepperWindow() override;

    void setStepper(QSharedPointer<Stepper> stepper);
    void setProtocols(std::shared_ptr<Z29Protocol> common, std::shared_ptr<Z71Protocol> logger);
    bool execute();

    StepperWidget* stepperWidget() const;

public slots:
    void on_btnClose_clicked();

private:
    Ui::StepperWindow* form;
};
