/*
 * Lets the user pick a device from tabbed lists, or type a network address, and turns the choice
 * into a connection string for the device library. The seeker's signals and the path field trigger
 * refills, which store the string for each row at the same index in strings_. connectRequest uses
 * the chosen row number to fetch that string, keeps it in connString_ and accepts the dialog. The
 * network search starts when the dialog is shown and must be stopped however it ends, which
 * closeEvent and execute() share between them.
 */
#include "app/connectdialog.h"

#include <QCloseEvent>
#include <QHostAddress>
#include <QHostInfo>
#include <QKeyEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QSettings>

#include <cstring>

#include "device/comm.h"
#include "device/zxx_comm.h"
#include "ui_connectdialog.h"

namespace {

constexpr int kDefaultPort = 4444;

// The pairing PIN that Bluetooth connection strings carry: a setting, with
// the family's PIN as its default. It is neither logged nor shown.
QByteArray bluetoothPin()
{
    return QSettings().value(QStringLiteral("Connection/BluetoothPin"), QStringLiteral("5926")).toString().toUtf8();
}

QString bufferText(const char* buffer)
{
    // The length is bounded, so a completely filled buffer without a terminator is read correctly
    // too. Every buffer passed in must have COMM_CONN_STRING_SIZE bytes.
    return QString::fromUtf8(buffer, int(strnlen(buffer, COMM_CONN_STRING_SIZE)));
}

// The device-id part of a connection string (the serial number of a USB device).
QString deviceId(const QString& connString)
{
    char in[COMM_CONN_STRING_SIZE] = {};
    const QByteArray utf8 = connString.toUtf8();
    // Copies at most one byte less than the buffer holds; the zeroed last byte remains as
    // terminator and a longer string is cut.
    std::memcpy(in, utf8.constData(), std::min<size_t>(utf8.size(), sizeof in - 1));
    char out[COMM_CONN_STRING_SIZE] = {};
    comm_get_devid_string(in, out);
    return bufferText(out);
}

QString netString(const QString& host, int port)
{
    char out[COMM_CONN_STRING_SIZE] = {};
    // An empty string reports failure: updateNetTab then leaves the row out and connectRequest
    // shows an error.
    if (ZXX_make_net_conn_string(out, host.toUtf8().constData(), port) != 0)
        return QString();
    return bufferText(out);
}

} // namespace

ConnectDialog::ConnectDialog(std::shared_ptr<ZXXSeeker> seeker, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint), ui(new Ui_ConnectDialog), seeker_(std::move(seeker))
{
    ui->setupUi(this);
    setModal(true);
    // Fills the USB list at once, since the seeker's signal connected below only brings later
    // changes.
    updateUSBTab();
    readSettings();
    // The Bluetooth result is delivered through a queued connection, for which Qt must be able to
    // copy the argument by its registered type.
    qRegisterMetaType<BTDeviceList>("BTDeviceList");

    connect(ui->closeButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->connectButton, &QPushButton::clicked, this, &ConnectDialog::connectRequest);
    connect(ui->discoverButton, &QPushButton::clicked, this, &ConnectDialog::discoverRequest);
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &ConnectDialog::selectionChanged);
    for (QListWidget* list : {ui->listUSB, ui->listBT, ui->list_com, ui->list_net})
        connect(list, &QListWidget::itemSelectionChanged, this, &ConnectDialog::selectionChanged);
    connect(ui->discoverNetButton, &QPushButton::clicked, this, &ConnectDialog::discoverNetRequest);
    if (seeker_) {
        connect(seeker_.get(), &ZXXSeeker::deviceUSBListChanged, this, &ConnectDialog::updateUSBTab,
                Qt::QueuedConnection);
        connect(seeker_.get(), &ZXXSeeker::discoveredBTDevices, this, &ConnectDialog::updateBTTab,
                Qt::QueuedConnection);
        connect(seeker_.get(), &ZXXSeeker::discoveredNetDevices, this, &ConnectDialog::updateNetTab);
    }
    connect(ui->checkbox_net, &QCheckBox::stateChanged, this, &ConnectDialog::checkboxNetStatus);
    connect(ui->checkbox_port, &QCheckBox::stateChanged, this, &ConnectDialog::checkboxPort);

    dirList_ = new detail::DirList(this);
    // Connected before the setText below, so that setting "/dev/" already asks for the first
    // suggestions.
    connect(ui->custom_com, &QLineEdit::textChanged, dirList_, &detail::DirList::suggest);
    connect(dirList_, &detail::DirList::suggestions, this, &ConnectDialog::updateCOMTab);
    ui->custom_com->setMaxLength(100);
    ui->custom_com->setText(QStringLiteral("/dev/"));

    // Hidden tabs keep their index, so the page constants still match the tab widget and the two
    // lists can go on being filled.
    ui->tabWidget->setTabVisible(BluetoothPage, false);
    ui->tabWidget->setTabVisible(ComPage, false);
}

