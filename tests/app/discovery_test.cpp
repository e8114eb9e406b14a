// Network discovery on loopback: the seeker publishes the emulated logger,
// and the connection dialog lists it and hands back its connection string.

#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include "app/connectdialog.h"
#include "device/zxx_comm.h"
#include "protocols/zxx_seeker.h"
#include "tests/app/app_test_util.h"
#include "tests/common/modal_helper.h"
#include "ui_connectdialog.h"

using namespace apptest;

namespace {

class DiscoveryTest : public ShellTest {};

TEST_F(DiscoveryTest, ConnectDialogListsTheDiscoveredLogger)
{
    auto emu = startLogger(true);
    ASSERT_TRUE(emu);
    auto seeker = std::make_shared<ZXXSeeker>();
    ConnectDialog dialog(seeker);
    vvtest::ModalDriver driver(20);
    QString listed;
    driver.then([&](QWidget* modal) {
        ASSERT_EQ(modal, &dialog);
        Ui_ConnectDialog* ui = dialog.form();
        ui->tabWidget->setCurrentIndex(ConnectDialog::NetPage);
        ui->discoverNetButton->click();  // ask at once rather than at the 16th tick
        ASSERT_TRUE(waitFor([&] { return ui->list_net->count() > 0; }, 10000));
        listed = ui->list_net->item(0)->text();
        ui->list_net->setCurrentRow(0);
        EXPECT_TRUE(ui->connectButton->isEnabled());
        ui->connectButton->click();
    });
    EXPECT_TRUE(dialog.execute());
    EXPECT_EQ(listed, "127.0.0.1");
    EXPECT_EQ(dialog.connectionString(), netConnString(4444));
    EXPECT_GE(emu->discoveryRequests(), 1u);
}

TEST_F(DiscoveryTest, SeekerPollsOncePerTickHoweverOftenDiscoveryStarts)
{
    ZXXSeeker seeker;
    // Opening the dialog twice calls discoverNet twice: still one poll per tick.
    seeker.discoverNet();
    seeker.discoverNet();
    auto* timer = seeker.findChild<QTimer*>();
    ASSERT_TRUE(timer);
    QSignalSpy ticks(timer, &QTimer::timeout);
    seeker.setEnabledNetTimer(true);
    ASSERT_TRUE(waitFor([&] { return ticks.count() >= 2; }, 10000));
    seeker.setEnabledNetTimer(false);
    EXPECT_EQ(seeker.tickCount(), ticks.count() % 16);
    seeker.cancelDiscoverNet();
}

TEST_F(DiscoveryTest, SeekerPublishesWhileListedAndRebroadcastsEverySixteenTicks)
{
    auto emu = startLogger(true);
    ASSERT_TRUE(emu);
    ZXXSeeker seeker;
    QSignalSpy published(&seeker, &ZXXSeeker::discoveredNetDevices);
    QSignalSpy names(&seeker, &ZXXSeeker::discoveredNetDevicesName);
    seeker.discoverNet();
    // The test runs the ticks. Nothing answers before the first request: 15
    // ticks publish nothing; the 16th publishes an empty list and broadcasts
    // the request.
    for (int tick = 1; tick < 16; ++tick)
        seeker.updateNetList();
    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(seeker.tickCount(), 15);
    seeker.updateNetList();
    ASSERT_EQ(published.count(), 1);
    EXPECT_TRUE(published.at(0).at(0).toStringList().isEmpty());
    EXPECT_EQ(seeker.tickCount(), 0);
    // Once the answer is in, every tick publishes it.
    ASSERT_TRUE(waitFor([&] {
        ZXX_message_list list{};
        return ZXX_broadcast_list(&list) == 0 && list.count > 0;
    }, 10000));
    EXPECT_GE(emu->discoveryRequests(), 1u);
    seeker.updateNetList();
    seeker.updateNetList();
    ASSERT_EQ(names.count(), 2);
    EXPECT_EQ(published.count(), 3);
    EXPECT_EQ(published.last().at(0).toStringList(), QStringList{"127.0.0.1"});
    const auto map = names.last().at(0).value<QHash<QString, QString>>();
    EXPECT_EQ(map.value("127.0.0.1"), "O71-000123");
    seeker.cancelDiscoverNet();
}

} // namespace
