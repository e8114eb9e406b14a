// Spectrum plot panel: extents, range guard, scales, menu, read-out, saving.
#include <gtest/gtest.h>

#include <qcustomplot.h>

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>

#include "app/filedialogs.h"
#include "app/graphpanel.h"
#include "app/stylesheets.h"
#include "tests/common/modal_helper.h"
#include "tests/common/test_util.h"
#include "tests/plots/plot_test_util.h"

namespace {

// These tests feed channel and count lists to a GraphPanel and check what its plot, labels, menu
// and saved files show. A replot works out the extents from the visible traces; a guard then keeps
// later x ranges inside them and the scroll bar in step. Autoscale, manual scaling, the keV switch
// and the zoom all act on those same axes. File dialogs are answered by a hook and message boxes
// by a driver, so no test waits for a user. Settings are shared through QSettings, which the
// fixture empties before each test body.
QList<double> channels(int n)
{
    QList<double> x;
    for (int i = 0; i < n; ++i)
        x.append(i);
    return x;
}

// Rises evenly from 0 to top, both ends included: ramp(1001, 100) gives 0, 0.1 and so on up to
// 100. It needs n of at least 2, because the divisor is n - 1.
QList<double> ramp(int n, double top)
{
    QList<double> y;
    for (int i = 0; i < n; ++i)
        y.append(top * i / (n - 1));
    return y;
}

// The name must be the object name of a QLabel inside the panel, since the result of the search is
// used without a check.
QString labelText(GraphPanel& p, const char* name)
{
    return p.findChild<QLabel*>(QString::fromLatin1(name))->text();
}

struct PlotPanel : ::testing::Test {
    PlotPanel()
    {
        // Settings outlive a test, so a theme or folder stored by an earlier one is dropped here.
        // The panel is a member and already exists at this point; only what it reads from now on
        // sees the empty settings.
        QSettings().clear();
        panel.resize(1000, 500);
    }
    // The hook is global and the tests install lambdas that refer to their local variables. Those
    // are gone once the test body ends, so the hook must not survive it.
    ~PlotPanel() override { FileDialogs::setSaveFileHook(nullptr); }
    QCPRange xRange() { return panel.graph()->xAxis->range(); }
    QCPRange yRange() { return panel.graph()->yAxis->range(); }
    // Sends a mouse event to the plot's own signal at plot coordinates (x, y).
    void mouse(int kind, double x, double y, Qt::MouseButton button = Qt::LeftButton)
    {
        QCustomPlot* plot = panel.graph();
        // The conversion uses the current axis range and layout, so a test that changes either
        // replots before it relies on exact positions.
        const QPointF pos(plot->xAxis->coordToPixel(x), plot->yAxis->coordToPixel(y));
        const QEvent::Type type = kind == 0 ? QEvent::MouseButtonPress
                                 : kind == 1 ? QEvent::MouseMove
                                             : QEvent::MouseButtonRelease;
        // A move reports no held button, as when the pointer only hovers over the plot.
        QMouseEvent ev(type, pos, plot->mapToGlobal(pos), button, kind == 1 ? Qt::NoButton : button,
                       Qt::NoModifier);
        if (kind == 0)
            emit plot->mousePress(&ev);
        else if (kind == 1)
            emit plot->mouseMove(&ev);
        else
            emit plot->mouseRelease(&ev);
    }
    GraphPanel panel;
};

TEST(PlotPanelFormat, ValueTexts)
{
    // The number of decimals falls as the value grows: 0.5 gets three, 5 two, 12.34 one and 25
    // none. It is chosen before rounding, which is why 9.999 becomes 10.00 and 24.96 becomes 25.0.
    // Negative values get four decimals, zero is a bare 0 and NaN gives an empty text.
    const struct {
        double v;
        const char* text;
    } cases[] = {{0.5, "0.500"}, {5, "5.00"},     {12.34, "12.3"},  {123.4, "123"},
                 {-2.5, "-2.5000"}, {0.0, "0"},   {24.96, "25.0"},  {25, "25"},
                 {std::nan(""), ""}, {1, "1.00"}, {9.999, "10.00"}};
    for (const auto& c : cases)
        EXPECT_EQ(GraphPanel::formatValue(c.v), QString::fromLatin1(c.text)) << c.v;
}

TEST_F(PlotPanel, ExtentsAndAutoscaleFollowTheData)
{
    panel.setData(channels(3), {10, 1000, 500}, 0);
    panel.replot();
    EXPECT_DOUBLE_EQ(panel.extentYMin(), 0.0);
    // The y extent leaves a tenth of headroom, 1000 * 1.1, and the x extent one hundredth, 2 *
    // 1.01 = 2.02.
    EXPECT_DOUBLE_EQ(panel.extentYMax(), 1100.0);
    EXPECT_DOUBLE_EQ(xRange().lower, 0.0);
    EXPECT_DOUBLE_EQ(xRange().upper, 2.02);
    EXPECT_FALSE(panel.xAutoScale()); // the first replot moved the x range

    // Wider data: y follows, x stays (x autoscale acted once).
    panel.setData(channels(1024), ramp(1024, 2000), 1);
    panel.replot();
    EXPECT_DOUBLE_EQ(yRange().upper, 2200.0);
    EXPECT_DOUBLE_EQ(xRange().upper, 2.02);
    // zoomFull goes to the full x extent even though x autoscale is already off.
    panel.zoomFull();
    EXPECT_NEAR(xRange().upper, 1023 * 1.01, 1e-9);

    // A hidden trace does not count.
    panel.setGraphVisible(false, 1);
    panel.replot();
    // Trace 1 still holds its points, but the maximum is again the 1000 of trace 0, plus the
    // tenth.
    EXPECT_DOUBLE_EQ(panel.extentYMax(), 1100.0);
    // ... until its next setData, which shows it again.
    panel.setData(channels(1024), ramp(1024, 2000), 1);
    EXPECT_TRUE(panel.traceVisible(1));
}

TEST_F(PlotPanel, OutOfRangeIndexKeepsListsButDrawsNothing)
{
    panel.setData(channels(3), {1, 2, 3}, 0);
    // Index 8 belongs to no drawn trace. The lists are still remembered as the last data, while
    // trace 0 keeps its three points.
    panel.setData(channels(2), {7, 8}, 8);
    EXPECT_EQ(panel.lastY(), (QList<double>{7, 8}));
    EXPECT_EQ(panel.graph()->graph(0)->dataCount(), 3);
    // An empty list neither crashes nor changes the trace's extents.
    panel.setData({}, {}, 0);
    panel.replot();
    EXPECT_EQ(panel.graph()->graph(0)->dataCount(), 0);
}

TEST_F(PlotPanel, GuardKeepsTheRangeInsideTheExtents)
{
    panel.setData(channels(1001), ramp(1001, 100), 0);
    panel.replot(); // extents 0 .. 1010
    QScrollBar* bar = panel.findChild<QScrollBar*>("scrollBar");
    EXPECT_EQ(bar->maximum(), 0); // the whole extent is shown

    // The width of 200 is kept and the range is shifted to start at 0.
    panel.graph()->xAxis->setRange(-50, 150);
    EXPECT_DOUBLE_EQ(xRange().lower, 0.0);
    EXPECT_DOUBLE_EQ(xRange().upper, 200.0);
    // The bar counts in hundredths of a channel. Its maximum is the extent less the visible width,
    // (1010 - 200) * 100 = 81000, and a page is the visible width.
    EXPECT_EQ(bar->maximum(), 101000 - 20000);
    EXPECT_EQ(bar->pageStep(), 20000);

    panel.graph()->xAxis->setRange(900, 1100);
    EXPECT_DOUBLE_EQ(xRange().lower, 810.0);
    EXPECT_DOUBLE_EQ(xRange().upper, 1010.0);
    EXPECT_EQ(bar->value(), 81000);

    // A range wider than the extents cannot be shifted into place, so it becomes the full extent.
    panel.graph()->xAxis->setRange(-100, 5000);
    EXPECT_DOUBLE_EQ(xRange().lower, 0.0);
    EXPECT_DOUBLE_EQ(xRange().upper, 1010.0);

    // Scrolling moves the range by value / 100 and keeps its width.
    panel.graph()->xAxis->setRange(100, 300);
    bar->setValue(50000);
    EXPECT_DOUBLE_EQ(xRange().lower, 500.0);
    EXPECT_DOUBLE_EQ(xRange().upper, 700.0);
}

TEST_F(PlotPanel, GuardWithoutVisibleTracesEnds)
{
    // With no visible trace the extents are reversed, the minimum above the maximum, and no range
    // can fit inside them. The calls below mainly have to return.
    for (int i = 0; i < GraphPanel::kTraces; ++i)
        panel.setGraphVisible(false, i);
    const QCPRange before = xRange();
    panel.replot(); // extents stay 99999 .. 0, the axes stay where they are
    EXPECT_EQ(xRange(), before);
    panel.graph()->xAxis->setRange(-10, 10);
    panel.autoScale();
    panel.scaleEnergy();
    EXPECT_TRUE(panel.energyMode());
}

TEST_F(PlotPanel, ChannelKevSwitchScalesTheShownRange)
{
    panel.setData(channels(1024), ramp(1024, 100), 0);
    panel.replot();
    panel.graph()->xAxis->setRange(100, 200);
    panel.action("KeV")->trigger();
    EXPECT_TRUE(panel.energyMode());
    // One channel is 3 keV, so channels 100 to 200 become 300 to 600 and the same part of the
    // spectrum stays in view.
    EXPECT_DOUBLE_EQ(xRange().lower, 300.0);
    EXPECT_DOUBLE_EQ(xRange().upper, 600.0);
    EXPECT_EQ(labelText(panel, "label_captionX"), "keV");
    EXPECT_TRUE(panel.action("KeV")->isChecked());
    EXPECT_FALSE(panel.action("Channel")->isChecked());
    // The points move with the axis, also when no new data comes.
    EXPECT_DOUBLE_EQ(panel.graph()->graph(0)->data()->at(2)->key, 6.0);
    EXPECT_DOUBLE_EQ(panel.graph()->graph(0)->data()->at(1023)->key, 3069.0);
    // In keV mode the keys come from the position in the list, not from the x values passed in:
    // index 1 lands on 3 and index 2 on 6, although x starts at 100.
    panel.setData({100, 101, 102}, {1, 2, 3}, 0);
    EXPECT_DOUBLE_EQ(panel.graph()->graph(0)->data()->at(1)->key, 3.0);
    EXPECT_DOUBLE_EQ(panel.graph()->graph(0)->data()->at(2)->key, 6.0);
    // The long trace is set again so that its last point can be checked after switching back.
    panel.setData(channels(1024), ramp(1024, 100), 0);

    panel.action("KeV")->trigger(); // either entry of the pair toggles
    EXPECT_FALSE(panel.energyMode());
    EXPECT_DOUBLE_EQ(xRange().lower, 100.0);
    EXPECT_DOUBLE_EQ(xRange().upper, 200.0);
    EXPECT_EQ(labelText(panel, "label_captionX"), "Channels");
    EXPECT_DOUBLE_EQ(panel.graph()->graph(0)->data()->at(1023)->key, 1023.0);
}

TEST_F(PlotPanel, ScaleStepsAndAutoscale)
{
    // The peak is chosen so that the headroom of a tenth brings the upper limit to exactly 1000.
    panel.setData(channels(10), {0, 0, 0, 0, 0, 0, 0, 0, 0, 1000 / 1.1}, 0);
    panel.replot();
    EXPECT_NEAR(yRange().upper, 1000.0, 1e-9);
    // Scaling up lowers the limit to make the trace taller. The factors are 0.85 and 1.15, so a
    // step up and a step down do not cancel: 1000 becomes 850 and then 977.5.
    panel.scaleUp();
    EXPECT_NEAR(yRange().upper, 850.0, 1e-9);
    panel.scaleDown();
    EXPECT_NEAR(yRange().upper, 977.5, 1e-9);
    EXPECT_DOUBLE_EQ(yRange().lower, 0.0);
    panel.replot();
    EXPECT_NEAR(yRange().upper, 977.5, 1e-9); // y autoscale is off
    panel.autoScale();
    EXPECT_NEAR(yRange().upper, 1000.0, 1e-9);
    EXPECT_TRUE(panel.xAutoScale());
    EXPECT_TRUE(panel.yAutoScale());

    // A manual x range is where autoscale returns to.
    panel.setManualAutoScale(0, 600, 0, 1500);
    panel.graph()->xAxis->setRange(700, 800);
    panel.autoScale();
    EXPECT_DOUBLE_EQ(xRange().lower, 0.0);
    EXPECT_DOUBLE_EQ(xRange().upper, 600.0);
}

TEST_F(PlotPanel, LinearLogToggle)
{
    panel.action("Linear scale")->trigger(); // linear now: switches to log
    EXPECT_FALSE(panel.isLinear());
    EXPECT_EQ(panel.graph()->yAxis->scaleType(), QCPAxis::stLogarithmic);
    EXPECT_FALSE(panel.action("Linear scale")->isChecked());
    EXPECT_TRUE(panel.action("Logarithmic scale")->isChecked());
    // Either entry flips the mode rather than selecting its own, so this one leads back to linear.
    panel.action("Logarithmic scale")->trigger();
    EXPECT_TRUE(panel.isLinear());
    EXPECT_TRUE(panel.action("Linear scale")->isChecked());
}

TEST_F(PlotPanel, LogScaleTicksDecadesAndSpreadsTheData)
{
    QList<double> y;
    // A decay over a floor of 3, with a zero at every hundredth channel. Zero has no logarithm, so
    // the axis must pick a positive lower limit by itself. Channel 0 is one of the zeros; the peak
    // is about 19672 at channel 1, and with the headroom the limit passes 20000.
    for (int i = 0; i < 1024; ++i)
        y.append(i % 100 == 0 ? 0.0 : 20000.0 * std::exp(-i / 60.0) + 3);
    panel.setData(channels(1024), y, 0);
    // The pixel checks below need a laid-out window, and the tick vector is refilled only by a
    // replot of the plot.
    panel.show();
    panel.replot();
    panel.scaleLog();
    panel.graph()->replot();
    QCPAxis* axis = panel.graph()->yAxis;
    EXPECT_TRUE(axis->ticker().dynamicCast<QCPAxisTickerLog>());
    EXPECT_GT(axis->range().lower, 0.0);
    EXPECT_LE(axis->range().lower, 1.0);
    EXPECT_GE(axis->range().upper, 20000.0);
    // Decade ticks spread over the height: 1, 10, ..., 10000.
    const QVector<double> ticks = axis->tickVector();
    ASSERT_GE(ticks.size(), 4);
    for (double t : ticks)
        EXPECT_NEAR(std::log10(t), std::round(std::log10(t)), 1e-9) << t;
    // Pixel rows grow downwards, so the lowest tick has the largest coordinate and the difference
    // is positive.
    const double spread = axis->coordToPixel(ticks.first()) - axis->coordToPixel(ticks.last());
    EXPECT_GT(spread, 0.6 * axis->axisRect()->height());
    // The bulk of the data (a few counts) lies well inside the plot, not at its floor.
    EXPECT_LT(axis->coordToPixel(3.0), axis->axisRect()->bottom() - 0.1 * axis->axisRect()->height());
    plottest::screenshot(&panel, QStringLiteral("graphpanel_log.png"));
    // Back to linear: evenly spaced ticks from 0.
    panel.scaleLog();
    EXPECT_FALSE(axis->ticker().dynamicCast<QCPAxisTickerLog>());
    EXPECT_DOUBLE_EQ(axis->range().lower, 0.0);
}

// Builds a new menu on each call, so the texts reflect the flags set just before. Separators are
// returned as a bar, which lets the tests check the grouping too.
QStringList menuTexts(GraphPanel& panel)
{
    std::unique_ptr<QMenu> menu(panel.createContextMenu());
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("|") : a->text());
    return texts;
}

