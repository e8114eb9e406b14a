#pragma once
// Program name, version, build date, toolkit and device library versions,
// and the database in use. It owns the self-update dialog; its "Upgrade"
// button is created disabled and nothing enables it.

#include <QDialog>
#include <QSharedPointer>

class Database;
class Ui_AboutDialog;
class UpgradeDialog;

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

    void setDB(QSharedPointer<Database> db);
    Ui_AboutDialog* form() const { return ui; }

    static QString versionText();
    static QDateTime buildDateTime();

signals:
    void restartRequired();

public slots:
    void on_btn_upgrade_clicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    Ui_AboutDialog* ui;
    UpgradeDialog* upgrade_;
    QSharedPointer<Database> db_;
};
