// The maintenance page and its status tables against the emulated core logger.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>

#include <cstring>

#include "app/filedialogs.h"
#include "app/graphpanel.h"
#include "protocols/spectra.h"
#include "service/maintenancewidget.h"
#include "tests/maintenance/service_fixture.h"
#include "tests/plots/plot_test_util.h"

using servicetest::Responder;

namespace {

// Drives one page through its widgets, found by object name, so a test acts as a user would and
// then reads the effect from the widgets, the emulator's request log or the saved files. SetUp()
// has a logger running before open() creates the page, and `page` lives as long as the test.
class Maintenance : public servicetest::ServiceFixture {
protected:
    // Few events: the status reads have short time-outs on a loaded machine.
    void SetUp() override { begin(vvtest::quietLogger(), kRate); }
    static constexpr double kRate = 10;

    // A test may pass its own segment list, such as an empty one; otherwise the page shares `dsp`,
    // whose status begin() has already waited for. The list, stepper and protocols go in before
    // show(), because showing the page resets its segment selection.
    void open(QSharedPointer<DSPList> list = {})
    {
        page = std::make_unique<MaintenanceWidget>();
        page->setDSPList(list ? list : dsp);
        page->setStepper(stepper);
        page->setProtocols(z29, z71);
        page->resize(1190, 790);
        page->show();
    }
    // A wrong name or widget type yields null; the expectation then prints the name, which tells a
    // renamed widget apart from a wrong value.
    template <class W> W* child(const QString& name) const
    {
        W* w = page->findChild<W*>(name);
        EXPECT_TRUE(w) << name.toStdString();
        return w;
    }
    void click(const char* name) { child<QPushButton>(name)->click(); }
    QStringList comboItems(const char* name) const
    {
        QStringList out;
        auto* c = child<QComboBox>(name);
        for (int i = 0; i < c->count(); ++i)
            out << c->itemText(i);
        return out;
    }
    QString cell(const char* table, int row, int column) const
    {
        QTableWidgetItem* item = child<QTableWidget>(table)->item(row, column);
        return item ? item->text() : QStringLiteral("<none>");
    }
    // Runs a test accumulation of `seconds` to its end.
    void accumulate(int seconds)
    {
        // The button's text is the state to follow: "Stop" while accumulating and "Accumulate"
        // again at the end. The label must start at "0/N" straight after the click, which shows
        // that the spin box value was taken. The 20 s limit bounds the wait, and a fatal failure
        // here leaves only this helper, not the calling test.
        child<QSpinBox>("spinBox")->setValue(seconds);
        click("btnAccumulate");
        EXPECT_EQ(child<QLabel>("labelMeas")->text(), QStringLiteral("0/%1").arg(seconds));
        EXPECT_EQ(child<QPushButton>("btnAccumulate")->text(), "Stop");
        ASSERT_TRUE(vvtest::waitFor([&] { return child<QPushButton>("btnAccumulate")->text() == "Accumulate"; }, 20000));
    }

    std::unique_ptr<MaintenanceWidget> page;
};

// Returns an empty list when the file cannot be opened, so a size check by the caller fails
// instead of the read. One final newline is dropped first: "a\nb\n" gives two lines, not three.
QStringList lines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QString text = QString::fromUtf8(f.readAll());
    if (text.endsWith('\n'))
        text.chop(1);
    return text.split('\n');
}

} // namespace

TEST_F(Maintenance, SelectorListsEnabledActiveSegments)
{
    vemu::Config config = vvtest::quietLogger();
    // Only indexes 2 and 5 are enabled and active. The selector shows them as segments 3 and 6
    // because its texts count from 1, while currentSegment() counts from 0.
    for (int i = 0; i < 8; ++i)
        config.segments[i] = {i == 2 || i == 5, i == 2 || i == 5, float(i)};
    // SetUp() has already started a logger with the default segments, so it is taken down before
    // another is started with this configuration.
    TearDown();
    begin(config, kRate);
    open();
    EXPECT_EQ(comboItems("comboDSPSel"), QStringList({"Segment 3 - D7100012", "Segment 6 - D7100015"}));
    EXPECT_EQ(page->currentSegment(), 2);
    child<QComboBox>("comboDSPSel")->setCurrentIndex(1);
    EXPECT_EQ(page->currentSegment(), 5);
    // The second entry is selected at this point, so the return to index 2 can only come from
    // hiding and showing the page.
    page->hide();
    page->show();
    EXPECT_EQ(page->currentSegment(), 2) << "back to the first listed segment on every show";
}