TEST_F(PlotPanel, ContextMenuPerFlags)
{
    const QStringList base = {"&Scale Up", "&Scale Down", "&Autoscale", "|", "Zoom extent", "Zoom whole spectrum",
                              "|", "Linear scale", "Logarithmic scale", "|", "Channel", "KeV", "|"};
    EXPECT_EQ(menuTexts(panel), (base + QStringList{"Save spectrum"}));
    panel.setEnableSave(false);
    EXPECT_EQ(menuTexts(panel), base);

    panel.setActionEnabledSpect(true);
    // Segment numbers start at 1 and list positions at 0, so positions 0, 1 and 4 yield the
    // entries for segments 1, 2 and 5.
    panel.setActiveSegments({true, true, false, false, true, false, false, false});
    EXPECT_EQ(menuTexts(panel),
              (base + QStringList{"|", "Enabled Seg 1 spect", "Enabled Seg 2 spect", "Enabled Seg 5 spect"}));
    // A short list counts the missing segments as absent.
    panel.setActiveSegments({false, true});
    EXPECT_EQ(menuTexts(panel), (base + QStringList{"|", "Enabled Seg 2 spect"}));

    // The entry for segment 2 controls trace 1, and its check mark follows the visibility.
    panel.action("Enabled Seg 2 spect")->trigger();
    EXPECT_FALSE(panel.traceVisible(1));
    EXPECT_FALSE(panel.action("Enabled Seg 2 spect")->isChecked());
}

