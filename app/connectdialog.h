#pragma once
// Lets the operator choose the instrument to connect to: attached USB
// devices, instruments answering the network discovery, or a typed network
// address. Bluetooth and serial pages exist but are hidden. The dialog only
// chooses a connection string; it never connects.

#include <QDialog>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>

#include "protocols/zxx_seeker.h"

class Ui_ConnectDialog;
namespace detail {
class DirList;
}

class ConnectDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPages = 4;
    enum Page { UsbPage = 0, BluetoothPage = 1, ComPage = 2, NetPage = 3 };

    ConnectDialog(std::shared_ptr<ZXXSeeker> seeker, QWidget* parent = nullptr);
    ~ConnectDialog() override;

    bool execute();
    QString connectionString() const { return connString_; }
    QString connectionName() const { return connName_; }

    Ui_ConnectDialog* form() const { return ui; }
    QStringList pageStrings(int page) const { return strings_.at(page); }

public slots:
    void updateUSBTab();
    void updateCOMTab(QString path, QStringList files);
    void updateBTTab(BTDeviceList devices, bool done);
    void updateNetTab(QStringList addresses);
    void selectionChanged();
    void connectRequest();
    void discoverRequest();
    void discoverNetRequest();
    void checkboxNetStatus(int state);
    void checkboxPort(int state);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void readSettings();
    void writeSettings();
    class QListWidget* pageList(int page) const;
    // Refills a page's list and strings; keeps the remembered row current.
    void refill(int page, const QStringList& texts, const QStringList& strings);

    Ui_ConnectDialog* ui;
    std::shared_ptr<ZXXSeeker> seeker_;
    std::array<QStringList, kPages> strings_;
    QString connString_;
    QString connName_;
    detail::DirList* dirList_ = nullptr;
};
