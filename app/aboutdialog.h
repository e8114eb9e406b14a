#pragma once
// Program name, version, build date, toolkit and device library versions,
// and the database in use. The "Upgrade" button stays disabled: the
// self-update is not started from here.

#include <QDialog>
#include <QSharedPointer>

class Database;
class Ui_AboutDialog;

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
    QSharedPointer<Database> db_;
};