TEST_F(PlotPanel, CursorReadOut)
{
    panel.show();
    QList<double> y = ramp(1024, 1023); // y[i] == i
    // A count that differs from its channel number shows that the third label reads the data and
    // not the position.
    y[100] = 4321;
    panel.setData(channels(1024), y, 0);
    panel.replot();
    // With one channel across the whole plot a pixel is a tiny fraction of a channel, so rounding
    // cannot change the result.
    panel.graph()->xAxis->setRange(100, 101);
    panel.graph()->replot();
    mouse(1, 100.7, 10);
    EXPECT_EQ(labelText(panel, "label_info1"), "Channel:");
    EXPECT_EQ(labelText(panel, "label_info_value1"), "100");
    // The energy comes from the exact position, 100.7 * 3 = 302.1, and not from the truncated
    // channel, which would give 300.
    EXPECT_EQ(labelText(panel, "label_info_value2"), "302");
    EXPECT_EQ(labelText(panel, "label_info_value3"), "4321");

    // Left of the y axis: unchanged.
    panel.graph()->xAxis->setRange(0, 1);
    panel.graph()->replot();
    mouse(1, 0.5, 10);
    EXPECT_EQ(labelText(panel, "label_info_value1"), "0");
    panel.graph()->xAxis->setRange(0, 10);
    mouse(1, -0.5, 10);
    EXPECT_EQ(labelText(panel, "label_info_value1"), "0");

    // The keV axis reads the channel back at 3 keV per channel.
    panel.scaleEnergy();
    panel.setData(channels(1024), y, 0);
    panel.graph()->xAxis->setRange(300, 303);
    panel.graph()->replot();
    mouse(1, 301.6, 10);
    // 301.6 / 3 is 100.53 and reads as channel 101, while the energy is cut to 301. The count is
    // taken from that same channel 101, not from the 4321 next to it.
    EXPECT_EQ(labelText(panel, "label_info_value1"), "101");
    EXPECT_EQ(labelText(panel, "label_info_value2"), "301");
    EXPECT_EQ(labelText(panel, "label_info_value3"), "101");
    panel.scaleEnergy();

    // Curves: other label types and units.
    panel.graph()->xAxis->setRange(100, 101);
    panel.graph()->yAxis->setRange(0, 10);
    panel.graph()->replot();
    // The read-out shows the coordinates of the pixel under the pointer.
    QCustomPlot* plot = panel.graph();
    const double px = plot->xAxis->pixelToCoord(std::round(plot->xAxis->coordToPixel(100.2)));
    const double py = plot->yAxis->pixelToCoord(std::round(plot->yAxis->coordToPixel(5)));
    const struct {
        int type;
        QString v1;
        QString v2;
    } types[] = {{3, "100", "4321"},
                 {4, GraphPanel::formatValue(px) + "ms", GraphPanel::formatValue(py) + "mV/V"},
                 {5, GraphPanel::formatValue(px), GraphPanel::formatValue(py)}};
    for (const auto& t : types) {
        panel.setLabelType(t.type);
        mouse(1, 100.2, 5);
        EXPECT_EQ(labelText(panel, "label_info_value1"), t.v1) << t.type;
        EXPECT_EQ(labelText(panel, "label_info_value2"), t.v2) << t.type;
    }
    // The loop ended with type 5, where the bare value near 100.2 is formatted without decimals
    // because it is above 25.
    EXPECT_EQ(labelText(panel, "label_info_value1"), "100");
    panel.setLabelType(2);

    // Type 7 changes no label.
    panel.setLabelType(7);
    EXPECT_EQ(labelText(panel, "label_info1"), "Channel:");
    panel.setLabelType(0);
    EXPECT_EQ(labelText(panel, "label_info1"), "Depth:");
    EXPECT_EQ(labelText(panel, "label_info_value1"), "-");
    // A child of a hidden window is never visible, so this check means something only because the
    // panel was shown at the start.
    EXPECT_FALSE(panel.findChild<QLabel*>("label_info3")->isVisible());
}

