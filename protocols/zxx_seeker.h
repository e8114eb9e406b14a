#pragma once
// Device discovery and the device library's lifetime: constructing the
// seeker starts the library (with its USB arrival watcher), destroying it
// shuts the library down. Lists attached USB devices, runs the UDP network
// discovery and publishes what it finds every 500 ms, and runs Bluetooth
// inquiries.

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class QTimer;

// (device name, Bluetooth address) pairs of one inquiry report.
using BTDeviceList = std::vector<QPair<QString, QString>>;
Q_DECLARE_METATYPE(BTDeviceList)

class ZXXSeeker : public QObject {
    Q_OBJECT
public:
    // Throws std::runtime_error("ZXX initialization failed!") when the
    // device library cannot start.
    ZXXSeeker();
    ~ZXXSeeker() override;

    // Connection strings of the attached USB devices of the family: WinUSB
    // ones first, then FTDI ones; at most 255.
    void listUSBDevices(std::vector<QString>& out) const;
    bool isBTAvailable() const;
    void emitDeviceUSBListChanged();

    // Ticks of the poll timer since the last re-broadcast (for diagnostics).
    int tickCount() const { return ticks_; }

signals:
    void discoveredBTDevices(BTDeviceList devices, bool done);
    void discoveredNetDevices(QStringList addresses);
    void discoveredNetDevicesName(QHash<QString, QString> names);
    void deviceUSBListChanged();

public slots:
    int discoverBT();
    void cancelDiscoverBT() const;
    int discoverNet();
    void cancelDiscoverNet() const;
    void settingsChanged(const QStringList& what);
    void setEnabledNetTimer(bool status);
    void updateNetList();

private:
    QTimer* timer_ = nullptr;
    int ticks_ = 0;
    bool timerConnected_ = false;
};

struct comm_bt_inquiry_result_t;

namespace detail {

// Callbacks handed to the device library (watcher, listener and inquiry threads).
void ZXXSeekerDeviceListChanged(void* context);
void ZXX_event_net_broadcast(const uint8_t* data, int length, void* context);
void ZXXSeekerDiscoverProc(const comm_bt_inquiry_result_t* results, int count, int done, void* context);

// Lists the entries of a folder for the connection dialog's device-path field.
class DirList : public QObject {
    Q_OBJECT
public:
    explicit DirList(QObject* parent);

signals:
    void suggestions(QString found_path, QStringList found_files);

public slots:
    void suggest(QString req_path);
};

} // namespace detail
