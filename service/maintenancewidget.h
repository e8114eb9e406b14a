#pragma once
// The maintenance page of the main window.

#include "service/servicepage.h"

class MaintenanceWidget : public ServicePage {
    Q_OBJECT
public:
    explicit MaintenanceWidget(QWidget* parent = nullptr);
};