TEST_F(PlotPanel, RectangleZoomEitherDirection)
{
    panel.show();
    panel.setData(channels(1001), ramp(1001, 100), 0);
    panel.replot();
    panel.graph()->replot();
    auto* button = panel.findChild<QPushButton*>("btn_zoomExt");
    // The name zoomExtent is overloaded; the spy needs the signal that takes a bool.
    QSignalSpy done(&panel, qOverload<bool>(&GraphPanel::zoomExtent));

    panel.action("Zoom extent")->trigger();
    EXPECT_EQ(button->styleSheet(), "background:yellow");
    // The drag runs from right to left, so the two ends have to be put in order before they become
    // a range.
    mouse(0, 600.2, 50);
    mouse(1, 400.2, 50);
    mouse(2, 400.2, 50);
    // The axis shows 1010 channels in a panel 1000 pixels wide, so one pixel is slightly more than
    // a channel. That explains the tolerance.
    EXPECT_NEAR(xRange().lower, 400.0, 1.0);
    EXPECT_NEAR(xRange().upper, 600.0, 1.0);
    EXPECT_EQ(done.count(), 1);
    EXPECT_FALSE(button->isChecked());
    EXPECT_TRUE(button->styleSheet().isEmpty());
    EXPECT_FALSE(panel.zoomArmed());

    // Checking and unchecking the button disarms it: the press pans again.
    button->click();
    EXPECT_TRUE(panel.zoomArmed());
    button->click();
    EXPECT_FALSE(panel.zoomArmed());
    EXPECT_TRUE(panel.graph()->interactions().testFlag(QCP::iRangeDrag));

    // A rectangle reaching beyond the data is cut to the extents; one of no
    // width leaves the range alone.
    panel.zoomExtent();
    mouse(0, 900, 50);
    mouse(2, 900, 50);
    EXPECT_NEAR(xRange().lower, 400.0, 1.0);
}