TEST_F(Maintenance, NoSegmentListedAddressesNothing)
{
    Responder responder;
    open(QSharedPointer<DSPList>::create());   // nothing enabled and active
    EXPECT_TRUE(comboItems("comboDSPSel").isEmpty());
    EXPECT_EQ(page->currentSegment(), -1);
    bool asked = false;
    // The hook offers a usable folder and notes that it was called. Saving without a segment has
    // to stop before the folder question, so `asked` must stay false.
    FileDialogs::setDirectoryHook([&](QWidget*, const QString&, const QString&, const QString&) {
        asked = true;
        return QString::fromStdString(dir.path().string());
    });
    click("btn_get_params");
    click("btn_set_params");
    click("btnSave");
    click("btnGetStatusDSP");
    EXPECT_FALSE(asked);
    // Both counts are unsigned, so a sum of zero means that neither request was sent.
    EXPECT_EQ(emu->countReceived(kZ71CmdGetParams) + emu->countReceived(kZ71CmdSetParams), 0u);
    // Segment index 0 is node 16, so index -1 lands on node 15. At least one request is expected
    // rather than exactly one, because an unanswered request may be sent again.
    EXPECT_GE(emu->countReceived(kZ71CmdGetStatus, 15), 1u) << "node 15, which no unit answers";
    // The exact list also shows that reading and writing the parameters without a segment open no
    // message box.
    EXPECT_EQ(responder.messages,
              QStringList({"No segment selected: there are no spectra to save.", "Error reading status!"}));
}

TEST_F(Maintenance, TestAccumulationAndSavedSpectra)
{
    Responder responder;
    open();
    accumulate(3);
    EXPECT_EQ(child<QLabel>("labelMeas")->text(), "3/3");
    EXPECT_FALSE(page->spectra()->isAccumulating());

    const QString folder = QString::fromStdString(dir.path().string());
    // The hook stands in for the folder chooser and checks its caption on the way.
    FileDialogs::setDirectoryHook([&](QWidget*, const QString& caption, const QString&, const QString&) {
        EXPECT_EQ(caption, "Select directory to save spectra");
        return folder;
    });
    click("btnSave");
    // The chosen folder must be remembered in the settings.
    EXPECT_EQ(QSettings().value("MaintenanceWindow/Maintenance path").toString(), folder);

    // The expected file contents are computed from the spectra the page holds, one per detector,
    // and not from fixed numbers, since the emulated events differ in detail from run to run.
    Z71_spect32 det[3];
    for (int d = 0; d < 3; ++d)
        page->spectra()->getAccSpectra(0, d, det[d]);
    // One spectrum per second: three seconds of accumulation give a count of 3.
    ASSERT_EQ(det[0].count, 3u);
    // A, B and C are the files of detectors 0 to 2, and S is the file of their sum. In the loop k
    // == 3 therefore takes every detector, while a smaller k takes only d == k.
    const char* names[] = {"A", "B", "C", "S"};
    for (int k = 0; k < 4; ++k) {
        const QStringList l = lines(QStringLiteral("%1/spect_D7100010_%2.spc").arg(folder, names[k]));
        // Two lines of times, 1024 channels and one closing line make 1027. Channel c is on line
        // index 2 + c, so channel 1023 is at 1025 and the closing line at 1026.
        ASSERT_EQ(l.size(), 1027) << names[k];
        uint64_t live = 0, real = 0;
        float fwhm = 0;
        for (int d = 0; d < 3; ++d)
            if (k == 3 || k == d) {
                live += det[d].liveTime;
                real += det[d].realTime;
                fwhm += det[d].fwhm;
            }
        // Times and counts add up in the sum file, but the width is the mean of the three
        // detectors.
        if (k == 3)
            fwhm /= 3.0f;
        EXPECT_EQ(l[0].toULongLong(), live);
        EXPECT_EQ(l[1].toULongLong(), real);
        // The first and last channels are among the samples, so a shift by one line would show at
        // either end.
        for (int c : {0, 300, 661, 1023}) {
            int32_t counts = 0;
            for (int d = 0; d < 3; ++d)
                if (k == 3 || k == d)
                    counts += det[d].channels[c];
            EXPECT_EQ(l[2 + c].toLongLong(), counts) << names[k] << " channel " << c;
        }
        EXPECT_EQ(l[1026], QStringLiteral("%1 0 3 0").arg(double(fwhm), 0, 'f', 2));
    }
    EXPECT_TRUE(responder.messages.isEmpty());
}

