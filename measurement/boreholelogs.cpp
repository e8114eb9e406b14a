/*
 * Shows four logs side by side, K, U, Th and API against depth, lets the operator zoom and pan
 * them, and draws them as PDF pages. setDepthRange empties the curves and sets the shared depth
 * bounds, then setData fills one curve at a time; redrawLater collects the redraws that follow,
 * while new points on an unchanged scale are drawn alone on their own layer. Mouse moves record
 * the plot under the pointer in m_currentPlot, which the press, wheel, release and zoom rectangle
 * code works on. Range changes pass through guard, so bounds must be set before ranges.
 */
#include "measurement/boreholelogs.h"

#include <qcustomplot.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QPageLayout>
#include <QPdfWriter>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QGuiApplication>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "analysis/result_files.h"

namespace {

// This table and the three below are indexed by plot number, in the order plot() uses: 0 for K, 1
// for U, 2 for Th, 3 for API. The captions are only marked for translation here; createGraph
// translates them with tr.
const char* const kDepthCaptions[] = {QT_TRANSLATE_NOOP("BoreholeGraph", "Component K"),
                                      QT_TRANSLATE_NOOP("BoreholeGraph", "Component U"),
                                      QT_TRANSLATE_NOOP("BoreholeGraph", "Component Th"),
                                      QT_TRANSLATE_NOOP("BoreholeGraph", "API")};
const char* const kValueCaptions[] = {"%", "ppm", "ppm", "-"};
const char* const kPdfSuffixes[] = {"_k_res.pdf", "_u_res.pdf", "_th_res.pdf", "_api_res.pdf"};
const QColor kCurveColors[] = {QColor(0xFF, 0x00, 0x00), QColor(0x00, 0xFF, 0x00), QColor(0x00, 0x00, 0xFF),
                               QColor(0xFF, 0x00, 0xFF)};

// The name matters beyond looks: connectSlotsByName uses it to find the slot of the button.
QPushButton* makeButton(QWidget* parent, QHBoxLayout* layout, const QString& name)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    b->setFixedSize(28, 28);
    layout->addWidget(b);
    return b;
}

// The resolution a printer set to the screen's takes: the plot's texts and
// lines keep their on-screen proportions on the page.
int screenResolution()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? qRound(screen->logicalDotsPerInchY()) : 96;
}

} // namespace

void Ui_BoreholeGraph::setupUi(QWidget* BoreholeGraph)
{
    BoreholeGraph->setWindowTitle(QStringLiteral("Form"));
    BoreholeGraph->resize(1053, 292);
    verticalLayout = new QVBoxLayout(BoreholeGraph);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(1);
    verticalLayout->setContentsMargins(1, 1, 1, 1);

    horizontalLayout_6 = new QHBoxLayout();
    horizontalLayout_6->setObjectName(QStringLiteral("horizontalLayout_6"));
    // Arrays of pointers to the member pointers let one loop create the four plots and still store
    // each in its named member. The frames and buttons below are done the same way.
    QCustomPlot** plots[] = {&graphK, &graphU, &graphTh, &graphAPI};
    const char* plotNames[] = {"graphK", "graphU", "graphTh", "graphAPI"};
    for (int i = 0; i < 4; ++i) {
        *plots[i] = new QCustomPlot(BoreholeGraph);
        (*plots[i])->setObjectName(QString::fromLatin1(plotNames[i]));
        (*plots[i])->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        horizontalLayout_6->addWidget(*plots[i]);
    }
    verticalLayout->addLayout(horizontalLayout_6);

    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    QFrame** frames[] = {&frame, &frame_2, &frame_3, &frame_4};
    const char* frameNames[] = {"frame", "frame_2", "frame_3", "frame_4"};
    const char* suffix[] = {"k", "u", "th", "api"};
    QPushButton** buttons[4][3] = {{&btn_autoScale_k, &btn_axis_k, &btn_zoomExt_k},
                                   {&btn_autoScale_u, &btn_axis_u, &btn_zoomExt_u},
                                   {&btn_autoScale_th, &btn_axis_th, &btn_zoomExt_th},
                                   {&btn_autoScale_api, &btn_axis_api, &btn_zoomExt_api}};
    for (int i = 0; i < 4; ++i) {
        QFrame* f = new QFrame(BoreholeGraph);
        *frames[i] = f;
        f->setObjectName(QString::fromLatin1(frameNames[i]));
        f->setFrameShape(QFrame::StyledPanel);
        f->setFrameShadow(QFrame::Raised);
        auto* row = new QHBoxLayout(f);
        // Gives horizontalLayout_2 to horizontalLayout_5 for the four button rows;
        // horizontalLayout_6 is the row of plots above.
        row->setObjectName(QStringLiteral("horizontalLayout_%1").arg(i + 2));
        QPushButton* autoScale = makeButton(f, row, QStringLiteral("btn_autoScale_%1").arg(suffix[i]));
        autoScale->setIcon(QIcon(QStringLiteral(":/icons/autoscale.png")));
        QPushButton* axis = makeButton(f, row, QStringLiteral("btn_axis_%1").arg(suffix[i]));
        QFont bold = axis->font();
        bold.setWeight(QFont::Bold);
        axis->setFont(bold);
        axis->setText(QStringLiteral("X"));
        QPushButton* zoom = makeButton(f, row, QStringLiteral("btn_zoomExt_%1").arg(suffix[i]));
        zoom->setIcon(QIcon(QStringLiteral(":/icons/zoomext.png")));
        zoom->setCheckable(true);
        row->addStretch(1);
        *buttons[i][0] = autoScale;
        *buttons[i][1] = axis;
        *buttons[i][2] = zoom;
        horizontalLayout->addWidget(f);
    }
    verticalLayout->addLayout(horizontalLayout);
    // Has to come last, since it only finds children that already exist and have their names.
    QMetaObject::connectSlotsByName(BoreholeGraph);
}

