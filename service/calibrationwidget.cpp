#include "service/calibrationwidget.h"

CalibrationWidget::CalibrationWidget(QWidget* parent)
    : ServicePage(tr("The calibration page is not available yet."), parent)
{
}