TEST_F(PlotPanel, SaveSpectrumWritesIntegerCountsOfTheLastData)
{
    vvtest::TempDir dir;
    const QString file = QString::fromStdString(dir.file("s.spc"));
    FileDialogs::setSaveFileHook([&](QWidget*, const QString& caption, const QString&, const QString& filter) {
        EXPECT_EQ(caption, "Select file to save spectrum");
        EXPECT_EQ(filter, "*.spc");
        return file;
    });
    // The measurement page: trace per segment, parameters after each trace;
    // the file gets the last trace set, whichever traces are shown.
    panel.setActionEnabledSpect(true);
    panel.setData(channels(1500), QList<double>(1500, 9.0), 0);
    panel.setSpectParams(30000000, 31000000, 8.0f);
    QList<double> seg2(1500, 5.0);
    // Counts of seven digits must come out in full. A default number format with six significant
    // digits would turn them into exponent notation.
    seg2[0] = 1234567;
    seg2[1] = 1e6;
    panel.setData(channels(1500), seg2, 2);
    panel.setSpectParams(60000000, 61000000, 7.5f);
    panel.setActiveSegments({true, false, true, false, false, false, false, false});

    for (bool segment1Shown : {true, false}) {
        SCOPED_TRACE(segment1Shown);
        // The second pass hides the first trace and expects the same file, since saving does not
        // depend on visibility.
        if (!segment1Shown)
            panel.action("Enabled Seg 1 spect")->trigger();
        panel.saveSpectrum();
        const QStringList lines = plottest::readLines(file);
        ASSERT_EQ(lines.size(), 1027);
        EXPECT_EQ(lines[0], "60000000");
        EXPECT_EQ(lines[1], "61000000");
        EXPECT_EQ(lines[2], "1234567");
        EXPECT_EQ(lines[3], "1000000");
        EXPECT_EQ(lines[1025], "5");
        EXPECT_EQ(lines[1026], "7.5 0 3 0");
        EXPECT_FALSE(plottest::readAll(file).endsWith('\n'));
    }
    EXPECT_EQ(QSettings().value("MainWindow/upgrade path").toString(), QFileInfo(file).absolutePath());
}

