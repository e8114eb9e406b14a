// Core plot: value ladder, manual steps, depth range guard, interval zoom.
#include <gtest/gtest.h>

#include <qcustomplot.h>

#include <QMenu>
#include <QPushButton>
#include <QSettings>

#include "measurement/coreplot.h"
#include "tests/plots/plot_test_util.h"

namespace {

// These tests drive a CoreGraph through its public calls and read the results back from the axes
// of its embedded plot. Data sets the upper limit of the value axis, and setRange sets the extent
// that a guard holds the depth axis to. Manual scale steps freeze both axes until autoScale. Mouse
// input is emitted straight on the plot's signals, so positions depend on the axis layout at that
// moment. Each test gets a fresh fixture and with it a new widget.
struct PlotCore : ::testing::Test {
    PlotCore() { core.resize(600, 300); }
    QCPRange depth() { return core.graph()->xAxis->range(); }
    QCPRange value() { return core.graph()->yAxis->range(); }
    // One point. The last list does not count towards the maximum: 9.99 still gives a limit of 10,
    // where 12.5 would give 20.
    void setMax(double m) { core.setData({m}, {0}, {0}, {0}, {12.5}); }
    // Kind 0 is a press, 1 a move and 2 a release. Emitting the signal runs only the connected
    // slots, not the plot's own drag handling.
    void mouse(int kind, double depthAt)
    {
        QCustomPlot* plot = core.graph();
        const QPointF pos(plot->xAxis->coordToPixel(depthAt), plot->yAxis->coordToPixel(1));
        const QEvent::Type type = kind == 0 ? QEvent::MouseButtonPress
                                 : kind == 1 ? QEvent::MouseMove
                                             : QEvent::MouseButtonRelease;
        QMouseEvent ev(type, pos, plot->mapToGlobal(pos), Qt::LeftButton,
                       kind == 1 ? Qt::LeftButton : (kind == 0 ? Qt::LeftButton : Qt::NoButton), Qt::NoModifier);
        if (kind == 0)
            emit plot->mousePress(&ev);
        else if (kind == 1)
            emit plot->mouseMove(&ev);
        else
            emit plot->mouseRelease(&ev);
    }
    CoreGraph core;
};

TEST_F(PlotCore, ValueLadderOfTheDataMaximum)
{
    // The limit must lie strictly above the maximum, so 10 already takes 20. The top step is the
    // exception: 1000 and 5000 both stay at 1000.
    const struct {
        double max;
        double upper;
    } cases[] = {{10, 20}, {9.99, 10}, {0, 10}, {-3, 10}, {10.01, 20}, {74.9, 75}, {999, 1000}, {1000, 1000},
                 {5000, 1000}};
    for (const auto& c : cases) {
        setMax(c.max);
        EXPECT_DOUBLE_EQ(value().lower, 0.0) << c.max;
        EXPECT_DOUBLE_EQ(value().upper, c.upper) << c.max;
    }
    // The last case left the axis at 1000, so this also shows that empty lists reset it.
    core.setData({}, {}, {}, {}, {});
    EXPECT_DOUBLE_EQ(value().upper, 10.0);
    // NaN values are skipped.
    core.setData({std::nan(""), 12}, {1, 1}, {1, 1}, {1, 1}, {1, 2});
    EXPECT_DOUBLE_EQ(value().upper, 20.0);
}

TEST_F(PlotCore, ManualStepsHoldTheScale)
{
    setMax(5000);
    core.scaleDown();
    EXPECT_DOUBLE_EQ(value().upper, 750.0);
    core.scaleUp();
    core.scaleUp();
    EXPECT_DOUBLE_EQ(value().upper, 1000.0); // stays at the top
    for (int i = 0; i < 12; ++i)
        core.scaleDown();
    EXPECT_DOUBLE_EQ(value().upper, 10.0); // stays at the bottom
    EXPECT_EQ(core.manualStep(), 0);

    // New points and a new core's extent no longer move the axes ...
    setMax(400);
    EXPECT_DOUBLE_EQ(value().upper, 10.0);
    // The first extent is replaced by the second; depthMin takes the new value at once while the
    // axis stays put.
    core.setRange(0, 5);
    core.setRange(20, 21.5);
    EXPECT_DOUBLE_EQ(core.depthMin(), 20.0);
    EXPECT_NE(depth().lower, 20.0);
    // ... until autoscale.
    core.autoScale();
    EXPECT_DOUBLE_EQ(value().upper, 500.0);
    EXPECT_DOUBLE_EQ(depth().lower, 20.0);
    EXPECT_DOUBLE_EQ(depth().upper, 21.5);
    EXPECT_EQ(core.manualStep(), -1);
}

TEST_F(PlotCore, GetRange)
{
    // Step 2 wins although 80 does not fit under 30. The steps 7 and -1 are not used, and the
    // limit comes from the maximum.
    EXPECT_DOUBLE_EQ(core.getRange(80, 2), 30.0);
    EXPECT_EQ(core.stepIndex(), 2);
    EXPECT_DOUBLE_EQ(core.getRange(80, 7), 100.0);
    EXPECT_EQ(core.stepIndex(), 5);
    EXPECT_DOUBLE_EQ(core.getRange(80, -1), 100.0);
    EXPECT_EQ(core.stepIndex(), 5);
}

TEST_F(PlotCore, DepthNeverLeavesTheCore)
{
    core.setRange(0, 5);
    core.setRange(12.0, 13.5);
    EXPECT_DOUBLE_EQ(depth().lower, 12.0);
    EXPECT_DOUBLE_EQ(depth().upper, 13.5);

    QCPAxis* x = core.graph()->xAxis;
    x->setRange(12.2, 12.7);
    // The width of 0.5 is kept and the range is pushed back, giving 13.0 to 13.5.
    x->setRange(13.2, 13.7); // dragged past the end
    EXPECT_DOUBLE_EQ(depth().lower, 13.0);
    EXPECT_DOUBLE_EQ(depth().upper, 13.5);
    x->setRange(11.0, 11.5); // past the start
    EXPECT_DOUBLE_EQ(depth().lower, 12.0);
    EXPECT_DOUBLE_EQ(depth().upper, 12.5);
    // Scaling 12.0 to 12.5 by 4 around 12.75 gives 9.75 to 11.75, wider than the core, so the
    // whole core is shown.
    x->scaleRange(4.0, 12.75); // wheel out far
    EXPECT_DOUBLE_EQ(depth().lower, 12.0);
    EXPECT_DOUBLE_EQ(depth().upper, 13.5);

    // A reversed extent must not make the guard run without end.
    core.setRange(5, 1);
    x->setRange(0, 10);
    core.zoomFull();
    SUCCEED();
}

TEST_F(PlotCore, ClearData)
{
    setMax(300);
    core.setRange(3, 4);
    core.clearData();
    EXPECT_EQ(core.graph()->graph(0)->dataCount(), 0);
    EXPECT_DOUBLE_EQ(value().upper, 10.0);
    EXPECT_EQ(core.stepIndex(), 0);
}

TEST_F(PlotCore, IntervalZoomEitherDirection)
{
    core.show();
    core.setRange(10, 12);
    core.graph()->replot();
    auto* button = core.findChild<QPushButton*>("btn_zoomExt");
    for (bool rightToLeft : {false, true}) {
        // Without the reset the second pass would start at 10.5 to 11.5 and succeed without
        // zooming.
        core.zoomFull();
        core.graph()->replot();
        button->click();
        EXPECT_EQ(button->styleSheet(), "background:yellow");
        const double a = rightToLeft ? 11.5 : 10.5;
        const double b = rightToLeft ? 10.5 : 11.5;
        mouse(0, a);
        mouse(1, (a + b) / 2);
        mouse(2, b);
        EXPECT_NEAR(depth().lower, 10.5, 0.01) << rightToLeft;
        EXPECT_NEAR(depth().upper, 11.5, 0.01) << rightToLeft;
        EXPECT_TRUE(button->styleSheet().isEmpty());
        EXPECT_FALSE(core.zoomArmed());
        EXPECT_TRUE(core.graph()->interactions().testFlag(QCP::iRangeDrag));
    }
    // A press and release on one spot leaves the range as it was.
    core.zoomExt();
    mouse(0, 11.0);
    mouse(2, 11.0);
    EXPECT_NEAR(depth().lower, 10.5, 0.01);
}

TEST_F(PlotCore, ContextMenu)
{
    std::unique_ptr<QMenu> menu(core.createContextMenu());
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("|") : a->text());
    EXPECT_EQ(texts, (QStringList{"&Autoscale", "&Scale Up", "&Scale Down", "|", "Zoom extent",
                                  "Zoom whole spectrum"}));
    setMax(40);
    // Entry 1 is Scale Up, which here raises the limit by one step.
    menu->actions()[1]->trigger();
    EXPECT_DOUBLE_EQ(value().upper, 75.0);
}

} // namespace
