/*
 * Bridges the device library's discovery functions to Qt signals. USB and Bluetooth callbacks
 * receive the seeker as context and emit from the library's threads, while network datagrams go
 * back into the library, whose list updateNetList() polls on a timer. discoverNet() prepares that
 * polling, but the timer runs only after setEnabledNetTimer(true).
 */
#include "protocols/zxx_seeker.h"

#include <QDir>
#include <QTimer>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "device/comm.h"
#include "device/zxx_comm.h"

namespace detail {

namespace {

// Text of a fixed-size field, up to its first zero byte and never beyond it.
QString fieldText(const char* field, size_t size)
{
    return QString::fromUtf8(field, int(strnlen(field, size)));
}

} // namespace

// USB arrival watcher (watcher thread).
void ZXXSeekerDeviceListChanged(void* context)
{
    if (context)
        static_cast<ZXXSeeker*>(context)->emitDeviceUSBListChanged();
}

// One discovery datagram (listener thread): the library adds the sender.
void ZXX_event_net_broadcast(const uint8_t* data, int length, void*)
{
    ZXX_broadcast_event_proc(data, length);
}

// Bluetooth inquiry report (inquiry thread).
void ZXXSeekerDiscoverProc(const comm_bt_inquiry_result_t* results, int count, int done,
                           void* context)
{
    if (!context)
        return;
    // A null result array still produces a report with an empty list, so the done flag reaches the
    // receivers.
    BTDeviceList list;
    for (int i = 0; results && i < count; ++i)
        list.emplace_back(fieldText(results[i].name, sizeof results[i].name),
                          fieldText(results[i].address, sizeof results[i].address));
    emit static_cast<ZXXSeeker*>(context)->discoveredBTDevices(list, done != 0);
}

DirList::DirList(QObject* parent) : QObject(parent) {}

void DirList::suggest(QString req_path)
{
    QStringList names;
    QDir dir(req_path);
    // An empty path would make QDir mean the current directory, so it is answered with an empty
    // list instead.
    if (!req_path.isEmpty() && dir.exists())
        names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                              QDir::Name | QDir::IgnoreCase);
    emit suggestions(req_path, names);
}

} // namespace detail

ZXXSeeker::ZXXSeeker()
{
    // Registration lets the list travel in queued signals, needed because inquiry reports are
    // emitted from another thread.
    qRegisterMetaType<BTDeviceList>("BTDeviceList");
    timer_ = new QTimer(this);
    if (ZXX_init(nullptr, detail::ZXXSeekerDeviceListChanged, this) != 0)
        throw std::runtime_error("ZXX initialization failed!");
}

ZXXSeeker::~ZXXSeeker()
{
    timer_->stop();
    delete timer_;
    timer_ = nullptr;
    ZXX_shut();
}

void ZXXSeeker::listUSBDevices(std::vector<QString>& out) const
{
    // Cleared first, so a failed listing leaves an empty result rather than old entries.
    out.clear();
    constexpr int kCapacity = 255;
    auto strings = std::make_unique<char[][COMM_CONN_STRING_SIZE]>(kCapacity);
    int count = 0;
    if (ZXX_list_usb_devices(strings.get(), kCapacity, &count) != 0)
        return;
    for (int i = 0; i < count && i < kCapacity; ++i)
        out.push_back(detail::fieldText(strings[i], COMM_CONN_STRING_SIZE));
}

bool ZXXSeeker::isBTAvailable() const
{
    return comm_bt_is_available() != 0;
}

void ZXXSeeker::emitDeviceUSBListChanged()
{
    emit deviceUSBListChanged();
}

int ZXXSeeker::discoverBT()
{
    return ZXX_comm_bt_discover(detail::ZXXSeekerDiscoverProc, this);
}

void ZXXSeeker::cancelDiscoverBT() const
{
    ZXX_comm_bt_discover_cancel();
}

int ZXXSeeker::discoverNet()
{
    // Connecting twice would run updateNetList() twice per timeout and count ticks at double
    // speed.
    if (!timerConnected_) {
        connect(timer_, &QTimer::timeout, this, &ZXXSeeker::updateNetList);
        timerConnected_ = true;
    }
    timer_->setInterval(500);
    return ZXX_net_broadcast_register(detail::ZXX_event_net_broadcast, nullptr);
}

void ZXXSeeker::cancelDiscoverNet() const
{
    ZXX_net_broadcast_deregister();
}

void ZXXSeeker::settingsChanged(const QStringList&) {}

void ZXXSeeker::setEnabledNetTimer(bool status)
{
    if (status)
        timer_->start();
    else
        timer_->stop();
}

void ZXXSeeker::updateNetList()
{
    ++ticks_;
    ZXX_message_list list {};
    QStringList addresses;
    QHash<QString, QString> names;
    if (ZXX_broadcast_list(&list) == 0) {
        for (int i = 0; i < list.count && i < ZXX_MESSAGE_LIST_SIZE; ++i) {
            const ZXX_message_entry& e = list.entries[i];
            char text[sizeof e.address] = {};
            // An entry whose address cannot be written as text is skipped, and the rest are still
            // listed.
            if (ZXX_message_entry_address(&e, text, sizeof text) != 0)
                continue;
            const QString address = QString::fromLatin1(text);
            addresses.append(address);
            names.insert(address, detail::fieldText(e.serial, sizeof e.serial));
        }
    }
    if (!addresses.isEmpty()) {
        emit discoveredNetDevices(addresses);
        emit discoveredNetDevicesName(names);
    }
    // At 500 ms per tick, 16 ticks make a round of about 8 seconds. The addresses are emitted here
    // even when empty, so receivers can learn that no device is listed. The list is then reset
    // before the new broadcast, so that the next round holds only devices heard from since.
    if (ticks_ >= 16) {
        ticks_ = 0;
        emit discoveredNetDevices(addresses);
        ZXX_net_broadcast_reset_list();
        ZXX_send_broadcast_net_message("255.255.255.255", 4455);
    }
}