TEST_F(PlotPanel, SaveSpectrumShortListsUnsetParamsAndFailures)
{
    vvtest::TempDir dir;
    QString file = QString::fromStdString(dir.file("short.spc"));
    // The lambda refers to the variable itself, so assigning file later changes what the next
    // dialog returns. An empty name stands for a cancelled dialog.
    FileDialogs::setSaveFileHook([&](QWidget*, const QString&, const QString&, const QString&) { return file; });
    panel.setData(channels(3), {1, 2, 3}, 0);
    panel.saveSpectrum();
    QStringList lines = plottest::readLines(file);
    ASSERT_EQ(lines.size(), 1027);
    EXPECT_EQ(lines[0], "0");
    EXPECT_EQ(lines[4], "3");
    // Missing channels are filled with 0 until there are 1024 counts, and parameters that were
    // never set are written as 0.
    EXPECT_EQ(lines[5], "0");
    EXPECT_EQ(lines[1026], "0 0 3 0");

    // Cancelled: nothing stored.
    QSettings().remove("MainWindow/upgrade path");
    file.clear();
    panel.saveSpectrum();
    EXPECT_FALSE(QSettings().contains("MainWindow/upgrade path"));

    // A file that cannot be written is reported.
    file = QString::fromStdString(dir.file("missing/folder/x.spc"));
    // The driver must exist before the save, because the message box blocks inside saveSpectrum
    // until it is answered.
    vvtest::ModalDriver driver;
    driver.thenMessageBox(QMessageBox::Ok);
    panel.saveSpectrum();
    ASSERT_EQ(driver.messages().size(), 1);
    EXPECT_TRUE(driver.messages()[0].contains("x.spc"));
    EXPECT_TRUE(driver.unexpected().isEmpty());
}

