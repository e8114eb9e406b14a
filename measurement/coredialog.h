#pragma once

#include <QDialog>

namespace Ui {
class CoreDialog;
}

// Parameters of one core measurement: start depth, length, move increment
// and measuring time per point. Remembers the last accepted values.
class CoreDialog : public QDialog {
    Q_OBJECT
public:
    explicit CoreDialog(QWidget* parent = nullptr);
    ~CoreDialog() override;

    // Runs the dialog for a borehole spanning [depthFrom, depthTo] (metres).
    bool execute(double depthFrom, double depthTo, double unused);

    double getDepthFrom() const;
    double getLength() const;
    double getIncrement() const;
    int getMeasTime() const;
    void setDepthFrom(double value);
    void setLength(double value);
    void setIncrement(double value);
    void setMeasTime(int value);

    void readSettings();
    void writeSettings();

    static constexpr int kMinMeasTime = 10;
    static constexpr int kMaxMeasTime = 3600;

private slots:
    void on_btnOk_clicked();
    void on_btnCancel_clicked();

private:
    Ui::CoreDialog* form;
    double m_boreFrom = 0;
    double m_boreTo = 0;
};
