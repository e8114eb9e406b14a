// USB through the libusb stand-in (bridged to the emulated logger): the
// connection dialog's USB page and a stored USB connection string.

#include <QListWidget>
#include <QSettings>

#include "app/connectdialog.h"
#include "app/mainwindow.h"
#include "app/statusbarwidget.h"
#include "protocols/zxx_device.h"
#include "protocols/zxx_seeker.h"
#include "tests/app/app_test_util.h"
#include "tests/transports/fake_libusb.h"
#include "ui_connectdialog.h"

using namespace apptest;

namespace {

// Plugs made-up USB devices into a fake bus and follows them through the application, first in the
// lists of the seeker and the connection dialog, then from a stored connection string to a running
// session. The fake bus is global: fakeusb::setDevices replaces the whole set of devices and ties
// it to the port of the emulator. The fixture therefore starts the emulator first and empties the
// bus after each test.
fakeusb::Device usbDevice(const char* serial, uint8_t port)
{
    fakeusb::Device d;
    d.serial = serial;
    d.port = port;
    return d;
}

class UsbTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        emu = startLogger();
        // A fatal failure in SetUp makes gtest skip the test body, so the bodies may use emu
        // without a null check.
        ASSERT_TRUE(emu);
    }
    void TearDown() override
    {
        // The device set outlives the fixture, so without this the next test would find devices
        // tied to the port of an emulator that is gone.
        fakeusb::setDevices({}, 0);
        ShellTest::TearDown();
    }
    std::unique_ptr<vemu::Emulator> emu;
};

TEST_F(UsbTest, UsbPageListsSerialsKeepsTheSelectionAndMakesFtdiStringsForSerialsWithFour)
{
    fakeusb::setDevices({usbDevice("U71B002", 1), usbDevice("4123ABC", 2)}, emu->port());
    auto seeker = std::make_shared<ZXXSeeker>();
    std::vector<QString> listed;
    seeker->listUSBDevices(listed);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], "USBU/U71B002/1781/0c45");

    ConnectDialog dialog(seeker);
    Ui_ConnectDialog* ui = dialog.form();
    ASSERT_EQ(ui->listUSB->count(), 2);
    EXPECT_EQ(ui->listUSB->item(0)->text(), "U71B002");
    EXPECT_EQ(ui->listUSB->item(1)->text(), "4123ABC");
    // The serial decides the form of the string: 4123ABC becomes a USBS string with 38400 and
    // further line parameters, U71B002 a USBU string with two ids.
    const QStringList strings = dialog.pageStrings(ConnectDialog::UsbPage);
    EXPECT_EQ(strings.value(0), "USBU/U71B002/1781/0c45");
    EXPECT_EQ(strings.value(1), "USBS/4123ABC/38400/8/1/0/0");

    // Another device goes and comes back while one is selected: the selection stays.
    ui->listUSB->setCurrentRow(1);
    EXPECT_TRUE(ui->connectButton->isEnabled());
    fakeusb::setDevices({usbDevice("4123ABC", 2)}, emu->port());
    // The arrival watcher reports the change; the page lists the devices again.
    ASSERT_TRUE(waitFor([&] { return ui->listUSB->count() == 1; }, 15000));
    EXPECT_EQ(ui->listUSB->currentItem()->text(), "4123ABC");
    // The chosen device moves from row 0 back to row 1, so the selection has to follow the serial
    // and not the row number.
    fakeusb::setDevices({usbDevice("U71B002", 1), usbDevice("4123ABC", 2)}, emu->port());
    dialog.updateUSBTab();
    EXPECT_EQ(ui->listUSB->currentRow(), 1);
    dialog.connectRequest();
    EXPECT_EQ(dialog.connectionString(), "USBS/4123ABC/38400/8/1/0/0");
}

TEST_F(UsbTest, StoredUsbStringConnectsToTheLogger)
{
    fakeusb::setDevices({usbDevice("U71B002", 1)}, emu->port());
    QSettings().setValue("Connection/ConnString", "USBU/U71B002/1781/0c45");
    MainWindow w;
    ASSERT_TRUE(waitFor([&] { return w.statusBarWidget()->deviceText() == "Device connected"; }, 15000));
    // The event mask is awaited separately, since the status text may change before the logger has
    // received it.
    ASSERT_TRUE(waitFor([&] { return emu->eventMask() == 3; }));
    EXPECT_EQ(w.device()->type(), 26);
    w.close();
    // Read without waiting: the mask must already be cleared by the time close() returns.
    EXPECT_EQ(emu->eventMask(), 0u);
}

} // namespace
