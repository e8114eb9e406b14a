#pragma once
// The calibration page of the main window.

#include "service/servicepage.h"

class CalibrationWidget : public ServicePage {
    Q_OBJECT
public:
    explicit CalibrationWidget(QWidget* parent = nullptr);
};
