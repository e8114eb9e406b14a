/*
 * Hands the application shell functions that build its three pages and the self-update, so the
 * shell can create them without knowing their classes.
 */
#include "service/program_parts.h"

#include "app/aboutdialog.h"
#include "app/mainpage.h"
#include "measurement/measurementwidget.h"
#include "service/calibrationwidget.h"
#include "service/maintenancewidget.h"
#include "service/upgrade_dialog.h"

void registerProgramParts()
{
    MainPage::registerMaker(MainPage::Measurement, [](QWidget* parent) { return new MeasurementWidget(parent); });
    MainPage::registerMaker(MainPage::Maintenance, [](QWidget* parent) { return new MaintenanceWidget(parent); });
    MainPage::registerMaker(MainPage::Calibration, [](QWidget* parent) { return new CalibrationWidget(parent); });
    // The returned function holds a plain pointer to the dialog created here with the about box as
    // parent, so it must not be called once the about box is gone.
    AboutDialog::setUpgradeMaker([](AboutDialog& about) -> std::function<void()> {
        auto* upgrade = new UpgradeDialog(&about);
        QObject::connect(upgrade, &UpgradeDialog::restartRequired, &about, &AboutDialog::restartRequired);
        return [upgrade] {
            upgrade->execute();
            upgrade->setFocus();
        };
    });
}