TEST_F(Maintenance, SpectrumFileThatCannotBeWrittenIsNamedAndTheOthersAreWritten)
{
    Responder responder;
    open();
    accumulate(1);
    const QString folder = QString::fromStdString(dir.path().string());
    // A directory with the name of B's file makes opening that file for writing fail, while A, C
    // and S can still be written.
    ASSERT_TRUE(QDir(folder).mkdir("spect_D7100010_B.spc"));   // a folder in the way
    FileDialogs::setDirectoryHook([&](QWidget*, const QString&, const QString&, const QString&) { return folder; });
    click("btnSave");
    ASSERT_EQ(responder.messages.size(), 1);
    // Only the start is compared: the heading and the path. The reason after the colon is left
    // open and printed if the check fails.
    EXPECT_TRUE(responder.messages[0].startsWith("The spectra could not all be saved:\n" + folder + "/spect_D7100010_B.spc: "))
        << responder.messages[0].toStdString();
    for (const char* name : {"A", "C", "S"})
        EXPECT_EQ(lines(QStringLiteral("%1/spect_D7100010_%2.spc").arg(folder, name)).size(), 1027) << name;
}

TEST_F(Maintenance, StopKeepsTheDataAndProgressFollowsTheSpinBox)
{
    open();
    // Ten minutes is far longer than the waits below, so the accumulation is still running when
    // the button is pressed the second time.
    child<QSpinBox>("spinBox")->setValue(600);
    click("btnAccumulate");
    ASSERT_TRUE(vvtest::waitFor(
        [&] { return child<QLabel>("labelMeas")->text().section('/', 0, 0).toInt() >= 2; }, 10000));
    // Changing the spin box during a run changes the total shown after the slash, without a
    // restart.
    child<QSpinBox>("spinBox")->setValue(900);
    ASSERT_TRUE(vvtest::waitFor([&] { return child<QLabel>("labelMeas")->text().endsWith("/900"); }, 10000));
    // The same button now stops the run early.
    click("btnAccumulate");
    EXPECT_EQ(child<QPushButton>("btnAccumulate")->text(), "Accumulate");
    EXPECT_FALSE(page->spectra()->isAccumulating());
    Z71_spect32 a{};
    page->spectra()->getAccSpectra(0, 0, a);
    // At least the two spectra seen on the label must survive the stop, and fewer than 600 shows
    // that the run did not go to its end.
    EXPECT_GE(a.count, 2u);
    EXPECT_LT(a.count, 600u);
}

TEST_F(Maintenance, OneTraceAlwaysStaysVisible)
{
    open();
    child<QCheckBox>("checkBox_1")->setChecked(false);
    child<QCheckBox>("checkBox_2")->setChecked(false);
    // The third box is the last one ticked, so the page ticks it again, and its trace stays
    // visible with it.
    child<QCheckBox>("checkBox_3")->setChecked(false);
    EXPECT_TRUE(child<QCheckBox>("checkBox_3")->isChecked());
    auto* plot = child<GraphPanel>("spect");
    EXPECT_FALSE(plot->traceVisible(0));
    EXPECT_FALSE(plot->traceVisible(1));
    EXPECT_TRUE(plot->traceVisible(2));
    // New data redraws the plot, which must not bring back the traces hidden above.
    accumulate(2);   // redrawn with new data: still hidden
    EXPECT_FALSE(plot->traceVisible(0));
    EXPECT_FALSE(plot->traceVisible(1));
    EXPECT_TRUE(plot->traceVisible(2));
}