BoreholeGraph::BoreholeGraph(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui_BoreholeGraph)
{
    ui->setupUi(this);
    // The per-plot lists are filled before createGraph, because its first redraw runs
    // beforeReplot, which reads the zoom flags.
    for (int i = 0; i < kPlots; ++i) {
        m_valueMin.append(0.0);
        m_valueMax.append(10.0);
        m_axisMode.append(0);
        m_operatorZoomed.append(false);
        m_zoomArmed.append(false);
        m_zoomActive.append(false);
    }
    m_feeds.resize(kPlots);
    m_redrawPending = QList<bool>(kPlots, false);
    m_redrawTimer = new QTimer(this);
    m_redrawTimer->setSingleShot(true);
    // With an interval of 0 the timer fires on the next turn of the event loop, after the current
    // caller has returned.
    m_redrawTimer->setInterval(0);
    connect(m_redrawTimer, &QTimer::timeout, this, &BoreholeGraph::redrawNext);
    createGraph();
}

BoreholeGraph::~BoreholeGraph()
{
    delete ui;
}

// Gives null for an index outside 0 to 3. The methods here that use the result at once do not test
// it, so they need an index in that range.
QCustomPlot* BoreholeGraph::plot(int index) const
{
    switch (index) {
    case 0:
        return ui->graphK;
    case 1:
        return ui->graphU;
    case 2:
        return ui->graphTh;
    case 3:
        return ui->graphAPI;
    default:
        return nullptr;
    }
}

// The axes come from the rectangles kept in m_rects and are null until createGraph has added them.
// Depth is on the left, the value at the bottom.
QCPAxis* BoreholeGraph::depthAxis(int index) const
{
    return m_rects.value(index) ? m_rects[index]->axis(QCPAxis::atLeft) : nullptr;
}

QCPAxis* BoreholeGraph::valueAxis(int index) const
{
    return m_rects.value(index) ? m_rects[index]->axis(QCPAxis::atBottom) : nullptr;
}

QCPGraph* BoreholeGraph::curve(int index) const
{
    return m_curves.value(index);
}

// The index is used unchecked and must be 0 to 3; the same holds for axisButton.
QPushButton* BoreholeGraph::zoomButton(int index) const
{
    QPushButton* b[] = {ui->btn_zoomExt_k, ui->btn_zoomExt_u, ui->btn_zoomExt_th, ui->btn_zoomExt_api};
    return b[index];
}

QPushButton* BoreholeGraph::axisButton(int index) const
{
    QPushButton* b[] = {ui->btn_axis_k, ui->btn_axis_u, ui->btn_axis_th, ui->btn_axis_api};
    return b[index];
}

