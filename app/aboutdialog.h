#pragma once
// Program name, version, build date, toolkit and device library versions,
// and the database in use. It owns the self-update dialog; its "Upgrade"
// button is created disabled and nothing enables it.

#include <QDialog>
#include <QSharedPointer>

#include <functional>

class Database;
class Ui_AboutDialog;

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

    void setDB(QSharedPointer<Database> db);
    Ui_AboutDialog* form() const { return ui; }

    // The self-update lives above the shell. What the program registers here,
    // before any about box is built, makes the update dialog as a child of
    // the about box, passes its restart request on to the about box's
    // restartRequired, and returns what the "Upgrade" button runs.
    using UpgradeMaker = std::function<std::function<void()>(AboutDialog& about)>;
    static void setUpgradeMaker(UpgradeMaker maker);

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
    std::function<void()> upgrade_;
    QSharedPointer<Database> db_;
};
