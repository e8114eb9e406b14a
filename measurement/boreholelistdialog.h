#pragma once
// The list of stored boreholes, newest first: the operator picks one to load
// or exports one to files.

#include <QDialog>
#include <QSharedPointer>

class DbSql;
class QLabel;
class QPushButton;
class QTableWidget;
class QVBoxLayout;
class QHBoxLayout;

class Ui_LoadDialog {
public:
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* labelCaption = nullptr;
    QTableWidget* table = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QPushButton* btnExport = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    void setupUi(QDialog* LoadDialog);
};

class LoadDialog : public QDialog {
    Q_OBJECT
public:
    explicit LoadDialog(QWidget* parent = nullptr);
    ~LoadDialog() override;

    // Keeps the SQL layer and fills the list, preselecting the newest row.
    void setDbSql(QSharedPointer<DbSql> db);
    // Runs the dialog; true when the operator accepted it with Ok.
    bool execute();
    // The id of the current row; 0 without one.
    int getBoreholeId() const;
    void setBoreholeId(int id);
    void readSettings();
    void writeSettings();

signals:
    void exportBorehole(int boreholeId);

private slots:
    void on_btnOk_clicked();
    void on_btnCancel_clicked();
    void on_btnExport_clicked();

private:
    Ui_LoadDialog* ui;
    QSharedPointer<DbSql> m_db;
};