// Builds the plots in three passes: axis rectangles and layers first, then curves and axis
// settings, then the signals. Connecting last keeps the range changes made during setup, such as
// rescaleAxes, from reaching the guard before the bounds are known.
void BoreholeGraph::createGraph()
{
    for (int i = 0; i < kPlots; ++i) {
        QCustomPlot* p = plot(i);
        // Removes the default axis rectangle together with its axes, so the plot's own xAxis and
        // yAxis cannot be used after this; depthAxis and valueAxis take their place.
        p->plotLayout()->clear();
        auto* rect = new QCPAxisRect(p, false);
        p->plotLayout()->addElement(0, 0, rect);
        QCPAxis* left = rect->addAxis(QCPAxis::atLeft);
        QCPAxis* bottom = rect->addAxis(QCPAxis::atBottom);
        for (QCPAxis* a : {left, bottom}) {
            a->setTicks(true);
            a->grid()->setVisible(true);
        }
        // The value axes are narrow: fewer, wider-spaced ticks keep their
        // labels apart.
        bottom->ticker()->setTickCount(2);
        // This layer carries the zoom rectangle. The layer for fresh points is later put directly
        // above "main" and so below this one, which keeps the rectangle on top of both curves.
        p->addLayer(QStringLiteral("zoom"), p->currentLayer(), QCustomPlot::limAbove);
        for (QCPAxis* a : rect->axes()) {
            a->setLayer(QStringLiteral("axes"));
            a->grid()->setLayer(QStringLiteral("grid"));
        }
        m_rects.append(rect);
    }
    for (int i = 0; i < kPlots; ++i) {
        QCustomPlot* p = plot(i);
        QCPAxis* depth = depthAxis(i);
        QCPAxis* value = valueAxis(i);
        // Depth is the key axis and the measured value the value axis, so points are ordered by
        // depth and the curve runs down the page.
        m_curves.append(p->addGraph(depth, value));
        // New points of a growing log go on a curve of their own on a layer
        // of its own, so that a measuring step draws only them.
        p->addLayer(QStringLiteral("fresh"), p->layer(QStringLiteral("main")), QCustomPlot::limAbove);
        QCPLayer* freshLayer = p->layer(QStringLiteral("fresh"));
        // A buffered layer has a paint buffer of its own; without it setData could not redraw the
        // fresh points apart from the rest of the plot.
        freshLayer->setMode(QCPLayer::lmBuffered);
        m_fresh.append(p->addGraph(depth, value));
        m_fresh[i]->setLayer(freshLayer);
        depth->setLabel(tr(kDepthCaptions[i]));
        value->setLabel(QString::fromLatin1(kValueCaptions[i]));
        // Depth grows downwards.
        depth->setRangeReversed(true);
        m_curves[i]->rescaleAxes();
        p->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
        m_rects[i]->setRangeZoom(Qt::Horizontal);
        // The widget moves the ranges itself.
        m_rects[i]->setRangeDragAxes(QList<QCPAxis*>());
        m_rects[i]->setRangeZoomAxes(QList<QCPAxis*>());
    }
    for (int i = 0; i < kPlots; ++i) {
        QCustomPlot* p = plot(i);
        // The wheel, press and release handlers are shared by the four plots, while each plot has
        // its own move handler. That handler is what tells the shared ones which plot is meant.
        connect(p, &QCustomPlot::mouseWheel, this, &BoreholeGraph::wheelEvent);
        void (BoreholeGraph::*moves[])(QMouseEvent*) = {&BoreholeGraph::mouseMoveEventK, &BoreholeGraph::mouseMoveEventU,
                                                        &BoreholeGraph::mouseMoveEventTh,
                                                        &BoreholeGraph::mouseMoveEventAPI};
        connect(p, &QCustomPlot::mouseMove, this, moves[i]);
        connect(p, &QCustomPlot::mousePress, this, &BoreholeGraph::mousePressEvent);
        connect(p, &QCustomPlot::mouseRelease, this, &BoreholeGraph::mouseReleaseEvent);
        connect(p, &QCustomPlot::beforeReplot, this, &BoreholeGraph::beforeReplot);
        // rangeChanged has two overloads, hence the explicit choice. The handlers find the plot
        // again from the sending axis through plotOf.
        connect(valueAxis(i), qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
                &BoreholeGraph::xAxisChanged);
        connect(depthAxis(i), qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
                &BoreholeGraph::yAxisChanged);
    }
    // The depth bounds start as the depth axes' initial range.
    m_depthMin = depthAxis(0)->range().lower;
    m_depthMax = depthAxis(0)->range().upper;
    // Forced, so that the first styling happens whatever theme number is stored. It needs the
    // curves and rectangles of all plots in place.
    checkThemeColor(true);
}

