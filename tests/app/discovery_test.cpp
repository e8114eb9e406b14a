// Network discovery on loopback: the seeker publishes the emulated logger,
// and the connection dialog lists it and hands back its connection string.

#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>
#include <QUdpSocket>

#include <functional>

#include "app/connectdialog.h"
#include "device/zxx_comm.h"
#include "protocols/zxx_seeker.h"
#include "tests/app/app_test_util.h"
#include "tests/common/modal_helper.h"
#include "tests/emulator/wire.h"
#include "ui_connectdialog.h"

using namespace apptest;

namespace {

class DiscoveryTest : public ShellTest {};

struct Connected {
    bool accepted = false;
    QStringList listed;   // what the network page listed
    QString connString;
};

// Opens the connection dialog on its network page, asks at once (rather than
// at the 16th tick), runs `afterAsking`, and once something is listed
// connects to the first row.
Connected discoverAndConnect(const std::function<void()>& afterAsking = {})
{
    auto seeker = std::make_shared<ZXXSeeker>();
    ConnectDialog dialog(seeker);
    vvtest::ModalDriver driver(20);
    Connected result;
    driver.then([&](QWidget* modal) {
        ASSERT_EQ(modal, &dialog);
        Ui_ConnectDialog* ui = dialog.form();
        ui->tabWidget->setCurrentIndex(ConnectDialog::NetPage);
        ui->discoverNetButton->click();   // the list starts empty
        if (afterAsking)
            afterAsking();
        ASSERT_TRUE(waitFor([&] { return ui->list_net->count() > 0; }, 10000));
        for (int i = 0; i < ui->list_net->count(); ++i)
            result.listed << ui->list_net->item(i)->text();
        ui->list_net->setCurrentRow(0);
        EXPECT_TRUE(ui->connectButton->isEnabled());
        ui->connectButton->click();
    });
    result.accepted = dialog.execute();
    result.connString = dialog.connectionString();
    return result;
}

TEST_F(DiscoveryTest, ConnectDialogListsTheDiscoveredLogger)
{
    auto emu = startLogger(true);
    ASSERT_TRUE(emu);
    const Connected c = discoverAndConnect();
    EXPECT_TRUE(c.accepted);
    EXPECT_EQ(c.listed.value(0), "127.0.0.1");
    EXPECT_EQ(c.connString, netConnString(4444));
    EXPECT_GE(emu->discoveryRequests(), 1u);
}

// A discovery reply as any peer on the network may send it to the program's
// listener.
QByteArray discoveryReply(const std::string& serial, const std::string& address)
{
    vemu::wire::Frame f;
    f.id = vemu::wire::kDiscoveryReply;
    vemu::wire::Writer(f.data).text(serial, 10).text(address, 16).text("", 40);
    const std::vector<uint8_t> bytes = vemu::wire::encode(f);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

TEST_F(DiscoveryTest, AReplyCannotChooseThePortThroughItsAddress)
{
    QTcpServer chosen;   // the port the hostile reply names
    ASSERT_TRUE(chosen.listen(QHostAddress::LocalHost, 0));
    const std::string hostile = "127.0.0.1/" + std::to_string(chosen.serverPort()) + "/1000";
    const Connected c = discoverAndConnect([&] {
        // The hostile reply first, then an honest one from the same sender:
        // once the honest one is listed, the hostile one has been handled.
        QUdpSocket peer;
        for (const QByteArray& datagram :
             {discoveryReply("O71-HOSTIL", hostile), discoveryReply("O71-000777", "127.0.0.1")})
            ASSERT_EQ(peer.writeDatagram(datagram, QHostAddress::LocalHost, 4455), datagram.size());
    });
    EXPECT_TRUE(c.accepted);
    EXPECT_EQ(c.listed.join(", ").toStdString(), "127.0.0.1");
    EXPECT_EQ(c.connString.toStdString(), netConnString(4444).toStdString());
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
