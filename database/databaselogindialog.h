#pragma once

#include <QDialog>
#include <QString>

class Ui_DatabaseLoginDialog;
class QShowEvent;

// Asks for the database user name and password. The administrator account
// is shown as "Administrator" and handed on as the engine's "SYSDBA".
class DatabaseLoginDialog : public QDialog {
    Q_OBJECT
public:
    explicit DatabaseLoginDialog(QWidget* parent = nullptr);
    ~DatabaseLoginDialog() override;

public slots:
    void on_btn_ok_clicked();
    void on_btn_cancel_clicked();
    void setUsername(const QString& name);
    QString username() const;
    void setPassword(const QString& password);
    QString password() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    Ui_DatabaseLoginDialog* ui;
};