TEST_F(Maintenance, GetAndSetParamsChangeOnlyTheChosenDetector)
{
    // Detector B of segment 1 with an unknown type.
    alignas(8) Z71_params_dsp p{};
    // The block is read, changed and written back, so only the type of detector B differs from the
    // emulator's defaults. This is done before the page opens.
    ASSERT_TRUE(z71->getParamsDsp(16, p));
    p.det[1].type = 7;
    ASSERT_TRUE(z71->setParamsDsp(16, p));
    Responder responder;
    open();
    child<QComboBox>("comboBox_spect")->setCurrentIndex(1);
    click("btn_get_params");
    EXPECT_EQ(child<QLineEdit>("lineEdit_hv")->text(), "700.00");
    EXPECT_EQ(child<QLineEdit>("lineEdit_gain")->text(), "1.0000");
    // A type without an entry in the combo box falls back to index 0.
    EXPECT_EQ(child<QComboBox>("comboBox_type1")->currentIndex(), 0) << "type 7 shows Off";

    // Taken from the emulator itself, after the type was changed to 7, as the base for the
    // comparison below.
    alignas(8) const Z71_params_dsp before = emu->paramsDsp(0);
    child<QLineEdit>("lineEdit_hv")->setText("812.5");
    child<QLineEdit>("lineEdit_gain")->setText("1.25");
    child<QComboBox>("comboBox_type1")->setCurrentIndex(2);
    click("btn_set_params");
    EXPECT_EQ(responder.messages, QStringList({"Parameters written successfully."}));
    EXPECT_EQ(responder.titles, QStringList({"Info"}));

    // Starting from the earlier block and changing just three fields lets one memcmp catch a
    // change to any other byte, including those of detectors A and C.
    alignas(8) Z71_params_dsp want = before;
    want.det[1].bias = 812.5f;
    want.det[1].gain = 1.25f;
    want.det[1].type = 2;
    alignas(8) const Z71_params_dsp after = emu->paramsDsp(0);
    EXPECT_EQ(std::memcmp(&after, &want, sizeof want), 0) << "every other byte as read";
    // Bias and gain are also read back through their own requests, because the page writes them
    // separately from the block. Only the middle value may differ: 812.5 among 700, and 1.25 among
    // 1.
    float hv[3], gain[3];
    ASSERT_TRUE(z71->getHvDsp(16, hv));
    ASSERT_TRUE(z71->getGainDsp(16, gain));
    EXPECT_EQ(std::vector<float>(hv, hv + 3), (std::vector<float>{700.0f, 812.5f, 700.0f}));
    EXPECT_EQ(std::vector<float>(gain, gain + 3), (std::vector<float>{1.0f, 1.25f, 1.0f}));

    // Another detector: the edits empty.
    child<QComboBox>("comboBox_spect")->setCurrentIndex(2);
    EXPECT_TRUE(child<QLineEdit>("lineEdit_hv")->text().isEmpty());
    EXPECT_TRUE(child<QLineEdit>("lineEdit_gain")->text().isEmpty());
}

TEST_F(Maintenance, SetParamsRefusals)
{
    Responder responder;
    open();
    // One field is bad in each case: a decimal comma, an empty text, a word, and "inf", which Qt
    // parses as a number but which the page still refuses.
    struct Case {
        const char* hv;
        const char* gain;
        const char* message;
    } cases[] = {
        {"850,5", "1.0", "Invalid bias value!"},
        {"", "1.0", "Invalid bias value!"},
        {"850.5", "abc", "Invalid gain value!"},
        {"850.5", "inf", "Invalid gain value!"},
    };
    for (const Case& c : cases) {
        child<QLineEdit>("lineEdit_hv")->setText(c.hv);
        child<QLineEdit>("lineEdit_gain")->setText(c.gain);
        click("btn_set_params");
    }
    // The four refusals above must happen before the parameter block is written.
    EXPECT_EQ(emu->countReceived(kZ71CmdSetParams), 0u);

    child<QLineEdit>("lineEdit_hv")->setText("850.5");
    child<QLineEdit>("lineEdit_gain")->setText("1.5");
    // Writing starts with a read of the current values. With the bias read failing, nothing may be
    // written, so the count after the click is still zero.
    emu->injectFault(vvtest::errorStatus(kZ71CmdGetHv, 16));
    click("btn_set_params");
    emu->clearFaults();
    EXPECT_EQ(emu->countReceived(kZ71CmdSetParams), 0u);
    // The writes go in the order block, bias, gain. The bias write fails here, so the block has
    // been sent once and the gain is never sent.
    emu->injectFault(vvtest::errorStatus(kZ71CmdSetHv, 16));
    click("btn_set_params");
    EXPECT_EQ(emu->countReceived(kZ71CmdSetParams), 1u) << "the block went before the failing write";
    EXPECT_EQ(emu->countReceived(kZ71CmdSetGain), 0u);

    QStringList want;
    for (const Case& c : cases)
        want << c.message;
    want << "Error reading parameters!"
         << "Error writing parameters!";
    EXPECT_EQ(responder.messages, want);
    // Six boxes in all, four for the cases and two for the faults, each titled "Error".
    EXPECT_EQ(responder.titles, QStringList(QList<QString>(want.size(), "Error")));
}

