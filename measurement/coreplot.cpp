/*
 * Draws four curves over the depth of a core in one plot, with depth on the horizontal axis and a
 * shared value axis that starts at 0 and ends on a step of a fixed ladder. New data picks the step
 * automatically until the operator scales up or down; autoScale() returns to the automatic choice.
 * Depth changes from dragging, the wheel, a rectangle zoom or setRange() reach xAxisChanged(),
 * which keeps the axis inside the core. The rectangle zoom runs from zoomExt() through mouse
 * press, move and release, while beforeReplot() draws its rectangle from the shared zoom state.
 */
#include "measurement/coreplot.h"

#include <qcustomplot.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDebug>
#include <QLoggingCategory>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The depth range a zoom ends on. Off unless
// QT_LOGGING_RULES turns "vosmikview.coreplot.debug" on.
Q_LOGGING_CATEGORY(lcCorePlot, "vosmikview.coreplot", QtInfoMsg)

const double kLadder[CoreGraph::kSteps] = {10, 20, 30, 50, 75, 100, 200, 300, 500, 750, 1000};
const QColor kCurveColors[] = {QColor(0xFF, 0x00, 0x00), QColor(0x00, 0xFF, 0x00), QColor(0x00, 0x00, 0xFF),
                               QColor(0xFF, 0x00, 0xFF)};

} // namespace

void Ui_CoreGraph::setupUi(QWidget* CoreGraph)
{
    CoreGraph->setWindowTitle(QStringLiteral("Form"));
    CoreGraph->resize(400, 300);
    horizontalLayout = new QHBoxLayout(CoreGraph);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(1);
    horizontalLayout->setContentsMargins(1, 1, 1, 1);
    graph = new QCustomPlot(CoreGraph);
    graph->setObjectName(QStringLiteral("graph"));
    graph->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    horizontalLayout->addWidget(graph);
    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    const struct {
        QPushButton** button;
        const char* name;
        const char* icon;
    } buttons[] = {{&btn_autoScale, "btn_autoScale", ":/icons/autoscale.png"},
                   {&btn_scaleUp, "btn_scaleUp", ":/icons/scaleup.png"},
                   {&btn_scaleDown, "btn_scaleDown", ":/icons/scaledown.png"},
                   {&btn_zoomExt, "btn_zoomExt", ":/icons/zoomext.png"},
                   {&btn_zoomFull, "btn_zoomFull", ":/icons/zoomfull.png"}};
    for (const auto& b : buttons) {
        auto* button = new QPushButton(CoreGraph);
        button->setObjectName(QString::fromLatin1(b.name));
        button->setFixedSize(28, 28);
        button->setIcon(QIcon(QString::fromLatin1(b.icon)));
        verticalLayout->addWidget(button);
        *b.button = button;
    }
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    horizontalLayout->addLayout(verticalLayout);
    // Connects slots by the pattern on_<objectName>_<signal>, so it has to come after the object
    // names are set, and renaming a button breaks such a connection.
    QMetaObject::connectSlotsByName(CoreGraph);
}

double CoreGraph::ladder(int step)
{
    return kLadder[std::clamp(step, 0, kSteps - 1)];
}

// Takes the first step strictly above the maximum, so the highest point stays below the top edge:
// 99 gives 100, but 100 gives 200. A maximum of 1000 or more gets the last step and may run off
// the plot.
int CoreGraph::autoStep(double maximum)
{
    for (int i = 0; i < kSteps; ++i)
        if (kLadder[i] > maximum)
            return i;
    return kSteps - 1;
}

CoreGraph::CoreGraph(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui_CoreGraph)
{
    ui->setupUi(this);
    QCustomPlot* plot = ui->graph;
    // The order of creation fixes the index used everywhere else: K, U, Th, API, the same as in
    // setData() and kCurveColors. The plot owns the graphs; m_curves only points to them.
    for (int i = 0; i < 4; ++i) {
        QCPGraph* g = plot->addGraph(plot->xAxis, plot->yAxis);
        g->setLineStyle(QCPGraph::lsLine);
        m_curves.append(g);
    }
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // Mouse and wheel act on depth only; the value axis moves in ladder steps through setStep().
    plot->axisRect()->setRangeDrag(Qt::Horizontal);
    plot->axisRect()->setRangeZoom(Qt::Horizontal);
    plot->setContextMenuPolicy(Qt::CustomContextMenu);

    connect(plot->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, &CoreGraph::xAxisChanged);
    connect(plot, &QWidget::customContextMenuRequested, this, &CoreGraph::customContextMenuRequested);
    connect(plot, &QCustomPlot::mouseMove, this, &CoreGraph::mouseMove);
    connect(plot, &QCustomPlot::mouseRelease, this, &CoreGraph::mouseRelease);
    connect(plot, &QCustomPlot::mousePress, this, &CoreGraph::mousePress);
    connect(plot, &QCustomPlot::beforeReplot, this, &CoreGraph::beforeReplot);
    // beforeReplot() looks this layer up by name; lying above the curves' layer, it puts the zoom
    // rectangle over them.
    plot->addLayer(QStringLiteral("zoom"), plot->currentLayer(), QCustomPlot::limAbove);

    // Styling and clearing both go through m_curves, so the four graphs must exist by now.
    checkThemeColor(true);
    clearData();
    createAction();
}

