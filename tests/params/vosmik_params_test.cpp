// The main-board parameter dialog against the emulated core logger: what is
// read, what is written back, and what is refused.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QSettings>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <cstring>
#include <vector>

#include "params/params_dialog.h"
#include "params/vosmik_params.h"
#include "tests/common/modal_helper.h"
#include "tests/common/test_util.h"
#include "tests/protocols/logger_fixture.h"

namespace {

// Message ids for reading and writing the block. The tests use them to make one of the two steps
// fail, and the second also to pick the writes out of the received messages.
constexpr uint16_t kGetParamsMb = 8302;
constexpr uint16_t kSetParamsMb = 8303;

// The raw bytes of the block in memory order. Comparing these instead of single fields also
// catches a change in the reserved bytes.
std::vector<uint8_t> bytesOf(const Z71_params_mb& block)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&block);
    return {p, p + sizeof block};
}

// Finds an editor by its full key. A missing one is reported by name through EXPECT, as ASSERT
// needs a function returning void.
template <typename T>
T* editor(QWidget* dialog, const char* name)
{
    T* found = dialog->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

void clickOk(QWidget* dialog)
{
    dialog->findChild<QDialogButtonBox*>("button_box")->button(QDialogButtonBox::Ok)->click();
}

// Clicks by exact button text, which is how the tests reach Save, Load and Cancel. If no button
// has the text nothing is clicked, and the dialog stays open.
void clickButton(QWidget* dialog, const QString& text)
{
    for (QAbstractButton* b : dialog->findChild<QDialogButtonBox*>("button_box")->buttons()) {
        if (b->text() == text)
            b->click();
    }
}

// Saves a picture of the dialog when VV_SCREENSHOT_DIR names a folder.
void screenshot(QWidget* dialog, const char* name)
{
    const QByteArray dir = qgetenv("VV_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        dialog->grab().save(QString::fromLocal8Bit(dir) + '/' + name);
}

// Gives every test a logger whose block has a known slot and a snapshot of that block taken before
// the dialog opens. The emulator and the two objects handed to VosmikParams come from the base
// fixture.
class VosmikParamsTest : public vvtest::LoggerFixture {
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        // Removes what an earlier test may have left in the settings under this name, so each test
        // starts alike.
        QSettings().remove("Vosmik params");
        // A block with something to see in every shown field.
        vemu::SegmentSetup slot;
        slot.present = true;
        slot.enabled = true;
        slot.position = 4.5f;
        emu->setSegment(4, slot);
        // Taken after slot 4 is set, or the later comparisons would miss it. The tests treat this
        // copy as the block's state before any edit.
        before = emu->paramsMb();
    }

    // Keeps the write requests in the order they arrived. The list of received messages also holds
    // other requests, such as the read when the dialog opens.
    std::vector<vemu::Received> writes() const
    {
        std::vector<vemu::Received> out;
        for (const vemu::Received& r : emu->received()) {
            if (r.id == kSetParamsMb)
                out.push_back(r);
        }
        return out;
    }

    Z71_params_mb before{};
    // Holds the queued answers to modal windows. The steps must be queued before show(), because
    // show() does not return until the dialog is done.
    vvtest::ModalDriver driver;
};

} // namespace

TEST_F(VosmikParamsTest, OkWithoutChangesWritesTheSameBlock)
{
    driver.then([](QWidget* w) {
        screenshot(w, "vosmik_params.png");
        clickOk(w);
    });
    VosmikParams params(z29, z71);
    EXPECT_TRUE(params.show("Vosmik"));

    const std::vector<vemu::Received> sent = writes();
    // Ok sends the block once even when nothing was edited, and what is sent must equal what was
    // read, byte for byte.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].word, 2);
    EXPECT_EQ(sent[0].data, bytesOf(before));
    EXPECT_EQ(bytesOf(emu->paramsMb()), bytesOf(before));
    EXPECT_TRUE(driver.unexpected().isEmpty());
}