void BoreholeGraph::setPartGraphLabelColor(QCPAxisRect* rect, const QColor& color)
{
    for (QCPAxis* a : rect->axes()) {
        a->setBasePen(QPen(color, 1));
        a->setTickPen(QPen(color, 1));
        a->setSubTickPen(QPen(color, 1));
        a->setTickLabelColor(color);
        a->setLabelColor(color);
    }
}

void BoreholeGraph::updateGraphStyle()
{
    QLinearGradient background(0, 0, 0, 350);
    background.setColorAt(0, QColor(80, 80, 80));
    background.setColorAt(1, QColor(30, 30, 30));
    for (int i = 0; i < kPlots; ++i) {
        m_curves[i]->setPen(QPen(QBrush(kCurveColors[i]), 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        // Both curves of a plot share one pen, so that the join between settled and fresh points
        // does not show.
        m_fresh[i]->setPen(m_curves[i]->pen());
        setPartGraphLabelColor(m_rects[i], Qt::white);
        plot(i)->setBackground(background);
    }
    for (int i = 0; i < kPlots; ++i)
        plot(i)->replot(QCustomPlot::rpRefreshHint);
}

void BoreholeGraph::checkThemeColor(bool force)
{
    QSettings settings;
    const int theme = static_cast<int>(settings.value(QStringLiteral("Colors/ColorTheme"), 0).toUInt());
    if (force || theme != m_storedTheme)
        updateGraphStyle();
}

// An index out of range or a null pen is ignored. The pen is copied into both curves, so the
// caller keeps its own.
void BoreholeGraph::setGraphPen(int index, const QPen* pen)
{
    if (index < 0 || index >= kPlots || !pen)
        return;
    m_curves[index]->setPen(*pen);
    m_fresh[index]->setPen(*pen);
    plot(index)->replot(QCustomPlot::rpRefreshHint);
}

void BoreholeGraph::setAxisYLabel(int index, const QString& text)
{
    if (index < 0 || index >= kPlots)
        return;
    depthAxis(index)->setLabel(text);
    plot(index)->replot(QCustomPlot::rpRefreshHint);
}

// ---------------------------------------------------------------- data

// The plots are redrawn once from the event loop, however many changes a
// display makes before it returns there, one plot at a time, so that the
// loop serves other events between two of them.
void BoreholeGraph::redrawLater(int index)
{
    // The flag is set even when the timer is already running, so several requests for one plot end
    // in a single redraw.
    m_redrawPending[index] = true;
    if (!m_redrawTimer->isActive())
        m_redrawTimer->start();
}

// Draws the first plot that is waiting, then starts the timer again if others remain. With plots 0
// and 2 waiting, the first turn draws 0 and the second draws 2.
void BoreholeGraph::redrawNext()
{
    for (int i = 0; i < kPlots; ++i) {
        if (!m_redrawPending[i])
            continue;
        m_redrawPending[i] = false;
        plot(i)->replot(QCustomPlot::rpRefreshHint);
        break;
    }
    if (m_redrawPending.contains(true))
        m_redrawTimer->start();
}

// Draws the waiting plots at once instead of from the event loop. The timer is stopped first, as
// nothing is left for it to do.
void BoreholeGraph::redrawNow()
{
    m_redrawTimer->stop();
    for (int i = 0; i < kPlots; ++i) {
        if (m_redrawPending[i])
            plot(i)->replot(QCustomPlot::rpRefreshHint);
        m_redrawPending[i] = false;
    }
}

double BoreholeGraph::depthEnd(float to)
{
    return to == 0.0f ? 5.0 : double(to);   // a borehole without an end shows its first 5 m
}

// Exact comparison works here because setDepthRange stored the bounds through the same float to
// double conversions. An end of 0 is compared as 5.
bool BoreholeGraph::showsDepthRange(float from, float to) const
{
    return m_depthMin == double(from) && m_depthMax == depthEnd(to);
}

// Starts the logs over: the points of all plots are dropped, and each feed is reset along with its
// curves so that it does not go on from points that are gone.
void BoreholeGraph::setDepthRange(float from, float to)
{
    for (int i = 0; i < kPlots; ++i) {
        m_curves[i]->data()->clear();
        m_fresh[i]->data()->clear();
        m_feeds[i].reset();
    }
    // The bounds are changed before the axis ranges, since setting a range runs the guard, which
    // would push the new range back into the old bounds.
    m_depthMin = from;
    m_depthMax = depthEnd(to);
    // A plot marked as zoomed by the operator keeps its depth range when the borehole changes;
    // autoScale clears the mark.
    for (int i = 0; i < kPlots; ++i)
        if (!m_operatorZoomed[i])
            depthAxis(i)->setRange(from, to);
    for (int i = 0; i < kPlots; ++i)
        redrawLater(i);
}

// Updates one curve and chooses the cheapest redraw: none when nothing changed, the fresh layer
// alone when points were only added, the whole plot otherwise. The value scale runs from 0 to the
// largest value but at least to 10, with NaN skipped: values 3 and 7 give 0 to 10, values 3 and
// 14.5 give 0 to 14.5.
void BoreholeGraph::setData(int index, QList<double> depths, QList<double> values)
{
    if (index < 0 || index >= kPlots)
        return;
    const CurveFeed::Change change = m_feeds[index].feed(m_curves[index], depths, values, m_fresh[index]);
    double maximum = 10.0;
    for (double v : values)
        if (!std::isnan(v) && v > maximum)
            maximum = v;
    const QCPRange shown = valueAxis(index)->range();
    // Compared with the range on screen, not with the stored bounds. A value axis the operator has
    // zoomed or panned therefore counts as another scale and is set back to the full one by the
    // next data.
    const bool sameScale = shown.lower == 0.0 && shown.upper == maximum;
    m_valueMin[index] = 0.0;
    m_valueMax[index] = maximum;
    // The same curve on the same scale leaves the plot as it is; only new
    // points on the same scale are drawn alone.
    if (change == CurveFeed::Change::None && sameScale)
        return;
    if (change == CurveFeed::Change::Fresh && sameScale) {
        // A redraw still to come lays the plot out for its new ranges and
        // draws the fresh points with the rest; the layer alone would be
        // drawn on the layout of before.
        if (!m_redrawPending[index])
            m_fresh[index]->layer()->replot();
        return;
    }
    // Drawn anew: the fresh points join the rest.
    CurveFeed::settle(m_curves[index], m_fresh[index]);
    // Follows the update of m_valueMin and m_valueMax, because the guard that runs on this change
    // would cut the range to the old maximum.
    valueAxis(index)->setRange(0.0, maximum);
    redrawLater(index);
}

void BoreholeGraph::autoScaleAll()
{
    for (int i = 0; i < kPlots; ++i)
        autoScale(i);
}

// Returns the plot to its full bounds and lets later calls of setDepthRange move its depth axis
// again.
void BoreholeGraph::autoScale(int index)
{
    m_operatorZoomed[index] = false;
    depthAxis(index)->setRange(m_depthMin, m_depthMax);
    valueAxis(index)->setRange(m_valueMin[index], m_valueMax[index]);
    redrawLater(index);
}

// Chooses the axis that wheel, panning and zoom act on: 0 is the value axis, shown as "X" on the
// button, 1 the depth axis, shown as "Y".
void BoreholeGraph::toggleAxis(int index)
{
    m_axisMode[index] = m_axisMode[index] ? 0 : 1;
    axisButton(index)->setText(m_axisMode[index] ? QStringLiteral("Y") : QStringLiteral("X"));
}

// Only prepares the zoom. It becomes active with the next left press, which sets the first corner,
// and both flags are cleared on release.
void BoreholeGraph::armZoom(int index)
{
    m_zoomArmed[index] = true;
    m_zoomActive[index] = false;
}

// A plot that cannot be saved does not stop the others; the result is true only when all four were
// written. The failures list may be null when the caller does not need the reasons.
bool BoreholeGraph::saveToPdf(const QString& stem, const QString& title, QStringList* failures)
{
    const QStringList files = pdfFiles(stem);
    bool all = true;
    for (int i = 0; i < kPlots; ++i) {
        QString failure;
        if (savePlotPdf(i, files[i], title, &failure))
            continue;
        all = false;
        if (failures)
            failures->append(failure);
    }
    return all;
}

bool BoreholeGraph::savePlotPdf(int index, const QString& file, const QString& title, QString* failure)
{
    return ResultFiles::writeDepthLog(file, drawPdf(index, title), failure);
}

// Returns the finished PDF in memory, or an empty array when the painter could not begin or end.
// It touches the plot widget and its layout, so it belongs on the GUI thread.
QByteArray BoreholeGraph::drawPdf(int index, const QString& title)
{
    // One portrait page of 1000 x 1414 points without margins, the plot
    // laid out at that size, cosmetic pens kept.
    constexpr int kWidth = 1000;
    constexpr int kHeight = 1414;
    QCustomPlot* p = plot(index);
    QByteArray pdf;
    bool drawn = false;
    {
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setCreator(QStringLiteral("Kestrane"));
        writer.setTitle(title);
        writer.setResolution(screenResolution());
        QPageLayout page(QPageSize(QSize(kWidth, kHeight), QPageSize::Point, QString(), QPageSize::ExactMatch),
                         QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
        page.setMode(QPageLayout::FullPageMode);
        writer.setPageLayout(page);
        QCPPainter painter;
        if (painter.begin(&writer)) {
            painter.setMode(QCPPainter::pmVectorized);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::NoBrush);
            // The page is larger in device units than in plot units: at 96 dots per inch 1000
            // points are about 1333 units wide. The window maps the plot's 1000 x 1414 onto the
            // whole page whatever the resolution is.
            painter.setWindow(0, 0, kWidth, kHeight);   // the plot's pixels span the page
            p->toPainter(&painter, kWidth, kHeight);
            drawn = painter.end();
        }
    }
    // The export lays the plot out on the page and leaves it so: lay it out
    // on screen again, so that what is drawn next, a layer alone or the whole
    // plot, and the depth under the pointer use the plot's own geometry.
    layOutOnScreen(p);
    return drawn ? pdf : QByteArray();
}

// Repeats the layout part of a redraw without painting. The phases must run in this order, since
// the margins depend on the preparation and the final positions on the margins.
void BoreholeGraph::layOutOnScreen(QCustomPlot* p)
{
    QCPLayoutGrid* layout = p->plotLayout();
    layout->setOuterRect(p->viewport());
    for (QCPLayoutElement::UpdatePhase phase :
         {QCPLayoutElement::upPreparation, QCPLayoutElement::upMargins, QCPLayoutElement::upLayout})
        layout->update(phase);
}

// Appends the suffixes in plot order, so that entry i belongs to plot i: the stem "out/2_17" gives
// "out/2_17_k_res.pdf" first.
QStringList BoreholeGraph::pdfFiles(const QString& stem)
{
    QStringList files;
    for (const char* suffix : kPdfSuffixes)
        files << stem + QLatin1String(suffix);
    return files;
}

// ---------------------------------------------------------------- range guard

int BoreholeGraph::plotOf(QObject* axis) const
{
    for (int i = 0; i < kPlots; ++i)
        if (axis == valueAxis(i) || axis == depthAxis(i))
            return i;
    return -1;
}

void BoreholeGraph::xAxisChanged(const QCPRange& range)
{
    const int p = plotOf(sender());
    if (p < 0)
        return;
    guard(valueAxis(p), range.lower, range.upper, m_valueMin[p], m_valueMax[p]);
}

void BoreholeGraph::yAxisChanged(const QCPRange& range)
{
    const int p = plotOf(sender());
    if (p < 0)
        return;
    guard(depthAxis(p), range.lower, range.upper, m_depthMin, m_depthMax);
}

// Moves a range that leaves [min, max] back inside with its width kept; a
// wider range becomes [min, max]. Applied in one step: the correction does not
// pass the guard again, so reversed bounds cannot make it run without end.
void BoreholeGraph::guard(QCPAxis* axis, double lower, double upper, double min, double max)
{
    // Bounds that are equal, reversed or NaN switch the guard off for that axis. The flag stops
    // the nested call that setRange below causes through rangeChanged.
    if (m_inGuard || !(min < max))
        return;
    double newLower = lower;
    double newUpper = upper;
    // With bounds 0 to 10, a range of -2 to 3 moves to 0 to 5 and one of 8 to 12 moves to 6 to 10.
    // One of -5 to 20 is wider than the bounds and becomes 0 to 10.
    if (lower < min) {
        newLower = min;
        newUpper = std::min(max, upper + (min - lower));
    } else if (upper > max) {
        newUpper = max;
        newLower = std::max(min, max - (upper - lower));
    }
    if (newLower == lower && newUpper == upper)
        return;
    m_inGuard = true;
    axis->setRange(newLower, newUpper);
    m_inGuard = false;
}

// ---------------------------------------------------------------- mouse

QPointF BoreholeGraph::plotPos(QMouseEvent* event) const
{
    // Events from a plot's own signals come in its coordinates; events on the
    // widget's margins and button rows are mapped into the current plot.
    if (qobject_cast<QCustomPlot*>(sender()))
        return event->position();
    return plot(m_currentPlot)->mapFrom(this, event->position());
}

// Zooms the chosen axis about the pointer, so that the value or depth under it stays in place.
void BoreholeGraph::wheelEvent(QWheelEvent* event)
{
    const int p = m_currentPlot;
    QCustomPlot* pl = plot(p);
    const QPointF pos = qobject_cast<QCustomPlot*>(sender()) ? event->position()
                                                              : pl->mapFrom(this, event->position());
    // A usual wheel notch reports 120, so this counts notches, with fractions for finer devices.
    // The zoom factor is raised to that count: two notches forward shrink the range by the factor
    // twice, and turning back undoes it.
    const double steps = event->angleDelta().y() / 120.0;
    const double factor = std::pow(m_rects[p]->rangeZoomFactor(Qt::Vertical), steps);
    if (m_axisMode[p] == 0) {
        valueAxis(p)->scaleRange(factor, valueAxis(p)->pixelToCoord(pos.x()));
    } else {
        depthAxis(p)->scaleRange(factor, depthAxis(p)->pixelToCoord(pos.y()));
        // Only a depth zoom sets the mark, as it guards the depth range in setDepthRange; the
        // value range is not kept over new data.
        m_operatorZoomed[p] = true;
    }
    pl->replot(QCustomPlot::rpRefreshHint);
}

// A left press starts a zoom rectangle when one is armed and a pan otherwise. The plot is the one
// the last mouse move recorded.
void BoreholeGraph::mousePressEvent(QMouseEvent* event)
{
    const int p = m_currentPlot;
    const QPointF pos = plotPos(event);
    if (event->button() == Qt::LeftButton && m_zoomArmed[p]) {
        const double x = std::round(pos.x());
        const double y = std::round(pos.y());
        m_zoomStartValue = m_zoomEndValue = valueAxis(p)->pixelToCoord(x);
        m_zoomStartDepth = m_zoomEndDepth = depthAxis(p)->pixelToCoord(y);
        m_zoomActive[p] = true;
    } else if (event->buttons() & Qt::LeftButton) {
        m_panning = true;
        m_pressPos = pos;
        // The range at the press is kept so that each later move starts from it; adding shifts to
        // an already moved range would pile them up.
        const QCPRange r = m_axisMode[p] == 0 ? valueAxis(p)->range() : depthAxis(p)->range();
        m_pressRange[0] = r.lower;
        m_pressRange[1] = r.upper;
    }
}

// The four move handlers differ only in the plot they record before going on to the common one.
void BoreholeGraph::mouseMoveEventK(QMouseEvent* event)
{
    m_currentPlot = 0;
    mouseMoveEvent(event);
}

void BoreholeGraph::mouseMoveEventU(QMouseEvent* event)
{
    m_currentPlot = 1;
    mouseMoveEvent(event);
}

void BoreholeGraph::mouseMoveEventTh(QMouseEvent* event)
{
    m_currentPlot = 2;
    mouseMoveEvent(event);
}

void BoreholeGraph::mouseMoveEventAPI(QMouseEvent* event)
{
    m_currentPlot = 3;
    mouseMoveEvent(event);
}

void BoreholeGraph::mouseMoveEvent(QMouseEvent* event)
{
    const int p = m_currentPlot;
    const QPointF pos = plotPos(event);
    const double x = std::round(pos.x());
    const double y = std::round(pos.y());
    if (m_zoomArmed[p] && m_zoomActive[p]) {
        m_zoomEndValue = valueAxis(p)->pixelToCoord(x);
        m_zoomEndDepth = depthAxis(p)->pixelToCoord(y);
        plot(p)->replot(QCustomPlot::rpRefreshHint);
    } else if (m_panning) {
        if (m_axisMode[p] == 0) {
            QCPAxis* a = valueAxis(p);
            // Both pixels are converted on the axis as it is now, so the difference depends only
            // on the width of the range, not on how far it has already moved. On an axis showing 2
            // to 6 over 200 pixels, a drag of 50 pixels to the left gives a shift of 1 and a range
            // of 3 to 7.
            const double shift = a->pixelToCoord(m_pressPos.x()) - a->pixelToCoord(x);
            a->setRange(m_pressRange[0] + shift, m_pressRange[1] + shift);
        } else {
            QCPAxis* a = depthAxis(p);
            const double shift = a->pixelToCoord(m_pressPos.y()) - a->pixelToCoord(y);
            a->setRange(m_pressRange[0] + shift, m_pressRange[1] + shift);
        }
        plot(p)->replot(QCustomPlot::rpRefreshHint);
    }
}

// Ends a pan or a zoom. A release that finishes a zoom returns early and picks no depth; otherwise
// the depth at the pointer is emitted as selectedDepth.
void BoreholeGraph::mouseReleaseEvent(QMouseEvent* event)
{
    const int p = m_currentPlot;
    const QPointF pos = plotPos(event);
    const double x = std::round(pos.x());
    const double y = std::round(pos.y());
    m_panning = false;
    if (m_zoomArmed[p] && m_zoomActive[p]) {
        m_zoomEndValue = valueAxis(p)->pixelToCoord(x);
        m_zoomEndDepth = depthAxis(p)->pixelToCoord(y);
        m_operatorZoomed[p] = true;
        plot(p)->replot(QCustomPlot::rpRefreshHint);
        // Cleared before the last redraw below, since beforeReplot takes the rectangle away only
        // once the zoom is no longer active.
        m_zoomActive[p] = false;
        m_zoomArmed[p] = false;
        QCPAxis* axis = m_axisMode[p] == 0 ? valueAxis(p) : depthAxis(p);
        // The corners may come in either order, depending on the direction of the drag, so they
        // are sorted before use. Only the chosen axis changes: a drag from 4 to 2 in value mode
        // shows 2 to 4 and leaves the depth range alone.
        const double a = m_axisMode[p] == 0 ? m_zoomStartValue : m_zoomStartDepth;
        const double b = m_axisMode[p] == 0 ? m_zoomEndValue : m_zoomEndDepth;
        // A rectangle of no width leaves the axis as it was.
        if (std::min(a, b) < std::max(a, b))
            axis->setRange(std::min(a, b), std::max(a, b));
        plot(p)->replot(QCustomPlot::rpRefreshHint);
        zoomButton(p)->setChecked(false);
        return;
    }
    emit selectedDepth(depthAxis(p)->pixelToCoord(y));
}

// Brings the zoom rectangle in line with the drag just before a plot is drawn. It looks at the
// current plot, whichever plot is being redrawn, and one rectangle serves all four.
void BoreholeGraph::beforeReplot()
{
    const int p = m_currentPlot;
    if (!m_zoomActive[p]) {
        if (m_zoomRect) {
            m_zoomRect->setVisible(false);
            // removeItem deletes the item, so the pointer must be cleared right after it.
            m_zoomRect->parentPlot()->removeItem(m_zoomRect);
            m_zoomRect = nullptr;
        }
        return;
    }
    QCustomPlot* pl = plot(p);
    // An item belongs to the plot it was made in and cannot move to another; it is removed there
    // and made anew here.
    if (m_zoomRect && m_zoomRect->parentPlot() != pl) {
        m_zoomRect->parentPlot()->removeItem(m_zoomRect);
        m_zoomRect = nullptr;
    }
    if (!m_zoomRect) {
        m_zoomRect = new QCPItemRect(pl);
        m_zoomRect->setLayer(QStringLiteral("zoom"));
        m_zoomRect->setBrush(QBrush(QColor(150, 150, 150, 120)));
        m_zoomRect->setPen(QPen(QColor(255, 0, 255)));
    }
    QCPAxisRect* rect = m_rects[p];
    for (QCPItemPosition* pos : {m_zoomRect->topLeft, m_zoomRect->bottomRight}) {
        pos->setAxes(valueAxis(p), depthAxis(p));
        pos->setAxisRect(rect);
    }
    // In value mode the rectangle follows the drag sideways in axis values and spans the full
    // height of the plot in pixels. In depth mode it follows the depths and reaches from 0 to just
    // short of the value bound, 9.95 for a bound of 10.
    if (m_axisMode[p] == 0) {
        for (QCPItemPosition* pos : {m_zoomRect->topLeft, m_zoomRect->bottomRight}) {
            pos->setTypeX(QCPItemPosition::ptPlotCoords);
            pos->setTypeY(QCPItemPosition::ptAbsolute);
        }
        m_zoomRect->topLeft->setCoords(m_zoomStartValue, rect->top());
        m_zoomRect->bottomRight->setCoords(m_zoomEndValue, rect->bottom());
    } else {
        for (QCPItemPosition* pos : {m_zoomRect->topLeft, m_zoomRect->bottomRight})
            pos->setType(QCPItemPosition::ptPlotCoords);
        m_zoomRect->topLeft->setCoords(0.0, m_zoomStartDepth);
        m_zoomRect->bottomRight->setCoords(m_valueMax[p] - 0.05, m_zoomEndDepth);
    }
    m_zoomRect->setVisible(true);
}