TEST_F(Maintenance, SegmentStatusTable)
{
    // The record is in thousandths except for the temperatures, which are shown as they come with
    // one decimal: a raw bias of 700000 reads "700.00", a supply of 1049 reads "1.05", and 21.25
    // degrees reads "21.3". The value -9999 stands for a missing one and is shown as "Error" for a
    // temperature and "Not set" for a zero correction.
    Z71_status_dsp s{};
    std::memcpy(s.serial, "D7100010", 8);
    const float temperature[3] = {21.25f, -9999.0f, 23.0f};
    const float hvCorr[3] = {1500.0f, -250.0f, 0.0f};
    const float zeroCorr[3] = {-9999.0f, 1234.0f, 0.0f};
    const float hv[3] = {700000.0f, 650500.0f, 0.0f};
    const float supply[6] = {3300.0f, 1800.0f, 2500.0f, 1049.0f, 5400.0f, 9500.0f};
    std::memcpy(s.temperature, temperature, sizeof temperature);
    std::memcpy(s.hvCorrection, hvCorr, sizeof hvCorr);
    std::memcpy(s.zeroTempCorrection, zeroCorr, sizeof zeroCorr);
    std::memcpy(s.hv, hv, sizeof hv);
    std::memcpy(s.supply, supply, sizeof supply);
    s.hvMain = 1200000.0f;
    std::vector<uint8_t> record(sizeof s);
    std::memcpy(record.data(), &s, sizeof s);
    emu->injectFault(vvtest::replyWith(kZ71CmdGetStatus, record, 1));

    Responder responder;
    open();
    click("btnGetStatusDSP");
    // The version is not set in the record and comes from the emulator. The other twenty rows
    // follow the fields filled in above.
    const QStringList want[] = {
        {"Version", "2.4.1"},        {"Serial", "D7100010"},      {"Temperature1", "21.3"},
        {"Temperature2", "Error"},   {"Temperature3", "23.0"},    {"Corr HV1", "1.50"},
        {"Corr HV2", "-0.25"},       {"Corr HV3", "0.00"},        {"Corr Zero Temp1", "Not set"},
        {"Corr Zero Temp2", "1.23"}, {"Corr Zero Temp3", "0.00"}, {"HV Main", "1200.00"},
        {"HV Det1", "700.00"},       {"HV Det2", "650.50"},       {"HV Det3", "0.00"},
        {"V3.3", "3.30"},            {"V1.8", "1.80"},            {"V2.5", "2.50"},
        {"V1.05", "1.05"},           {"V5.4", "5.40"},            {"V9.5", "9.50"},
    };
    auto* table = child<QTableWidget>("tableDSPStatus");
    ASSERT_EQ(table->rowCount(), 21);
    ASSERT_EQ(table->columnCount(), 2);
    for (int r = 0; r < 21; ++r)
        EXPECT_EQ(QStringList({cell("tableDSPStatus", r, 0), cell("tableDSPStatus", r, 1)}), want[r]) << r;
    // The first row has its own height, so it is checked apart from the rows that follow.
    EXPECT_EQ(table->rowHeight(0), 13);
    EXPECT_EQ(table->rowHeight(1), 20);
    EXPECT_EQ(table->columnWidth(1), 200);
    EXPECT_TRUE(responder.messages.isEmpty());

    // A failed read leaves the table as it was.
    settle();   // no late answer to the first read is left to take
    // The table now shows the first record; a failing read must neither clear it nor overwrite it.
    emu->injectFault(vvtest::errorStatus(kZ71CmdGetStatus, 16));
    click("btnGetStatusDSP");
    EXPECT_EQ(responder.messages, QStringList({"Error reading status!"}));
    // Row 3 is Temperature2, which still holds the text derived from -9999.
    EXPECT_EQ(cell("tableDSPStatus", 3, 1), "Error");
}

