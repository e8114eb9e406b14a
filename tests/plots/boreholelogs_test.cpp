// Borehole depth logs: axes, range guards, wheel, rectangle zoom, picked depth.
#include <gtest/gtest.h>

#include <qcustomplot.h>

#include <QPushButton>
#include <QFrame>
#include <QSignalSpy>
#include <QTest>

#include "measurement/boreholelogs.h"
#include "measurement/curvefeed.h"
#include "tests/common/test_util.h"
#include "tests/plots/plot_test_util.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

// GoogleTest finds this by argument-dependent lookup, so it stands in the global namespace beside
// QCPRange and not in the unnamed one below. A failed range comparison then prints its bounds
// instead of raw bytes.
void PrintTo(const QCPRange& r, std::ostream* os)
{
    *os << "(" << r.lower << ", " << r.upper << ")";
}

namespace {

// Each test gets its own BoreholeGraph, resized and shown before the body runs, because the pixel
// positions used below depend on the size of the plots.
struct PlotLogs : ::testing::Test {
    PlotLogs()
    {
        logs.resize(1000, 400);
        logs.show();
    }
    QCPRange depth(int i) { return logs.depthAxis(i)->range(); }
    QCPRange value(int i) { return logs.valueAxis(i)->range(); }
    // Value runs horizontally and depth vertically. The pixel follows from the axis ranges and
    // layout at the moment of the call, so a position taken before a zoom or pan names other
    // coordinates afterwards.
    QPointF at(int plot, double v, double d)
    {
        return QPointF(logs.valueAxis(plot)->coordToPixel(v), logs.depthAxis(plot)->coordToPixel(d));
    }
    // Kind 0 is a press, 1 a move and any other value a release. The plot's signals are emitted
    // directly, so only the slots connected to them run, not QCustomPlot's own mouse handling.
    void mouse(int plot, int kind, QPointF pos, Qt::MouseButton button = Qt::LeftButton)
    {
        QCustomPlot* p = logs.plot(plot);
        const QEvent::Type type = kind == 0 ? QEvent::MouseButtonPress
                                 : kind == 1 ? QEvent::MouseMove
                                             : QEvent::MouseButtonRelease;
        // As in real Qt events, a release no longer lists its button as held, and a move carries
        // its button only in the held set. With the default argument even a plain hover therefore
        // looks like a move with the left button down.
        const Qt::MouseButtons held = kind == 2 ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent ev(type, pos, p->mapToGlobal(pos), kind == 1 ? Qt::NoButton : button, held, Qt::NoModifier);
        if (kind == 0)
            emit p->mousePress(&ev);
        else if (kind == 1)
            emit p->mouseMove(&ev);
        else
            emit p->mouseRelease(&ev);
    }
    void wheel(int plot, QPointF pos, int notches)
    {
        QCustomPlot* p = logs.plot(plot);
        // One notch is an angle delta of 120. Several notches arrive as a single event, so 2 sends
        // one delta of 240 and not two events.
        QWheelEvent ev(pos, p->mapToGlobal(pos), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
        emit p->mouseWheel(&ev);
    }
    // A replot renews the layout: new tick labels can change the margins and so the axis
    // rectangle. Call it after changing data or ranges and before at(), or the pixels belong to
    // the old layout.
    void replotAll()
    {
        for (int i = 0; i < 4; ++i)
            logs.plot(i)->replot();
    }
    BoreholeGraph logs;
};

TEST_F(PlotLogs, Axes)
{
    const char* depthCaptions[] = {"Component K", "Component U", "Component Th", "API"};
    const char* valueCaptions[] = {"%", "ppm", "ppm", "-"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(logs.depthAxis(i)->label(), depthCaptions[i]);
        EXPECT_EQ(logs.valueAxis(i)->label(), valueCaptions[i]);
        // Reversed, so that depth grows downwards on the screen.
        EXPECT_TRUE(logs.depthAxis(i)->rangeReversed());
        // Depth is the key and the measured quantity the value, which is why the curves are
        // ordered by depth.
        EXPECT_EQ(logs.curve(i)->keyAxis(), logs.depthAxis(i));
        EXPECT_NE(logs.plot(i)->layer("zoom"), nullptr);
    }
    EXPECT_EQ(logs.curve(0)->pen().color(), QColor("#FF0000"));
    EXPECT_EQ(logs.curve(3)->pen().color(), QColor("#FF00FF"));
    EXPECT_DOUBLE_EQ(logs.curve(1)->pen().widthF(), 1.5);
}

TEST_F(PlotLogs, DepthRangeAndValueAxis)
{
    // An end below the start is not taken over as it stands: the maximum becomes 5, not 0.
    logs.setDepthRange(2, 0);
    EXPECT_DOUBLE_EQ(logs.depthMax(), 5.0);
    logs.setDepthRange(10, 20);
    EXPECT_DOUBLE_EQ(depth(0).lower, 10.0);
    EXPECT_DOUBLE_EQ(depth(3).upper, 20.0);

    // With nothing to scale to, the value axis ends at 10. The all-NaN list below must give the
    // same, since NaN may not enter the maximum.
    logs.setData(0, {}, {});
    EXPECT_DOUBLE_EQ(value(0).upper, 10.0);
    logs.setData(1, {11, 12}, {std::nan(""), std::nan("")});
    EXPECT_DOUBLE_EQ(value(1).upper, 10.0);
    // The largest value sets the upper end wherever it stands in the list, while the lower end
    // stays at 0 although the smallest value is 2.
    logs.setData(2, {12, 11, 13}, {37.5, 2, 5});
    EXPECT_DOUBLE_EQ(value(2).lower, 0.0);
    EXPECT_DOUBLE_EQ(value(2).upper, 37.5);
    // Sorted by depth, with a NaN gap kept in the curve.
    logs.setData(3, {13, 11, 12}, {1, 2, std::nan("")});
    EXPECT_DOUBLE_EQ(logs.curve(3)->data()->at(0)->key, 11.0);
    EXPECT_TRUE(std::isnan(logs.curve(3)->data()->at(1)->value));
    // Valid plot indexes are 0 to 3, so this is one past the last.
    logs.setData(4, {1}, {1}); // ignored
    // setDepthRange clears the curves.
    logs.setDepthRange(10, 20);
    EXPECT_EQ(logs.curve(2)->dataCount(), 0);
}

TEST_F(PlotLogs, GuardsKeepRangesInsideTheBounds)
{
    logs.setDepthRange(10, 20);
    logs.setData(0, {12, 15}, {37.5, 3});
    QCPAxis* v = logs.valueAxis(0);
    QCPAxis* d = logs.depthAxis(0);
    // The bounds are 0 to 37.5 for values and 10 to 20 for depth. A range that crosses a bound is
    // shifted with its width kept: 30 to 50 is 20 wide and becomes 17.5 to 37.5. One wider than
    // the bounds is cut to them, and 5 to 15 already fits and stays.
    const struct {
        QCPAxis* axis;
        double lo, hi, wantLo, wantHi;
    } cases[] = {
        {v, -5, 5, 0, 10},      {v, 30, 50, 17.5, 37.5}, {v, -10, 100, 0, 37.5}, {v, 5, 15, 5, 15},
        {d, 8, 12, 10, 14},     {d, 19, 23, 16, 20},     {d, 0, 100, 10, 20},
    };
    for (const auto& c : cases) {
        // The range is read back at once, so the guard has to correct it before setRange returns.
        c.axis->setRange(c.lo, c.hi);
        EXPECT_DOUBLE_EQ(c.axis->range().lower, c.wantLo) << c.lo << " " << c.hi;
        EXPECT_DOUBLE_EQ(c.axis->range().upper, c.wantHi) << c.lo << " " << c.hi;
    }
    // Reversed bounds must not make the guard run without end.
    logs.setDepthRange(20, 10);
    d->setRange(0, 100);
    logs.setDepthRange(8, 0);
    d->setRange(-3, 30);
    // No range is checked for reversed bounds; getting this far is the result.
    SUCCEED();
}

TEST_F(PlotLogs, WheelOnEitherAxis)
{
    logs.setDepthRange(0, 100);
    logs.setData(0, {10, 50}, {20, 40});
    replotAll();
    // "X": the value axis, reset by the next point.
    wheel(0, at(0, 20, 50), 1);
    // The axis ran from 0 to 40, and one notch leaves 0.85 of that, a width of 34.
    EXPECT_NEAR(value(0).upper - value(0).lower, 40 * 0.85, 1e-6);
    EXPECT_FALSE(logs.operatorZoomed(0));
    logs.setData(0, {10, 50}, {20, 40});
    EXPECT_DOUBLE_EQ(value(0).upper, 40.0);

    // "Y": the depth axis about the pointer, kept when the next point arrives.
    logs.findChild<QPushButton*>("btn_axis_k")->click();
    EXPECT_EQ(logs.findChild<QPushButton*>("btn_axis_k")->text(), "Y");
    // Two notches apply the factor twice: 100 * 0.85 * 0.85 = 72.25 m, with depth 50 under the
    // pointer still inside.
    wheel(0, at(0, 20, 50), 2);
    const QCPRange zoomed = depth(0);
    EXPECT_NEAR(zoomed.upper - zoomed.lower, 100 * 0.85 * 0.85, 0.5);
    EXPECT_LT(zoomed.lower, 50.0);
    EXPECT_GT(zoomed.upper, 50.0);
    EXPECT_TRUE(logs.operatorZoomed(0));
    // Setting the depth range again must not undo the zoom of plot 0; only autoScaleAll below
    // gives it up and clears the flag.
    logs.setDepthRange(0, 100);
    EXPECT_DOUBLE_EQ(depth(0).lower, zoomed.lower);
    EXPECT_DOUBLE_EQ(depth(1).lower, 0.0); // the other plots follow
    logs.autoScaleAll();
    EXPECT_DOUBLE_EQ(depth(0).upper, 100.0);
    EXPECT_FALSE(logs.operatorZoomed(0));
}

TEST_F(PlotLogs, ClickAndPanReportTheDepth)
{
    logs.setDepthRange(0, 10);
    logs.setData(1, {0, 5}, {3, 4});
    replotAll();
    QSignalSpy picked(&logs, &BoreholeGraph::selectedDepth);

    // A point at depth 0 m is picked like any other.
    mouse(1, 1, at(1, 3, 0));
    mouse(1, 0, at(1, 3, 0));
    mouse(1, 2, at(1, 3, 0));
    ASSERT_EQ(picked.count(), 1);
    // The depth covered by one pixel, used as the tolerance because a pointer position may be no
    // finer than that. At a height of 250 pixels it would be 0.04 m.
    const double perPixel = 10.0 / logs.plot(1)->axisRect()->height();
    EXPECT_NEAR(picked[0][0].toDouble(), 0.0, perPixel);

    // A click with the right button picks a depth too.
    mouse(1, 0, at(1, 3, 5.0), Qt::RightButton);
    mouse(1, 2, at(1, 3, 5.0), Qt::RightButton);
    ASSERT_EQ(picked.count(), 2);
    EXPECT_NEAR(picked[1][0].toDouble(), 5.0, perPixel);

    // A pan moves the value axis with the pointer and reports on release.
    logs.valueAxis(1)->setRange(2, 6);
    replotAll();
    mouse(1, 0, at(1, 4, 5));
    // Dragging from value 4 to value 3 shifts the range up by 1, from 2..6 to 3..7. The position
    // is worked out before the move is sent, still under the old range.
    mouse(1, 1, at(1, 3, 5));
    EXPECT_NEAR(value(1).lower, 3.0, 0.05);
    // Here at() already uses the panned range, so the same arguments give a different horizontal
    // pixel than in the move above. The height, and with it the depth, is unchanged.
    mouse(1, 2, at(1, 3, 5));
    EXPECT_EQ(picked.count(), 3);
    // Panning below the bound stops at it.
    mouse(1, 0, at(1, 4, 5));
    // From 3..7 this drag of five units would lead to -2..2, and the guard holds the lower end at
    // 0.
    mouse(1, 1, at(1, 9, 5));
    mouse(1, 2, at(1, 9, 5));
    EXPECT_DOUBLE_EQ(value(1).lower, 0.0);
}

TEST_F(PlotLogs, ClickBesideThePlotsActsOnTheCurrentPlot)
{
    logs.setDepthRange(0, 10);
    replotAll();
    mouse(2, 1, at(2, 3, 5)); // the pointer was last over the Th plot
    QSignalSpy picked(&logs, &BoreholeGraph::selectedDepth);
    QFrame* frame = logs.findChild<QFrame*>("frame_3");
    // Three pixels inside the right edge, so that the click lands on the frame itself and not on a
    // plot within it.
    const QPoint inFrame(frame->width() - 3, frame->height() / 2);
    // Unlike mouse(), this sends real press and release events to the widget.
    QTest::mouseClick(frame, Qt::LeftButton, Qt::NoModifier, inFrame);
    ASSERT_EQ(picked.count(), 1);
    // The depth under the pointer, read on the Th plot's depth axis.
    const QPoint inPlot = logs.plot(2)->mapFromGlobal(frame->mapToGlobal(inFrame));
    // Frame and plot have different origins, so the point goes through global coordinates. Both
    // sides convert the same pixel, hence the tight tolerance.
    EXPECT_NEAR(picked[0][0].toDouble(), logs.depthAxis(2)->pixelToCoord(inPlot.y()), 1e-9);
}

TEST_F(PlotLogs, RectangleZoomThenPanAgain)
{
    logs.setDepthRange(0, 10);
    logs.setData(2, {1, 9}, {20, 40});
    replotAll();
    QSignalSpy picked(&logs, &BoreholeGraph::selectedDepth);
    auto* zoom = logs.findChild<QPushButton*>("btn_zoomExt_th");

    zoom->click(); // checked, armed
    zoom->click(); // unchecked again: still armed
    // The button's checked state and the arming are separate: the second click unchecks the button
    // but does not disarm the zoom.
    EXPECT_FALSE(zoom->isChecked());
    EXPECT_TRUE(logs.zoomArmed(2));
    zoom->click();
    mouse(2, 1, at(2, 30, 5));
    mouse(2, 0, at(2, 30, 5));
    // The drag runs from value 30 down to 10, so the corners must be put in order to give 10..30.
    mouse(2, 1, at(2, 10, 6));
    mouse(2, 2, at(2, 10, 6)); // right to left
    EXPECT_NEAR(value(2).lower, 10.0, 0.2);
    EXPECT_NEAR(value(2).upper, 30.0, 0.2);
    EXPECT_FALSE(zoom->isChecked());
    EXPECT_FALSE(logs.zoomArmed(2));
    // A rectangle on the value axis counts as an operator zoom, whereas a wheel turn on that axis
    // does not. The rectangle's release also reports no picked depth.
    EXPECT_TRUE(logs.operatorZoomed(2));
    EXPECT_EQ(picked.count(), 0);

    // The next left press pans.
    replotAll();
    const QCPRange before = value(2);
    mouse(2, 0, at(2, 20, 5));
    // Dragging from 20 to 25 moves the range down by 5, from about 10..30 to 5..25, which shows
    // that the zoom was disarmed after one use.
    mouse(2, 1, at(2, 25, 5));
    mouse(2, 2, at(2, 25, 5));
    EXPECT_NEAR(value(2).lower, before.lower - 5, 0.2);
    EXPECT_EQ(picked.count(), 1);

    // A depth rectangle with the axis button on "Y"; one without extent
    // leaves the axis alone.
    logs.findChild<QPushButton*>("btn_axis_th")->click();
    zoom->click();
    mouse(2, 0, at(2, 20, 2));
    mouse(2, 1, at(2, 20, 4));
    mouse(2, 2, at(2, 20, 4));
    EXPECT_NEAR(depth(2).lower, 2.0, 0.05);
    EXPECT_NEAR(depth(2).upper, 4.0, 0.05);
    zoom->click();
    // Press and release at the same point give a rectangle of zero height, and the range must stay
    // at 2..4 instead of collapsing to one depth.
    mouse(2, 0, at(2, 20, 3));
    mouse(2, 2, at(2, 20, 3));
    EXPECT_NEAR(depth(2).lower, 2.0, 0.05);
}

// ------------------------------------------------------------ curve feed

using Points = std::vector<std::pair<double, double>>;

// What graph and fresh show together (fresh's first point repeats graph's last).
Points shown(QCPGraph* graph, QCPGraph* fresh)
{
    Points out;
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
        out.emplace_back(it->key, it->value);
    // The repeated first point is skipped so that it is not counted twice. An empty fresh curve
    // has none to skip, and stepping past its end would make the loop run beyond the data.
    if (fresh)
        for (auto it = fresh->data()->constBegin() + (fresh->data()->isEmpty() ? 0 : 1); it != fresh->data()->constEnd(); ++it)
            out.emplace_back(it->key, it->value);
    return out;
}

// The points in key order, equal keys in list order: what a curve drawn anew shows.
Points sorted(Points p)
{
    // The sort must be stable: {1,1}, {1,2}, {1,3}, {0,4}, {1,5} becomes {0,4} followed by the
    // four points of key 1 in their list order.
    std::stable_sort(p.begin(), p.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return p;
}

// NaN never equals itself, so two NaN values are matched explicitly. Passing both end iterators
// also makes lists of different length unequal.
bool samePoints(const Points& a, const Points& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && (x.second == y.second || (std::isnan(x.second) && std::isnan(y.second)));
    });
}

TEST(CurveFeed, TouchesOnlyWhatChangedAndShowsWhatACurveDrawnAnewShows)
{
    using C = CurveFeed::Change;
    const double nan = std::nan("");
    // New points go to the fresh curve as long as none lies before the last key on the main curve,
    // even if they are unordered among themselves: after key 2, the keys 2.5, 2.2 and 2.1 are
    // Fresh. Key 1.5 forces a Set, which puts all points on the main curve, so that 3 can be Fresh
    // again. A key equal to the last one is still Fresh, and an unchanged list is None.
    const struct {
        const char* name;
        bool withFresh;
        std::vector<std::pair<Points, C>> feeds; // each feed's whole list and the change it makes
    } cases[] = {
        {"a core growing by interleaved steps",
         true,
         {{{{0, 1}, {1, 2}, {2, 3}}, C::Set},
          {{{0, 1}, {1, 2}, {2, 3}, {2.5, 4}, {2.2, 5}}, C::Fresh},
          {{{0, 1}, {1, 2}, {2, 3}, {2.5, 4}, {2.2, 5}, {2.1, 6}, {2.6, 7}}, C::Fresh},
          {{{0, 1}, {1, 2}, {2, 3}, {2.5, 4}, {2.2, 5}, {2.1, 6}, {2.6, 7}}, C::None},
          // A point before the fresh ones: everything on the curve again.
          {{{0, 1}, {1, 2}, {2, 3}, {2.5, 4}, {2.2, 5}, {2.1, 6}, {2.6, 7}, {1.5, 8}}, C::Set},
          {{{0, 1}, {1, 2}, {2, 3}, {2.5, 4}, {2.2, 5}, {2.1, 6}, {2.6, 7}, {1.5, 8}, {3, 9}}, C::Fresh}}},
        {"equal keys keep list order",
         true,
         {{{{1, 1}, {1, 2}}, C::Set}, {{{1, 1}, {1, 2}, {1, 3}}, C::Fresh}, {{{1, 1}, {1, 2}, {1, 3}, {0, 4}, {1, 5}}, C::Set}}},
        {"a changed point sets everything; NaN is the same NaN",
         true,
         {{{{0, 1}, {1, nan}}, C::Set}, {{{0, 1}, {1, nan}}, C::None}, {{{0, 2}, {1, nan}, {2, 3}}, C::Set}, {{}, C::Set}}},
        {"without a fresh curve new points merge into the curve",
         false,
         {{{{0, 1}, {2, 2}}, C::Set}, {{{0, 1}, {2, 2}, {1, 3}, {3, 4}}, C::Set}, {{{0, 1}, {2, 2}, {1, 3}, {3, 4}}, C::None}}},
    };
    for (const auto& c : cases) {
        QCustomPlot plot;
        QCPGraph* graph = plot.addGraph();
        QCPGraph* fresh = c.withFresh ? plot.addGraph() : nullptr;
        // The feed judges each list against the one before, so it lives as long as its plot and
        // the feeds of a case must run in order.
        CurveFeed feed;
        for (size_t i = 0; i < c.feeds.size(); ++i) {
            const auto& [points, change] = c.feeds[i];
            QList<double> keys, values;
            for (const auto& [k, v] : points) {
                keys << k;
                values << v;
            }
            EXPECT_EQ(feed.feed(graph, keys, values, fresh), change) << c.name << ", feed " << i;
            EXPECT_TRUE(samePoints(shown(graph, fresh), sorted(points))) << c.name << ", feed " << i;
        }
        if (fresh) {
            // Settling moves the fresh points into the main curve, which must then show the whole
            // list alone.
            CurveFeed::settle(graph, fresh);
            EXPECT_TRUE(fresh->data()->isEmpty()) << c.name;
            EXPECT_TRUE(samePoints(shown(graph, nullptr), sorted(c.feeds.back().first))) << c.name;
        }
    }
}

// A log grown step by step looks as the same log drawn at once, but for the
// smoothing of the line where the new points join the old ones.
TEST(PlotLogsGrowing, StepsDrawTheLogThatOneDrawingOfItShows)
{
    BoreholeGraph grown, atOnce;
    for (BoreholeGraph* g : {&grown, &atOnce}) {
        g->resize(800, 400);
        g->show();
        g->setDepthRange(0, 2);
    }
    QList<double> depths, values;
    for (int i = 0; i < 40; ++i) {
        // The integer division puts two points at each depth, 0, 0, 0.05, 0.05 up to 0.95, and the
        // values alternate by 1, so equal keys are drawn as well.
        depths << 0.05 * (i / 2);
        values << 20 + 10 * std::sin(0.3 * i) + (i % 2);
    }
    grown.setData(0, depths, values);
    grown.redrawNow();
    // The pixel of the last old point, taken after the redraw. It stays valid because the later
    // values reach at most 27, below the nearly 31 already in the log, so the largest value does
    // not change.
    const QPointF join(grown.valueAxis(0)->coordToPixel(values.last()), grown.depthAxis(0)->coordToPixel(depths.last()));
    // Steps of four points spread over the next half metre.
    for (int step = 0; step < 6; ++step) {
        for (int seg = 0; seg < 4; ++seg) {
            // The steps interleave: step 0 adds 1.0, 1.1, 1.2 and 1.3, step 1 adds 1.05, 1.15 and
            // so on. All lie deeper than the old end at 0.95.
            depths << 1.0 + 0.05 * step + 0.1 * seg;
            values << 22 + 5 * std::cos(step + seg);
        }
        grown.setData(0, depths, values);
    }
    atOnce.setData(0, depths, values);
    grown.redrawNow();
    atOnce.redrawNow();
    QApplication::processEvents();
    const QImage a = grown.plot(0)->toPixmap().toImage();
    const QImage b = atOnce.plot(0)->toPixmap().toImage();
    ASSERT_EQ(a.size(), b.size());
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) == b.pixel(x, y))
                continue;
            ++differing;
            // Distances are measured from the pixel's centre. Only pixels within 3 of the join may
            // differ, and no more than 12 in total.
            EXPECT_LE(std::hypot(x + 0.5 - join.x(), y + 0.5 - join.y()), 3.0) << x << "," << y;
        }
    }
    EXPECT_LE(differing, 12);
}

} // namespace