ConnectDialog::~ConnectDialog()
{
    // Must come before ui is deleted, because it reads the current tab from the widgets.
    writeSettings();
    delete ui;
}

bool ConnectDialog::execute()
{
    show();
    const int result = exec();
    // Ending through accept() or reject() brings no close event, so the network search is stopped
    // here as well as in closeEvent.
    if (seeker_) {
        seeker_->setEnabledNetTimer(false);
        seeker_->cancelDiscoverNet();
    }
    return result == QDialog::Accepted;
}

// An index outside the four pages, such as the -1 of a tab widget without a current tab, gives
// null. Callers that pass currentIndex() test for it; refill does not, as it is given page
// constants only.
QListWidget* ConnectDialog::pageList(int page) const
{
    switch (page) {
    case UsbPage:
        return ui->listUSB;
    case BluetoothPage:
        return ui->listBT;
    case ComPage:
        return ui->list_com;
    case NetPage:
        return ui->list_net;
    default:
        return nullptr;
    }
}

// Replaces the rows and strings of a page together. The strings list must be at least as long as
// texts, since both are read with the same index.
void ConnectDialog::refill(int page, const QStringList& texts, const QStringList& strings)
{
    QListWidget* list = pageList(page);
    // The selection is remembered by its text because row numbers shift as devices come and go. If
    // B was chosen in A, B and the new list is B, C, the selection moves from row 1 to row 0; if B
    // is gone, nothing is restored.
    const QString remembered = list->currentItem() ? list->currentItem()->text() : QString();
    list->clear();
    strings_[page].clear();
    for (int i = 0; i < texts.size(); ++i) {
        list->addItem(texts[i]);
        strings_[page].append(strings[i]);
        if (!remembered.isEmpty() && texts[i] == remembered)
            list->setCurrentRow(list->count() - 1);
    }
}

void ConnectDialog::updateUSBTab()
{
    std::vector<QString> devices;
    if (seeker_)
        seeker_->listUSBDevices(devices);
    QStringList texts, strings;
    for (const QString& device : devices) {
        const QString id = deviceId(device);
        QString conn = device;
        // A device whose id begins with 4 gets a new string built from that id; the others keep
        // the seeker's string. If building fails, the device gets no row, so texts and strings
        // stay in step.
        if (id.startsWith(QLatin1Char('4'))) {
            char out[COMM_CONN_STRING_SIZE] = {};
            if (comm_make_conn_string_ftdi_serial(out, id.toUtf8().constData(), 38400, 8, 1, 0, 0) != 0)
                continue;
            conn = bufferText(out);
        }
        texts.append(id);
        strings.append(conn);
    }
    refill(UsbPage, texts, strings);
}