TEST_F(Maintenance, MainBoardAndStepperTable)
{
    Responder responder;
    open();
    click("btnGetStatusMB");
    const QStringList want[] = {
        {"MB Version", "2.4.1"},        {"MB Serial", "O71-000123"}, {"Stepper 0 Version", "2.4.1"},
        {"Stepper 0 Serial", "S7100001"}, {"Stepper 1 Version", "2.4.1"}, {"Stepper 1 Serial", "S7100002"},
    };
    auto* table = child<QTableWidget>("tableMBStatus");
    ASSERT_EQ(table->rowCount(), 6);
    for (int r = 0; r < 6; ++r)
        EXPECT_EQ(QStringList({cell("tableMBStatus", r, 0), cell("tableMBStatus", r, 1)}), want[r]) << r;
    EXPECT_EQ(table->rowHeight(2), 13);
    EXPECT_EQ(table->rowHeight(3), table->verticalHeader()->defaultSectionSize());
    EXPECT_TRUE(responder.messages.isEmpty());

    // Stepper driver 1 silent: rows 0 to 3 refreshed, one box, rows 4 and 5 kept.
    emu->setSerial("O71-000999");
    // These texts can never come from a device, so finding them afterwards proves that the rows
    // were not touched. The new main-board serial does the opposite job for the rows that must be
    // refreshed.
    table->item(4, 1)->setText("old version");
    table->item(5, 1)->setText("old serial");
    settle();   // no late answer to the first read is left to take
    // Node 33 is the second stepper driver, and node 32 is the first.
    emu->injectFault(vvtest::errorStatus(kZ71CmdGetStatus, 33));
    click("btnGetStatusMB");
    EXPECT_EQ(cell("tableMBStatus", 1, 1), "O71-000999");
    EXPECT_EQ(cell("tableMBStatus", 3, 1), "S7100001");
    EXPECT_EQ(cell("tableMBStatus", 4, 1), "old version");
    EXPECT_EQ(cell("tableMBStatus", 5, 1), "old serial");
    EXPECT_EQ(responder.messages, QStringList({"Error reading status!"}));

    // The whole page with both tables and a test accumulation, for a look.
    click("btnGetStatusDSP");
    accumulate(5);
    plottest::screenshot(page.get(), "maintenance_page.png");
}

TEST_F(Maintenance, ButtonsOpenTheirDialogs)
{
    Responder responder;
    open();
    // Each of these dialogs is modal, and a click returns only because the responder rejects what
    // opens.
    click("btn_parameters");
    click("btn_stab_cs137");
    click("btn_upgrade");
    EXPECT_TRUE(responder.dialogs.contains("ParamsDialog")) << responder.dialogs.join('|').toStdString();
    EXPECT_TRUE(responder.dialogs.contains("StabDialog")) << responder.dialogs.join('|').toStdString();
    EXPECT_TRUE(responder.dialogs.contains("UpgradeAllDevices")) << responder.dialogs.join('|').toStdString();
    EXPECT_EQ(comboItems("comboDSPSel").size(), 4) << "the selector is refilled after the parameters";
    EXPECT_TRUE(responder.unexpected().isEmpty());
}

TEST(MaintenanceFileNames, DeviceTextsBecomeOneSafeNamePart)
{
    // Each character outside ASCII letters, digits, dot, hyphen and underscore becomes one
    // underscore, so "../.." turns into ".._.." and can no longer climb out of a folder.
    // Replacement counts characters, not bytes: the last input is three bytes but two characters,
    // hence two underscores.
    const std::pair<const char*, const char*> cases[] = {
        {"D7100010", "D7100010"}, {"", ""}, {"a/b", "a_b"}, {"../..", ".._.."}, {"x\\y z", "x_y_z"},
        {"D-7_1.0", "D-7_1.0"},   {"\xC3\x84\x01", "__"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MaintenanceWidget::fileNamePart(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}