// A log grown core by core with its PDFs written after every step, as a
// measurement with "Export Borehole graph" on does, shows on screen what the
// same log grown without them shows: the same axes, the same pixel mapping,
// the same picture, step after step.
TEST(PlotLogsGrowing, WritingThePdfsLeavesTheScreenAsItWas)
{
    vvtest::TempDir dir;
    BoreholeGraph exported, plain;
    for (BoreholeGraph* g : {&exported, &plain}) {
        g->resize(800, 400);
        g->show();
        g->setDepthRange(1, 3);
    }
    QList<double> depths, values[4];
    // Handling one event can post others, so several rounds let delayed layouts and redraws finish
    // before anything is compared.
    const auto settle = [] {
        for (int i = 0; i < 10; ++i)
            QApplication::processEvents();
    };
    // Two cores, 1-2 m and 2-3 m, a step of two segments every 10 cm.
    for (int step = 0; step < 20; ++step) {
        for (int seg = 0; seg < 2; ++seg) {
            const double d = 1.0 + 0.1 * step + 0.05 * seg;
            depths << d;
            values[0] << 2 + std::sin(3 * d);
            // Step 7 lifts this curve from at most 9 to about 43, so its value axis has to rescale
            // in the middle of the growth, between exports.
            values[1] << 6 + 3 * std::cos(2 * d) + (step == 7 ? 40 : 0);
            values[2] << 18 + 6 * std::sin(d);
            values[3] << 60 + 25 * std::sin(1.5 * d);
        }
        for (BoreholeGraph* g : {&exported, &plain})
            for (int i = 0; i < 4; ++i)
                g->setData(i, depths, values[i]);
        settle();
        for (int i = 0; i < 4; ++i) {
            // Only one of the two graphs is exported. Settling after each PDF lets any delayed
            // effect of the export reach the screen before the comparison.
            ASSERT_TRUE(exported.savePlotPdf(i, QString::fromStdString(dir.file("log" + std::to_string(i) + ".pdf")),
                                             "BH"));
            settle();
        }
        for (int i = 0; i < 4; ++i) {
            const std::string at = "step " + std::to_string(step) + ", plot " + std::to_string(i);
            // The comparisons are exact, without tolerance: both graphs have the same size and got
            // the same calls, apart from the export.
            EXPECT_EQ(exported.depthAxis(i)->range(), plain.depthAxis(i)->range()) << at;
            EXPECT_EQ(exported.valueAxis(i)->range(), plain.valueAxis(i)->range()) << at;
            EXPECT_EQ(exported.plot(i)->axisRect()->rect(), plain.plot(i)->axisRect()->rect()) << at;
            for (qsizetype k = 0; k < depths.size(); ++k) {
                EXPECT_EQ(exported.depthAxis(i)->coordToPixel(depths[k]), plain.depthAxis(i)->coordToPixel(depths[k]))
                    << at;
                EXPECT_EQ(exported.valueAxis(i)->coordToPixel(values[i][k]),
                          plain.valueAxis(i)->coordToPixel(values[i][k]))
                    << at;
            }
            // What the screen shows, drawn from the plots' buffers.
            const QImage shown = exported.plot(i)->grab().toImage();
            EXPECT_TRUE(shown == plain.plot(i)->grab().toImage()) << at;
        }
        // These pictures are for looking at and are not compared.
        if (step == 12) {
            plottest::screenshot(&exported, QStringLiteral("logs_exported_step12.png"));
            plottest::screenshot(&plain, QStringLiteral("logs_plain_step12.png"));
        }
        // Stops at the first step that differs, so that one deviation does not repeat its messages
        // through all later steps.
        ASSERT_FALSE(HasFailure()) << "step " << step;
    }
}