CoreGraph::~CoreGraph()
{
    // Frees only the struct of pointers; the widgets in it are children of this widget and go with
    // it.
    delete ui;
}

QCustomPlot* CoreGraph::graph() const
{
    return ui->graph;
}

void CoreGraph::createAction()
{
    m_actScaleUp = new QAction(tr("&Scale Up"), this);
    m_actScaleDown = new QAction(tr("&Scale Down"), this);
    m_actAutoScale = new QAction(tr("&Autoscale"), this);
    m_actZoomExt = new QAction(tr("Zoom extent"), this);
    m_actZoomFull = new QAction(tr("Zoom whole spectrum"), this);
    connect(m_actScaleUp, &QAction::triggered, this, &CoreGraph::scaleUp);
    connect(m_actScaleDown, &QAction::triggered, this, &CoreGraph::scaleDown);
    connect(m_actAutoScale, &QAction::triggered, this, &CoreGraph::autoScale);
    connect(m_actZoomExt, &QAction::triggered, this, &CoreGraph::zoomExt);
    connect(m_actZoomFull, &QAction::triggered, this, &CoreGraph::zoomFull);
}

void CoreGraph::updateGraphStyle()
{
    QCustomPlot* plot = ui->graph;
    for (int i = 0; i < 4; ++i)
        m_curves[i]->setPen(QPen(QBrush(kCurveColors[i]), 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    const QCPLineEnding arrow(QCPLineEnding::esSpikeArrow, 8, 10);
    for (QCPAxis* a : {plot->xAxis, plot->yAxis}) {
        a->setUpperEnding(arrow);
        a->setBasePen(QPen(Qt::white, 1));
        a->setTickPen(QPen(Qt::white, 1));
        a->setSubTickPen(QPen(Qt::white, 1));
        a->setTickLabelColor(Qt::white);
        a->setLabelColor(Qt::white);
        a->grid()->setPen(QPen(QColor(140, 140, 140), 1, Qt::DotLine));
        a->grid()->setSubGridPen(QPen(QColor(80, 80, 80), 1, Qt::DotLine));
        a->grid()->setSubGridVisible(true);
        a->grid()->setZeroLinePen(Qt::NoPen);
    }
    QLinearGradient background(0, 0, 0, 350);
    background.setColorAt(0, QColor(80, 80, 80));
    background.setColorAt(1, QColor(30, 30, 30));
    plot->setBackground(background);
    plot->replot(QCustomPlot::rpRefreshHint);
}

void CoreGraph::checkThemeColor(bool force)
{
    QSettings settings;
    const int theme = static_cast<int>(settings.value(QStringLiteral("Colors/ColorTheme"), 0).toUInt());
    if (force || theme != m_storedTheme)
        updateGraphStyle();
}

// ---------------------------------------------------------------- data and scales

void CoreGraph::setData(QList<double> k, QList<double> u, QList<double> th, QList<double> api,
                        QList<double> depths)
{
    const QList<double>* lists[] = {&k, &u, &th, &api};
    bool changed = false;
    // feed() stands before the || on purpose: with the operands swapped, the first changed curve
    // would short-circuit the rest and they would miss their new data.
    for (int i = 0; i < 4; ++i)
        changed = m_feeds[i].feed(m_curves[i], depths, *lists[i]) != CurveFeed::Change::None || changed;
    // The same curves again leave the plot as it is.
    if (!changed)
        return;
    // One maximum over all four curves, since they share the value axis. Starting at 0 makes
    // empty, all-NaN or negative data fall on the lowest step.
    m_dataMax = 0.0;
    for (int i = 0; i < 4; ++i) {
        for (double v : *lists[i])
            if (!std::isnan(v) && v > m_dataMax)
                m_dataMax = v;
    }
    // -1 means automatic scaling: a maximum of 120 sets the axis to 0..200. With a step chosen by
    // hand the axis stays as it is, and only m_dataMax is kept for a later autoScale(). The ticker
    // allows whole multiples of 1, so no fractional ticks appear.
    if (m_manualStep == -1) {
        setStep(autoStep(m_dataMax));
        QSharedPointer<QCPAxisTickerFixed> ticker(new QCPAxisTickerFixed);
        ticker->setTickStep(1.0);
        ticker->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
        ui->graph->yAxis->setTicker(ticker);
    }
    ui->graph->replot(QCustomPlot::rpQueuedReplot);
}

// Indexes the ladder without a clamp, unlike ladder(); callers must pass a step from 0 to kSteps -
// 1.
void CoreGraph::setStep(int step)
{
    m_stepIndex = step;
    ui->graph->yAxis->setRange(0.0, kLadder[step]);
}

// Sets the depth axis in one step, so the guard sees one change.
void CoreGraph::setDepthAxis(double lower, double upper)
{
    ui->graph->xAxis->setRange(lower, upper);
}

void CoreGraph::setRange(double from, double to)
{
    // The same range again still does work in automatic mode if the operator has zoomed or
    // dragged: the depth axis then returns to the full core. With a manual step the visible depth
    // section is left alone.
    const QCPRange shown = ui->graph->xAxis->range();
    if (from == m_depthMin && to == m_depthMax && (m_manualStep != -1 || (shown.lower == from && shown.upper == to)))
        return;
    // The new limits go in before the axis is set, because the guard checks against them; with the
    // old ones, a move from 0..1 to 5..6 would be pushed back to 0..1.
    m_depthMin = from;
    m_depthMax = to;
    if (m_manualStep == -1)
        setDepthAxis(from, to);
    ui->graph->replot(QCustomPlot::rpQueuedReplot);
}

// Returns the smaller of the automatic and the requested step as an axis end, without touching the
// axis. For a maximum of 120, step 3 gives 50, while -1 or 8 gives the automatic 200. The result
// is stored in m_stepIndex, from which scaleUp() and scaleDown() start in automatic mode.
double CoreGraph::getRange(double maximum, int step)
{
    const int a = autoStep(maximum);
    const int s = (step >= 0 && step < a) ? step : a;
    m_stepIndex = s;
    return kLadder[s];
}

void CoreGraph::clearData()
{
    for (QCPGraph* g : m_curves)
        g->data()->clear();
    // The feeds must forget along with the graphs: setData() returns early when they report no
    // change, which would leave the plot empty.
    for (CurveFeed& f : m_feeds)
        f.reset();
    setDepthAxis(0.0, 1.0);
    setStep(0);
    ui->graph->replot(QCustomPlot::rpRefreshHint);
}

// The first click in automatic mode starts from the step in use, so 200 becomes 300, and turns
// manual mode on. At the top of the ladder the step stays, but the mode still becomes manual.
void CoreGraph::scaleUp()
{
    const int base = m_manualStep == -1 ? m_stepIndex : m_manualStep;
    const int step = std::min(base + 1, kSteps - 1);
    m_manualStep = step;
    setStep(step);
    ui->graph->replot(QCustomPlot::rpQueuedReplot);
}

void CoreGraph::scaleDown()
{
    const int base = m_manualStep == -1 ? m_stepIndex : m_manualStep;
    const int step = std::max(base - 1, 0);
    m_manualStep = step;
    setStep(step);
    ui->graph->replot(QCustomPlot::rpQueuedReplot);
}

void CoreGraph::autoScale()
{
    m_manualStep = -1;
    setStep(autoStep(m_dataMax));
    setDepthAxis(m_depthMin, m_depthMax);
    ui->graph->replot(QCustomPlot::rpQueuedReplot);
}

// Resets depth only; a manually chosen value scale survives, unlike in autoScale().
void CoreGraph::zoomFull()
{
    setDepthAxis(m_depthMin, m_depthMax);
    ui->graph->replot(QCustomPlot::rpQueuedReplot);
}

// Only arms the zoom: the rectangle starts with the next left press in the plot, and the yellow
// button shows the waiting state until the release.
void CoreGraph::zoomExt()
{
    ui->btn_zoomExt->setStyleSheet(QStringLiteral("background:yellow"));
    m_zoomArmed = true;
    m_zoomActive = false;
}

// Keeps the depth axis inside the core: a range leaving it is moved back with
// its width kept, a wider one becomes the core's extent. The correction is
// applied in one step and does not pass the guard again.
void CoreGraph::xAxisChanged(const QCPRange& range)
{
    // An empty or reversed core range gives nothing to clamp to, so the axis is then left free.
    if (m_inGuard || !(m_depthMin < m_depthMax))
        return;
    const double lower = range.lower;
    const double upper = range.upper;
    double newLower = lower;
    double newUpper = upper;
    // For a core of 0..1, a drag to -0.2..0.4 becomes 0..0.6 and one to 0.7..1.3 becomes 0.4..1;
    // -0.5..1.5 is wider than the core and becomes 0..1.
    if (lower < m_depthMin) {
        newLower = m_depthMin;
        newUpper = std::min(m_depthMax, upper + (m_depthMin - lower));
    } else if (upper > m_depthMax) {
        newUpper = m_depthMax;
        newLower = std::max(m_depthMin, m_depthMax - (upper - lower));
    }
    if (newLower == lower && newUpper == upper)
        return;
    // setRange() emits rangeChanged again before it returns; the flag makes that nested call leave
    // at once.
    m_inGuard = true;
    ui->graph->xAxis->setRange(newLower, newUpper);
    m_inGuard = false;
}

// ---------------------------------------------------------------- menu and mouse

QMenu* CoreGraph::createContextMenu()
{
    auto* menu = new QMenu(this);
    // The actions belong to this widget, not to the menu, so the callers can delete the menu after
    // each use.
    menu->addAction(m_actAutoScale);
    menu->addAction(m_actScaleUp);
    menu->addAction(m_actScaleDown);
    menu->addSeparator();
    menu->addAction(m_actZoomExt);
    menu->addAction(m_actZoomFull);
    return menu;
}

// Serves clicks outside the plot, such as beside the buttons; the plot has its own context menu
// policy and reports through customContextMenuRequested().
void CoreGraph::contextMenuEvent(QContextMenuEvent*)
{
    QMenu* menu = createContextMenu();
    menu->exec(QCursor::pos());
    delete menu;
}

void CoreGraph::customContextMenuRequested(const QPoint&)
{
    QMenu* menu = createContextMenu();
    menu->exec(QCursor::pos());
    delete menu;
}

void CoreGraph::mousePress(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_zoomArmed)
        return;
    // Range dragging is switched off for the stroke, or the plot would pan under the rectangle;
    // mouseRelease() turns it on again.
    ui->graph->setInteractions(QCP::iRangeZoom);
    // Both ends are kept as depths, not pixels, so they hold their place if the wheel changes the
    // axis during the stroke.
    m_zoomStart = m_zoomEnd = ui->graph->xAxis->pixelToCoord(std::round(event->position().x()));
    m_zoomActive = true;
}

void CoreGraph::mouseMove(QMouseEvent* event)
{
    if (!m_zoomArmed || !m_zoomActive)
        return;
    m_zoomEnd = ui->graph->xAxis->pixelToCoord(std::round(event->position().x()));
    ui->graph->replot(QCustomPlot::rpRefreshHint);
}

void CoreGraph::mouseRelease(QMouseEvent* event)
{
    if (!m_zoomArmed || !m_zoomActive)
        return;
    QCustomPlot* plot = ui->graph;
    m_zoomEnd = plot->xAxis->pixelToCoord(std::round(event->position().x()));
    plot->replot(QCustomPlot::rpRefreshHint);
    m_zoomActive = false;
    m_zoomArmed = false;
    // The stroke may run in either direction. The result still passes the guard: in a core of
    // 0..1, a stroke from 0.8 to 1.1 ends as 0.7..1.
    const double lower = std::min(m_zoomStart, m_zoomEnd);
    const double upper = std::max(m_zoomStart, m_zoomEnd);
    // An interval of no width leaves the depth axis as it was.
    if (lower < upper) {
        setDepthAxis(lower, upper);
        qCDebug(lcCorePlot) << "QCPRange(" << plot->xAxis->range().lower << ", " << plot->xAxis->range().upper << ")";
    }
    // With m_zoomActive now false, this redraw makes beforeReplot() hide the rectangle, even when
    // the axis did not change.
    plot->replot(QCustomPlot::rpRefreshHint);
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    ui->btn_zoomExt->setStyleSheet(QString());
}

void CoreGraph::beforeReplot()
{
    QCustomPlot* plot = ui->graph;
    if (m_zoomActive) {
        if (!m_zoomRect) {
            // Created at the first zoom and then reused, shown or hidden; the plot owns it.
            m_zoomRect = new QCPItemRect(plot);
            m_zoomRect->setLayer(QStringLiteral("zoom"));
            m_zoomRect->setBrush(QBrush(QColor(150, 150, 150, 120)));
            m_zoomRect->setPen(QPen(QColor(255, 0, 255)));
            // Horizontal positions are depths and vertical ones pixels, so the rectangle follows
            // the depth axis yet spans the full plot height at any value scale.
            for (QCPItemPosition* pos : {m_zoomRect->topLeft, m_zoomRect->bottomRight}) {
                pos->setTypeX(QCPItemPosition::ptPlotCoords);
                pos->setTypeY(QCPItemPosition::ptAbsolute);
            }
        }
        // Read at each redraw, since the height in pixels changes when the widget is resized.
        const QRect area = plot->axisRect()->rect();
        m_zoomRect->topLeft->setCoords(m_zoomStart, area.top());
        m_zoomRect->bottomRight->setCoords(m_zoomEnd, area.bottom());
        m_zoomRect->setVisible(true);
    } else if (m_zoomRect) {
        m_zoomRect->setVisible(false);
    }
}
