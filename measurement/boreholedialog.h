#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class BoreholeDialog;
}

// Name and depth range of a new borehole. Remembers the last accepted values.
class BoreholeDialog : public QDialog {
    Q_OBJECT
public:
    explicit BoreholeDialog(QWidget* parent = nullptr);
    ~BoreholeDialog() override;

    bool execute();

    QString getName() const;
    void setName(const QString& name);
    double getDepthFrom() const;
    double getDepthTo() const;
    void setDepthFrom(double value);
    void setDepthTo(double value);

    void readSettings();
    void writeSettings();

private slots:
    void on_btnOk_clicked();
    void on_btnCancel_clicked();

private:
    Ui::BoreholeDialog* form;
};
