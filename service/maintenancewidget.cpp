#include "service/maintenancewidget.h"

MaintenanceWidget::MaintenanceWidget(QWidget* parent)
    : ServicePage(tr("The maintenance page is not available yet."), parent)
{
}