void ConnectDialog::updateBTTab(BTDeviceList devices, bool done)
{
    QStringList texts, strings;
    const QByteArray pin = bluetoothPin();
    for (const auto& [name, address] : devices) {
        char out[COMM_CONN_STRING_SIZE] = {};
        if (ZXX_make_bt_conn_string(out, address.toUtf8().constData(), name.toUtf8().constData(), pin.constData())
            != 0)
            continue;  // no string can be built for it: no row either
        // A device without a name is listed by its address, so that no row is blank.
        texts.append(name.isEmpty() ? address : name);
        strings.append(bufferText(out));
    }
    refill(BluetoothPage, texts, strings);
    // Results can arrive in several calls. discoverRequest disabled the button, and only the call
    // marked done gives it back.
    if (done)
        ui->discoverButton->setEnabled(true);
}

void ConnectDialog::updateNetTab(QStringList addresses)
{
    QStringList texts, strings;
    for (const QString& address : addresses) {
        // Discovery supplies addresses without a port, so these rows use the default one.
        const QString conn = netString(address, kDefaultPort);
        if (conn.isEmpty())
            continue;
        texts.append(address);
        strings.append(conn);
    }
    refill(NetPage, texts, strings);
}

void ConnectDialog::updateCOMTab(QString path, QStringList files)
{
    // With no files the old rows stay and only the selection below is worked out again.
    if (!files.isEmpty()) {
        QString prefix = path;
        // Both "/dev" and "/dev/" must lead to /dev/ttyS0, without a missing or doubled slash.
        if (!prefix.isEmpty() && !prefix.endsWith(QLatin1Char('/')))
            prefix += QLatin1Char('/');
        ui->list_com->clear();
        strings_[ComPage].clear();
        for (const QString& file : files) {
            const QString full = prefix + file;
            char out[COMM_CONN_STRING_SIZE] = {};
            if (comm_make_conn_string_serial_path(out, full.toUtf8().constData(), 115200, 8, 1, 0, 0) != 0)
                continue;  // path too long for a connection string
            ui->list_com->addItem(full);
            strings_[ComPage].append(bufferText(out));
        }
    }
    // The selection is dropped first, so nothing stays chosen when no row matches. With the rows
    // /dev/ttyS0 and /dev/ttyUSB0 left standing, the path /dev/ttyU selects the second; if several
    // rows match, the first wins.
    ui->list_com->setCurrentRow(-1);
    for (int i = 0; i < ui->list_com->count(); ++i) {
        if (ui->list_com->item(i)->text().startsWith(path, Qt::CaseSensitive)) {
            ui->list_com->setCurrentRow(i);
            break;
        }
    }
}

void ConnectDialog::selectionChanged()
{
    // Serves tab changes as well as selection changes, so a row chosen on another page does not
    // enable the button.
    QListWidget* list = pageList(ui->tabWidget->currentIndex());
    ui->connectButton->setEnabled(list && list->currentRow() >= 0);
}

void ConnectDialog::connectRequest()
{
    const int page = ui->tabWidget->currentIndex();
    // On the network page a ticked box makes the typed address take precedence over a chosen row.
    if (page == NetPage && ui->checkbox_net->isChecked()) {
        int port = kDefaultPort;
        if (!ui->checkbox_port->isChecked()) {
            bool ok = false;
            port = ui->edit_port->text().toInt(&ok, 10);
            // Empty or non-numeric text clears ok, and 70000 fails the range test. In both cases
            // the dialog stays open for a correction.
            if (!ok || port < 0 || port > 65535) {
                QMessageBox::critical(this, tr("Wrong port"), tr("You have entered wrong port number!"),
                                      QMessageBox::Ok);
                return;
            }
        }
        QString host = ui->edit_net->text();
        const QHostInfo info = QHostInfo::fromName(host);
        // A resolved name is replaced by its first address. If the lookup fails, the text goes on
        // as typed and netString decides whether it is usable.
        if (info.error() == QHostInfo::NoError && !info.addresses().isEmpty())
            host = info.addresses().first().toString();
        const QString conn = netString(host, port);
        if (conn.isEmpty()) {
            QMessageBox::critical(this, tr("Wrong address"), tr("You have entered wrong address!"),
                                  QMessageBox::Ok);
            return;
        }
        connString_ = conn;
    } else {
        QListWidget* list = pageList(page);
        const int row = list ? list->currentRow() : -1;
        // The first test also covers a missing list, before page is used as an index. The second
        // keeps at() within range if list and strings differ in length.
        if (row < 0 || row >= strings_[page].size())
            return;  // nothing chosen
        connString_ = strings_[page].at(row);
    }
    // Reached only after connString_ has been set; every failure above returns with the dialog
    // still open.
    accept();
}

