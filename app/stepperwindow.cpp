/*
 * Hands the controller and protocols straight to the StepperWidget in its form and keeps none
 * itself.
 */
#include "app/stepperwindow.h"

#include "ui_stepperwindow.h"

#include "app/stepperwidget.h"

StepperWindow::StepperWindow(QWidget* parent) : QDialog(parent), form(new Ui::StepperWindow)
{
    form->setupUi(this);
}

StepperWindow::~StepperWindow() { delete form; }

void StepperWindow::setStepper(QSharedPointer<Stepper> stepper) { form->stepperWidget->setStepper(std::move(stepper)); }

void StepperWindow::setProtocols(std::shared_ptr<Z29Protocol> common, std::shared_ptr<Z71Protocol> logger)
{
    form->stepperWidget->setProtocols(std::move(common), std::move(logger));
}

bool StepperWindow::execute()
{
    // Brings the labels up to date before exec() blocks; the setters do not refresh them.
    form->stepperWidget->updateState();
    return exec() == QDialog::Accepted;
}

StepperWidget* StepperWindow::stepperWidget() const { return form->stepperWidget; }

// Closing a visible dialog goes through reject(), which ends exec() with Rejected.
void StepperWindow::on_btnClose_clicked() { close(); }