TEST_F(PlotPanel, ThemesAndTraceStyles)
{
    // Neither the stored 5 nor the -1 passed below is one of the themes 0 to 2, and the panel
    // settles on theme 0 with its white axes.
    QSettings().setValue("Colors/ColorTheme", 5);
    panel.updateGraphStyle(-1);
    EXPECT_EQ(panel.currentTheme(), 0);
    EXPECT_EQ(panel.graph()->xAxis->basePen().color(), QColor(Qt::white));
    panel.updateGraphStyle(2);
    EXPECT_EQ(panel.graph()->xAxis->basePen().color(), QColor(Qt::black));
    EXPECT_EQ(panel.findChild<QWidget*>("widget_info")->styleSheet(), "color: #000000;");

    panel.setGraphStyle(2, 1);
    QCPGraph* g = panel.graph()->graph(0);
    // The fill has the pen's colour at an alpha of 60, so whatever lies behind it shows through.
    EXPECT_EQ(g->brush().color(), QColor(60, 90, 200, 60));
    EXPECT_EQ(g->pen().color(), QColor(60, 90, 200));
    EXPECT_EQ(g->scatterStyle().shape(), QCPScatterStyle::ssCircle);
    EXPECT_EQ(panel.graph()->graph(1)->pen().color(), QColor(90, 60, 200));
}

TEST_F(PlotPanel, Screenshots)
{
    QList<double> a, b;
    for (int i = 0; i < 1024; ++i) {
        // A decaying background with one Gaussian peak: trace a reaches about 896 at channel 220,
        // and trace b about 521 at channel 487.
        a.append(200 * std::exp(-i / 300.0) + 800 * std::exp(-std::pow((i - 220) / 8.0, 2)));
        b.append(150 * std::exp(-i / 250.0) + 500 * std::exp(-std::pow((i - 487) / 10.0, 2)));
    }
    panel.setData(channels(1024), a, 0);
    panel.setData(channels(1024), b, 1);
    for (int theme = 0; theme < 3; ++theme) {
        // The panel takes the theme from the settings when checkColorTheme runs, so the value must
        // be stored first.
        QSettings().setValue("Colors/ColorTheme", theme);
        Stylesheets().setStylesheets(theme); // the application's look around the panel
        panel.show();
        panel.checkColorTheme();
        panel.replot();
        plottest::screenshot(&panel, QStringLiteral("graphpanel_theme%1.png").arg(theme));
        panel.hide();
    }
    vvtest::TempDir dir;
    const QString bmp = QString::fromStdString(dir.file("panel.bmp"));
    // The image gets the requested size in pixels, whatever the size of the panel.
    ASSERT_TRUE(panel.saveBmp(bmp, 300, 200));
    EXPECT_EQ(QImage(bmp).size(), QSize(300, 200));
    // Style sheet and palette belong to the application, which later tests in the same process
    // share, so both are put back.
    qApp->setStyleSheet(QString());
    qApp->setPalette(QPalette());
}

} // namespace