void ConnectDialog::discoverRequest()
{
    // The disabled button doubles as the mark of a running search, so a second request is dropped.
    if (!ui->discoverButton->isEnabled())
        return;
    ui->discoverButton->setEnabled(false);
    if (seeker_)
        seeker_->discoverBT();
}

void ConnectDialog::discoverNetRequest()
{
    ZXX_net_broadcast_reset_list();
    // The rows come back through updateNetTab when the seeker next reports addresses.
    ui->list_net->clear();
    ZXX_send_broadcast_net_message("255.255.255.255", 4455);
}

void ConnectDialog::checkboxNetStatus(int state)
{
    if (state == Qt::Unchecked) {
        ui->edit_net->setEnabled(false);
        ui->connectButton->setEnabled(false);
    } else if (state == Qt::Checked) {
        // A typed address needs no list row, so the connect button is enabled here even if
        // selectionChanged had disabled it.
        ui->edit_net->setEnabled(true);
        ui->connectButton->setEnabled(true);
    }
}

void ConnectDialog::checkboxPort(int state)
{
    // While this box is ticked connectRequest uses the default port and does not read the field,
    // so the field is open for editing only when it is unticked.
    if (state == Qt::Unchecked)
        ui->edit_port->setEnabled(true);
    else if (state == Qt::Checked)
        ui->edit_port->setEnabled(false);
}

void ConnectDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Without a seeker nothing is searched for, but a typed network address can still be used.
    if (!seeker_)
        return;
    ui->tabWidget->setTabEnabled(BluetoothPage, seeker_->isBTAvailable());
    seeker_->discoverNet();
    seeker_->setEnabledNetTimer(true);
}

void ConnectDialog::closeEvent(QCloseEvent* event)
{
    if (seeker_) {
        seeker_->cancelDiscoverBT();
        // A cancelled search need not end with a call marked done, so the button is enabled here
        // for the next showing.
        ui->discoverButton->setEnabled(true);
        seeker_->setEnabledNetTimer(false);
        seeker_->cancelDiscoverNet();
    }
    QDialog::closeEvent(event);
}

void ConnectDialog::keyPressEvent(QKeyEvent* event)
{
    // Arrow keys that reach the dialog move the selection of the visible list by one row, stopping
    // at either end. They are used up even when no row is chosen, and then change nothing.
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        QListWidget* list = pageList(ui->tabWidget->currentIndex());
        if (list && list->currentRow() >= 0) {
            const int next = list->currentRow() + (event->key() == Qt::Key_Up ? -1 : 1);
            if (next >= 0 && next < list->count())
                list->setCurrentRow(next);
        }
        return;
    }
    QDialog::keyPressEvent(event);
}

void ConnectDialog::readSettings()
{
    QSettings settings;
    const QString tab = settings.value(QStringLiteral("ConnectDialog/tab"), QStringLiteral("USB")).toString();
    // The stored value is a tab label. Bluetooth and COM name pages that the constructor hides, so
    // they lead to the network page; an unknown label leads to USB.
    if (tab == QLatin1String("Net") || tab == QLatin1String("Bluetooth") || tab == QLatin1String("COM"))
        ui->tabWidget->setCurrentIndex(NetPage);
    else
        ui->tabWidget->setCurrentIndex(UsbPage);
}

void ConnectDialog::writeSettings()
{
    // Stores the label and not the index, because readSettings compares texts.
    QSettings().setValue(QStringLiteral("ConnectDialog/tab"),
                         ui->tabWidget->tabText(ui->tabWidget->currentIndex()));
}
