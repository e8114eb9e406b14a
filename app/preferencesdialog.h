#pragma once
// "Program preferences": a list of pages (one, the configuration page) and
// a Close button that hides the dialog and reports exit().

#include <QDialog>

class ConfigurationWidget;
class QListWidgetItem;
class Ui_PreferencesDialog;

class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    explicit PreferencesDialog(QWidget* parent = nullptr);
    ~PreferencesDialog() override;

    ConfigurationWidget* configurationPage() const;

signals:
    void stylesheetChanged(bool force = false);
    void exit();

public slots:
    void on_btn_close_clicked();
    void changePage(QListWidgetItem* current, QListWidgetItem* previous);

protected:
    void showEvent(QShowEvent* event) override;

private:
    Ui_PreferencesDialog* ui;
};
