#pragma once
// The configuration page of the preferences dialog: energy calibration
// source, colour theme, result folder, borehole graph export, web source of
// the self-update and the access mode.

#include <QString>
#include <QWidget>

#include "app/web_source.h"  // kDefaultWebSource

class Ui_ConfigurationWidget;

// Expands the %NAME% references of text in place from the environment.
QString& resolveEnv(QString& text);

class ConfigurationWidget : public QWidget {
    Q_OBJECT
public:
    explicit ConfigurationWidget(QWidget* parent = nullptr);
    ~ConfigurationWidget() override;

    Ui_ConfigurationWidget* form() const { return ui; }

signals:
    void stylesheetChanged(bool force = false);

public slots:
    void on_btn_set_theme_clicked();
    void on_pushButton_clicked();
    void on_btn_unlock_mode__clicked();
    void on_btn_browse_clicked();
    void on_radioButton_path_clicked();
    void on_radioButton_current_clicked();
    void on_checkBoxBoreholeGraph_stateChanged(int state);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Ui_ConfigurationWidget* ui;
};