TEST_F(VosmikParamsTest, ShowsTheBlockUnderKeyedEditors)
{
    driver.then([&](QWidget* w) {
        EXPECT_EQ(w->findChild<QGroupBox*>("group_box")->title(), "Vosmik params");
        EXPECT_EQ(editor<QSpinBox>(w, "Params.Ethernet.Port")->value(), before.port);
        EXPECT_EQ(editor<QCheckBox>(w, "Params.Ethernet.UseDHCP")->isChecked(), before.dhcp != 0);
        EXPECT_EQ(editor<QLineEdit>(w, "Params.Ethernet.IP")->text(),
                  QString("%1.%2.%3.%4").arg(before.ip[0]).arg(before.ip[1]).arg(before.ip[2]).arg(before.ip[3]));
        // Slots count from 0 in the keys, so slot 4, set in SetUp, appears as
        // "Params.Params.DSPs[4].Position" with 4.5.
        for (int i = 0; i < 8; ++i) {
            // Kept in a named variable because editor() takes a plain character pointer, which is
            // valid for as long as this array lives.
            const QByteArray enabled = QString("Params.Params.DSPs[%1].Enabled").arg(i).toLatin1();
            const QByteArray position = QString("Params.Params.DSPs[%1].Position").arg(i).toLatin1();
            EXPECT_EQ(editor<QCheckBox>(w, enabled.constData())->isChecked(), before.dsp[i].enabled != 0);
            EXPECT_FLOAT_EQ(float(editor<QDoubleSpinBox>(w, position.constData())->value()), before.dsp[i].position);
        }
        // The block's own position, in lower case and with a single "Params", is a different
        // editor from the slots' "Position".
        EXPECT_FLOAT_EQ(float(editor<QDoubleSpinBox>(w, "Params.position")->value()), before.position);
        clickButton(w, "Cancel");
    });
    VosmikParams params(z29, z71);
    EXPECT_FALSE(params.show("Vosmik"));
    EXPECT_TRUE(writes().empty());
}

TEST_F(VosmikParamsTest, EditsLandAtTheirOffsetsOnly)
{
    driver.then([](QWidget* w) {
        editor<QCheckBox>(w, "Params.Ethernet.UseDHCP")->setChecked(true);
        // The largest number that the two port bytes of the record can hold.
        editor<QSpinBox>(w, "Params.Ethernet.Port")->setValue(65535);
        editor<QLineEdit>(w, "Params.Ethernet.IP")->setText("10.0.0.7");
        editor<QLineEdit>(w, "Params.Ethernet.NetMask")->setText("255.255.0.0");
        // An octet left empty counts as 0, so this address is accepted and written as 192.168.0.1.
        editor<QLineEdit>(w, "Params.Ethernet.GW")->setText("192.168..1");
        editor<QDoubleSpinBox>(w, "Params.Params.DSPs[2].Position")->setValue(7.25);
        editor<QCheckBox>(w, "Params.Params.DSPs[6].Enabled")->setChecked(true);
        editor<QDoubleSpinBox>(w, "Params.position")->setValue(12.5);
        clickOk(w);
    });
    VosmikParams params(z29, z71);
    EXPECT_TRUE(params.show("Vosmik"));

    // Starts as a copy of the old block and changes the edited fields alone, so the byte
    // comparison also proves that everything else was left as it was.
    Z71_params_mb expected = before;
    expected.dhcp = 1;
    expected.port = 65535;
    const uint8_t ip[4] = {10, 0, 0, 7}, mask[4] = {255, 255, 0, 0}, gw[4] = {192, 168, 0, 1};
    std::memcpy(expected.ip, ip, 4);
    std::memcpy(expected.mask, mask, 4);
    std::memcpy(expected.gateway, gw, 4);
    expected.dsp[2].position = 7.25f;
    expected.dsp[6].enabled = 1;
    expected.position = 12.5f;
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_EQ(writes()[0].data, bytesOf(expected));
    EXPECT_EQ(bytesOf(emu->paramsMb()), bytesOf(expected));
    // Byte offsets of the wire record.
    const std::vector<uint8_t> data = writes()[0].data;
    EXPECT_EQ(data[8], 1);
    // The port takes bytes 10 and 11, low byte first.
    EXPECT_EQ(data[10] | (data[11] << 8), 65535);
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 12, data.begin() + 16), (std::vector<uint8_t>{10, 0, 0, 7}));
    float position = 0;
    // The slot records start at byte 40 and take 24 bytes each, so slot 2 starts at 40 + 48 = 88
    // with its position first. The bytes are copied out because a byte buffer may not be read
    // directly as a float.
    std::memcpy(&position, &data[40 + 24 * 2], 4);
    EXPECT_FLOAT_EQ(position, 7.25f);
}

TEST_F(VosmikParamsTest, OutOfRangePortAndAddressAreRefused)
{
    driver
        .then([](QWidget* w) {
            // The spin box itself takes 70000. The limit of 65535 is checked when Ok is clicked,
            // which shows a message and brings the dialog back.
            editor<QSpinBox>(w, "Params.Ethernet.Port")->setValue(70000);
            clickOk(w);
        })
        .thenMessageBox()
        .then([](QWidget* w) {
            // The port is corrected in the same step, so the second refusal can come from the mask
            // alone, whose 300 does not fit in one byte.
            editor<QSpinBox>(w, "Params.Ethernet.Port")->setValue(5000);
            editor<QLineEdit>(w, "Params.Ethernet.NetMask")->setText("255.300.0.0");
            clickOk(w);
        })
        .thenMessageBox()
        .then([](QWidget* w) {
            editor<QLineEdit>(w, "Params.Ethernet.NetMask")->setText("255.255.255.0");
            clickOk(w);
        });
    VosmikParams params(z29, z71);
    EXPECT_TRUE(params.show("Vosmik"));
    // One message for each refusal: the first names the limit, the second the field.
    ASSERT_EQ(driver.messages().size(), 2);
    EXPECT_TRUE(driver.messages()[0].contains("65535"));
    EXPECT_TRUE(driver.messages()[1].contains("Netmask"));
    EXPECT_EQ(driver.pending(), 0);

    // A single write in spite of three clicks on Ok, so a refused attempt sends nothing to the
    // logger.
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_EQ(emu->paramsMb().port, 5000);
    const uint8_t mask[4] = {255, 255, 255, 0};
    EXPECT_EQ(std::memcmp(emu->paramsMb().mask, mask, 4), 0);
}

