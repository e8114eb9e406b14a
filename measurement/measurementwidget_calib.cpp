// The measurement page's conveyor buttons: the energy calibration run of
// every enabled-and-active segment, and the manual conveyor window.
#include "measurement/measurementwidget.h"

#include <QMessageBox>
#include <QSettings>
#include <QSharedPointer>

#include "app/stabdialog.h"
#include "app/stepperprogress.h"
#include "app/stepperwindow.h"
#include "protocols/dsp_list.h"
#include "protocols/stepper.h"
#include "protocols/z29_protocol.h"
#include "protocols/z71_protocol.h"

namespace {
// Beyond the segment's move distance from the edge sensor, the source's
// leading edge goes on by half a segment and this much more.
constexpr float kSourceLeadMM = 32.5f;
} // namespace

void MeasurementWidget::tellCalibrationConveyorFailure(const StepperProgress& conveyor)
{
    QString why;
    switch (conveyor.outcome()) {
    case StepperProgress::Outcome::Failed:
        why = conveyor.failure();
        break;
    case StepperProgress::Outcome::Lost:
        why = tr("The connection to the device was lost.");
        break;
    case StepperProgress::Outcome::NotFound:
        why = tr("The energy calibration etalon was not detected on conveyor!");
        break;
    default:
        return;   // as required, stopped by the operator, or told by the dialog
    }
    tell(QMessageBox::Critical, tr("Stabilization"), why + QLatin1Char(' ') + tr("The energy calibration was stopped."));
}

void MeasurementWidget::on_btnMoveConv_clicked()
{
    StepperWindow window(this);
    window.setStepper(m_stepper);
    window.setProtocols(m_common, m_logger);
    window.execute();
}

void MeasurementWidget::on_btnEnergyCalib_clicked()
{
    if (!m_dspList)
        return;
    const bool natural = QSettings().value(QStringLiteral("EnergyCalibType")).toBool();

    // One conveyor dialog serves every move of the run.
    StepperProgress conveyor(this);
    conveyor.setProtocols(m_common, m_logger);
    conveyor.setStepper(m_stepper);
    conveyor.planMoveToLeft();
    if (!conveyor.execute()) {
        tellCalibrationConveyorFailure(conveyor);
        return;
    }

    const QString source = natural ? QStringLiteral("Uranium ore") : QStringLiteral("Cs-137");
    const int answer = QMessageBox::information(
        this, tr("Stabilization"), QStringLiteral("Put energy calibration(%1) etalon on conveyor.").arg(source),
        QMessageBox::Ok | QMessageBox::Cancel);
    if (answer != QMessageBox::Ok)
        return;

    bool first = true;
    for (int i = 0; i < m_dspList->getNumDSPs(); ++i) {
        if (!m_dspList->isEnabledAndActive(i))
            continue;
        if (first)
            conveyor.planMoveToEdge(0.5f * m_dspList->getSegLengthMM() + m_dspList->getMoveDistMM(i, true)
                                    + kSourceLeadMM);
        else
            conveyor.planMove(m_dspList->getMoveDistMM(i, false));
        first = false;
        if (!conveyor.execute()) {
            tellCalibrationConveyorFailure(conveyor);
            return;
        }

        // The dialog's own list: every segment's enabled flag from the main
        // board, and this one enabled in any case.
        auto list = QSharedPointer<DSPList>::create(nullptr);
        list->setProtocols(m_logger);
        list->enable(i, true);

        StabDialog dialog(this);
        dialog.setProtocols(m_common, m_logger);
        dialog.setDSPList(list);
        dialog.setModal(true);
        dialog.setCaption(QStringLiteral("Segment %1: %2 stabilization").arg(i + 1).arg(m_dspList->getDSPSerial(i)));
        dialog.setAutoClose(!m_dspList->isDSPLastEnabledAndActive(i));
        dialog.setNaturalBg(natural);
        if (!dialog.execute(i))
            return;
    }
}