TEST_F(VosmikParamsTest, FailedWriteIsReported)
{
    // The fault hits the write alone. The block is still read and the dialog opens, but after the
    // message show() returns false and the logger keeps its old block.
    emu->injectFault(vvtest::errorStatus(kSetParamsMb));
    driver.then([](QWidget* w) { clickOk(w); }).thenMessageBox();
    VosmikParams params(z29, z71);
    EXPECT_FALSE(params.show("Vosmik"));
    ASSERT_EQ(driver.messages().size(), 1);
    EXPECT_TRUE(driver.messages()[0].contains("could not be written"));
    EXPECT_EQ(bytesOf(emu->paramsMb()), bytesOf(before));
}

TEST_F(VosmikParamsTest, FailedReadOrNoProtocolShowsNothing)
{
    // With the read failing no dialog appears. No step is queued, so any modal window would turn
    // up in unexpected().
    emu->injectFault(vvtest::errorStatus(kGetParamsMb));
    VosmikParams params(z29, z71);
    EXPECT_FALSE(params.show("Vosmik"));
    // Without a protocol object show() has to give up before it reads anything.
    VosmikParams unconnected(z29, nullptr);
    EXPECT_FALSE(unconnected.show("Vosmik"));
    EXPECT_TRUE(driver.unexpected().isEmpty());
    EXPECT_TRUE(writes().empty());
}

TEST_F(VosmikParamsTest, SavedFileRestoresEverySlotAndCancelWritesNothing)
{
    vvtest::TempDir dir;
    const QString file = QString::fromStdString(dir.file("vosmik_params.txt"));
    QString proposed;
    // Stands in for the file dialog for both Save and Load and notes the path the dialog proposes.
    // The chooser is static and captures locals of this test by reference, so it is reset further
    // down, before they go out of scope.
    ParamsDialog::setFileChooser([&](QWidget*, const QString&, const QString& path, const QString&, bool) {
        proposed = path;
        return file;
    });

    // Edit every slot differently, save, cancel.
    driver.then([](QWidget* w) {
        // Positions 10 to 17, a different one for each slot, so that values swapped between slots
        // would be noticed.
        for (int i = 0; i < 8; ++i) {
            const QByteArray position = QString("Params.Params.DSPs[%1].Position").arg(i).toLatin1();
            editor<QDoubleSpinBox>(w, position.constData())->setValue(10 + i);
        }
        editor<QLineEdit>(w, "Params.Ethernet.IP")->setText("10.1.2.3");
        // Save leaves the dialog open. Cancel then closes it, so the edits exist in the file and
        // not in the logger.
        clickButton(w, "Save");
        clickButton(w, "Cancel");
    });
    VosmikParams params(z29, z71);
    EXPECT_FALSE(params.show("Vosmik"));
    EXPECT_TRUE(proposed.endsWith("/vosmik_params.txt"));
    EXPECT_TRUE(writes().empty());
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    // Slot 7 holds 10 + 7 = 17. The line break is part of the match, so a longer number such as
    // 17.5 would not pass.
    EXPECT_TRUE(text.contains("Params.Params.DSPs[7].Position = 17\n"));
    EXPECT_TRUE(text.contains("Params.Ethernet.IP = 10.1.2.3\n"));

    // Load it in a fresh dialog and accept: every slot gets its own value.
    driver.then([](QWidget* w) {
        clickButton(w, "Load");
        clickOk(w);
    });
    EXPECT_TRUE(params.show("Vosmik"));
    ParamsDialog::setFileChooser(nullptr);
    const Z71_params_mb after = emu->paramsMb();
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(after.dsp[i].position, float(10 + i)) << i;
    const uint8_t ip[4] = {10, 1, 2, 3};
    EXPECT_EQ(std::memcmp(after.ip, ip, 4), 0);
    // The reserved bytes must come through the load and the write as the logger had them.
    EXPECT_EQ(std::memcmp(after.reserved0, before.reserved0, sizeof before.reserved0), 0);
}
