/*
 * Shows several traces in one QCustomPlot, with a readout row, a scroll bar and a column of
 * buttons. setData() stores the points and extents of a trace; replot() merges the extents of the
 * visible traces into m_ext and fits the autoscaled axes to them. guardRange() keeps the x range
 * inside m_ext and the scroll bar is scaled by it, so new data needs a replot() before either
 * follows. Axis and scroll bar drive each other through signals, and m_guardConnected, m_inGuard
 * and m_settingScroll break the loops. Switching between channels and keV rescales the stored x
 * values, not just the axis labels.
 */
#include "app/graphpanel.h"

#include "app/filedialogs.h"

#include <qcustomplot.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDebug>
#include <QLoggingCategory>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSpacerItem>
#include <QTextStream>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Calls that name a trace the panel does not have. Off unless
// QT_LOGGING_RULES turns "vosmikview.graphs.debug" on.
Q_LOGGING_CATEGORY(lcGraphs, "vosmikview.graphs", QtInfoMsg)

constexpr quint64 kUnsetTime = ~quint64(0);

// Halves away from zero, as the scroll bar counts.
int roundAway(double v)
{
    return static_cast<int>(std::round(v));
}

// Builds one label of the readout row. A caption is right-aligned towards the value after it; a
// value is bold, left-aligned and at least 50 pixels wide, so the row keeps its layout while the
// numbers stay narrower than that.
QLabel* makeInfoLabel(QWidget* parent, const char* name, const QString& text, bool value)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setText(text);
    if (value) {
        label->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
        label->setMinimumWidth(50);
        QFont font = label->font();
        font.setPointSize(10);
        font.setBold(true);
        label->setFont(font);
    } else {
        label->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    }
    return label;
}

// Button can be any class with the QAbstractButton interface. The object name matters, since the
// click slots are found by it, and an invalid size such as QSize() keeps the icon size of the
// style.
template <typename Button>
Button* makeButton(QWidget* parent, const char* name, const char* icon, QSize iconSize)
{
    auto* button = new Button(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(28, 28);
    button->setIcon(QIcon(QString::fromLatin1(icon)));
    if (iconSize.isValid())
        button->setIconSize(iconSize);
    return button;
}

} // namespace

// Builds the widget tree in code: on the left the readout row, plot, x caption and scroll bar, on
// the right the buttons. Parents and layouts own what is created here, so the struct only holds
// pointers to it.
void Ui_GraphPanel::setupUi(QWidget* GraphPanel)
{
    GraphPanel->setObjectName(QStringLiteral("GraphPanel"));
    GraphPanel->resize(1281, 544);
    GraphPanel->setMinimumHeight(160);
    GraphPanel->setWindowTitle(QStringLiteral("Form"));

    horizontalLayout_4 = new QHBoxLayout(GraphPanel);
    horizontalLayout_4->setObjectName(QStringLiteral("horizontalLayout_4"));
    horizontalLayout_4->setSpacing(0);
    horizontalLayout_4->setContentsMargins(0, 0, 0, 0);

    widget_3 = new QWidget(GraphPanel);
    widget_3->setObjectName(QStringLiteral("widget_3"));
    verticalLayout = new QVBoxLayout(widget_3);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    label_captionY = new QLabel(widget_3);
    label_captionY->setObjectName(QStringLiteral("label_captionY"));
    label_captionY->setText(QStringLiteral("counts"));
    label_captionY->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignBottom);
    horizontalLayout->addWidget(label_captionY);
    widget_2 = new QWidget(widget_3);
    widget_2->setObjectName(QStringLiteral("widget_2"));
    widget_2->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    horizontalLayout->addWidget(widget_2);
    widget_info = new QWidget(widget_3);
    widget_info->setObjectName(QStringLiteral("widget_info"));
    widget_info->setMinimumHeight(18);
    horizontalLayout_2 = new QHBoxLayout(widget_info);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setSpacing(4);
    horizontalLayout_2->setContentsMargins(2, 0, 2, 0);
    label_info1 = makeInfoLabel(widget_info, "label_info1", QStringLiteral("Channel:"), false);
    label_info_value1 = makeInfoLabel(widget_info, "label_info_value1", QStringLiteral("0"), true);
    label_info2 = makeInfoLabel(widget_info, "label_info2", QStringLiteral("Value:"), false);
    label_info_value2 = makeInfoLabel(widget_info, "label_info_value2", QStringLiteral("0"), true);
    label_info3 = makeInfoLabel(widget_info, "label_info3", QStringLiteral("Energy:"), false);
    label_info_value3 = makeInfoLabel(widget_info, "label_info_value3", QStringLiteral("0"), true);
    for (QLabel* l : {label_info1, label_info_value1, label_info2, label_info_value2, label_info3, label_info_value3})
        horizontalLayout_2->addWidget(l);
    horizontalLayout->addWidget(widget_info);
    verticalLayout->addLayout(horizontalLayout);

    graph = new QCustomPlot(widget_3);
    graph->setObjectName(QStringLiteral("graph"));
    graph->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    verticalLayout->addWidget(graph);

    horizontalLayout_3 = new QHBoxLayout();
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    label_captionX = new QLabel(widget_3);
    label_captionX->setObjectName(QStringLiteral("label_captionX"));
    label_captionX->setTextFormat(Qt::PlainText);
    label_captionX->setText(QStringLiteral("Channels"));
    label_captionX->setMinimumHeight(17);
    label_captionX->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignTop);
    horizontalLayout_3->addWidget(label_captionX);
    verticalLayout->addLayout(horizontalLayout_3);

    scrollBar = new QScrollBar(widget_3);
    scrollBar->setObjectName(QStringLiteral("scrollBar"));
    scrollBar->setOrientation(Qt::Horizontal);
    scrollBar->setMinimumHeight(15);
    scrollBar->setRange(0, 1);
    scrollBar->setSingleStep(1);
    scrollBar->setPageStep(10);
    scrollBar->setValue(0);
    // With tracking on, valueChanged comes during the drag of the slider and not just at its
    // release, so the plot follows the hand.
    scrollBar->setTracking(true);
    verticalLayout->addWidget(scrollBar);
    horizontalLayout_4->addWidget(widget_3);

    frame_button = new QFrame(GraphPanel);
    frame_button->setObjectName(QStringLiteral("frame_button"));
    frame_button->setFrameShape(QFrame::StyledPanel);
    frame_button->setFrameShadow(QFrame::Sunken);
    verticalLayout_3 = new QVBoxLayout(frame_button);
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    verticalLayout_3->setSpacing(4);
    verticalLayout_3->setContentsMargins(2, 1, 2, 0);
    btn_autoScale = makeButton<QToolButton>(frame_button, "btn_autoScale", ":/icons/autoscale.png", QSize(24, 24));
    btn_autoScale->setText(QStringLiteral("..."));
    btn_scaleUp = makeButton<QToolButton>(frame_button, "btn_scaleUp", ":/icons/scaleup.png", QSize(24, 24));
    btn_scaleUp->setText(QStringLiteral("..."));
    btn_scaleUp->setAutoRaise(false);
    btn_scaleDown = makeButton<QToolButton>(frame_button, "btn_scaleDown", ":/icons/scaledown.png", QSize(24, 24));
    btn_scaleDown->setText(QStringLiteral("..."));
    btn_zoomExt = makeButton<QPushButton>(frame_button, "btn_zoomExt", ":/icons/zoomext.png", QSize(18, 18));
    btn_zoomExt->setCheckable(true);
    btn_zoomExt->setChecked(false);
    btn_zoomWhole = makeButton<QPushButton>(frame_button, "btn_zoomWhole", ":/icons/zoomfull.png", QSize(18, 19));
    btn_log_lin = makeButton<QPushButton>(frame_button, "btn_log_lin", ":/icons/log.png", QSize());
    btn_ch_kev = makeButton<QPushButton>(frame_button, "btn_ch_kev", ":/icons/kev.png", QSize(24, 24));
    btn_save = makeButton<QPushButton>(frame_button, "btn_save", ":/icons/export.png", QSize());
    for (QWidget* b : std::initializer_list<QWidget*>{btn_autoScale, btn_scaleUp, btn_scaleDown, btn_zoomExt,
                                                      btn_zoomWhole, btn_log_lin, btn_ch_kev, btn_save})
        verticalLayout_3->addWidget(b);
    verticalLayout_3->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    horizontalLayout_4->addWidget(frame_button);

    // Connects slots by name: btn_save with its clicked signal finds on_btn_save_clicked. It has
    // to run after the children exist and carry their names. Renaming a button without its slot
    // leaves the click without effect, and the compiler does not notice.
    QMetaObject::connectSlotsByName(GraphPanel);
}

// The traces must exist before updateGraphStyle(), which addresses them by number. The signals are
// connected before the first styling, but the replot queued there runs from the event loop, after
// the constructor has set the remaining fields.
GraphPanel::GraphPanel(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui_GraphPanel)
{
    ui->setupUi(this);
    QCustomPlot* plot = ui->graph;

    // Adds one graph and one entry in each per-trace list, so a single check of the index against
    // kTraces covers them all. Until its first data a visible trace takes part in replot() with
    // extents of 0 to 1 on both axes.
    for (int i = 0; i < kTraces; ++i) {
        QCPGraph* g = plot->addGraph(plot->xAxis, plot->yAxis);
        g->setVisible(true);
        m_traceXMin.append(0.0);
        m_traceXMax.append(1.0);
        m_traceYMin.append(0.0);
        m_traceYMax.append(1.0);
        m_visible.append(true);
        m_activeSegments.append(false);
    }

    // The mouse drags and zooms along x only. The y range changes through setYRange(), which knows
    // the needs of a logarithmic axis.
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    plot->axisRect()->setRangeDrag(Qt::Horizontal);
    plot->axisRect()->setRangeZoom(Qt::Horizontal);
    // Makes the plot emit customContextMenuRequested for a right click. Clicks elsewhere on the
    // panel arrive in contextMenuEvent(), and both open the same menu.
    plot->setContextMenuPolicy(Qt::CustomContextMenu);

    connect(plot->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, &GraphPanel::xAxisChanged);
    connect(ui->scrollBar, &QScrollBar::valueChanged, this, &GraphPanel::scrollBarChanged);
    connect(plot, &QCustomPlot::mouseMove, this, &GraphPanel::mouseMove);
    connect(plot, &QCustomPlot::mouseRelease, this, &GraphPanel::mouseRelease);
    connect(plot, &QCustomPlot::mousePress, this, &GraphPanel::mousePress);
    connect(plot, &QCustomPlot::beforeReplot, this, &GraphPanel::beforeReplot);
    connect(plot, &QWidget::customContextMenuRequested, this, &GraphPanel::customContextMenuRequested);

    // The new layer goes above the topmost existing one, so the zoom rectangle is drawn over the
    // traces. beforeReplot() looks the layer up by this name.
    plot->addLayer(QStringLiteral("zoom"), plot->layer(plot->layerCount() - 1), QCustomPlot::limAbove);

    setLabelType(2);
    m_graphStyle = 0;
    m_scatter = 0;
    updateGraphStyle(-1);
    createActions();

    // These three stay hidden until setButtons() asks for them.
    ui->btn_log_lin->hide();
    ui->btn_ch_kev->hide();
    ui->btn_save->hide();

    m_dragging = false;
    m_startX = m_endX = 0;
    // The rectangle is created at the first zoom drag, by beforeReplot().
    m_rect = nullptr;
    m_zoomArmed = false;
    m_energyMode = 0;
}

GraphPanel::~GraphPanel()
{
    // Frees only the struct of pointers. The widgets themselves are children of the panel and go
    // with it in the QWidget destructor.
    delete ui;
}

// The plot stays owned by the panel. An x range set directly on it still passes the guard, because
// that listens to the signal of the axis.
QCustomPlot* GraphPanel::graph() const
{
    return ui->graph;
}

void GraphPanel::createActions()
{
    struct Entry {
        const char* text;
        bool checkable;
        bool checked;
        void (GraphPanel::*slot)();
    };
    // The position in this table is the index used elsewhere: 5 and 6 are the marks of scaleLog(),
    // 7 and 8 those of scaleEnergy(), 9 saves, and 10 + i toggles trace i. An entry added in the
    // middle shifts these, so createContextMenu() and the toggles would have to change with it.
    const Entry entries[] = {
        {QT_TR_NOOP("&Scale Up"), false, false, &GraphPanel::scaleUp},
        {QT_TR_NOOP("&Scale Down"), false, false, &GraphPanel::scaleDown},
        {QT_TR_NOOP("&Autoscale"), false, false, &GraphPanel::autoScale},
        {QT_TR_NOOP("Zoom extent"), false, false, qOverload<>(&GraphPanel::zoomExtent)},
        {QT_TR_NOOP("Zoom whole spectrum"), false, false, &GraphPanel::zoomFull},
        {QT_TR_NOOP("Linear scale"), true, true, &GraphPanel::scaleLog},
        {QT_TR_NOOP("Logarithmic scale"), true, false, &GraphPanel::scaleLog},
        {QT_TR_NOOP("Channel"), true, true, &GraphPanel::scaleEnergy},
        {QT_TR_NOOP("KeV"), true, false, &GraphPanel::scaleEnergy},
        {QT_TR_NOOP("Save spectrum"), false, false, &GraphPanel::saveSpectrum},
        {QT_TR_NOOP("Enabled Seg 1 spect"), true, true, &GraphPanel::enableSpect1},
        {QT_TR_NOOP("Enabled Seg 2 spect"), true, true, &GraphPanel::enableSpect2},
        {QT_TR_NOOP("Enabled Seg 3 spect"), true, true, &GraphPanel::enableSpect3},
        {QT_TR_NOOP("Enabled Seg 4 spect"), true, true, &GraphPanel::enableSpect4},
        {QT_TR_NOOP("Enabled Seg 5 spect"), true, true, &GraphPanel::enableSpect5},
        {QT_TR_NOOP("Enabled Seg 6 spect"), true, true, &GraphPanel::enableSpect6},
        {QT_TR_NOOP("Enabled Seg 7 spect"), true, true, &GraphPanel::enableSpect7},
        {QT_TR_NOOP("Enabled Seg 8 spect"), true, true, &GraphPanel::enableSpect8},
    };
    for (const Entry& e : entries) {
        auto* a = new QAction(tr(e.text), this);
        a->setCheckable(e.checkable);
        a->setChecked(e.checked);
        // The slots take no argument, so the checked flag of triggered() is dropped. Qt has
        // already flipped the mark of a checkable action by then, which is why the toggles set the
        // marks themselves.
        connect(a, &QAction::triggered, this, e.slot);
        m_actions.append(a);
    }
}

// Compares with the text as translated and with its ampersand, so "&Autoscale" matches and
// "Autoscale" does not. Gives null when no action has that text.
QAction* GraphPanel::action(const QString& text) const
{
    for (QAction* a : m_actions)
        if (a->text() == text)
            return a;
    return nullptr;
}

// Asks the plot and not m_visible. The two can differ after setGraphVisible(), which changes the
// plot alone.
bool GraphPanel::traceVisible(int index) const
{
    if (index < 0 || index >= kTraces)
        return false;
    return ui->graph->graph(index)->visible();
}

// ---------------------------------------------------------------- data

void GraphPanel::setData(QList<double> x, QList<double> y, int index)
{
    // Stored before the index is checked, so the readout and the export work on the most recent
    // lists even if the index names no trace.
    m_lastX = x;
    m_lastY = y;
    if (index < 0 || index >= kTraces) {
        qCDebug(lcGraphs) << "Exceeded num of graphs!";
        return;
    }
    // In keV mode the given x values are replaced: point i is taken as channel i and put at i
    // times kKevPerChannel. The y list must therefore start at channel 0 and leave no channel out.
    if (m_energyMode) {
        m_lastX.resize(y.size());
        for (int i = 0; i < y.size(); ++i)
            m_lastX[i] = static_cast<double>(i * kKevPerChannel);
    }
    // The lists may differ in length; the trace takes the common part.
    const qsizetype n = std::min(m_lastX.size(), m_lastY.size());
    QCPGraph* g = ui->graph->graph(index);
    // The final true tells QCustomPlot that the keys are already sorted and it skips its own sort,
    // so x has to be ascending on entry.
    g->setData(m_lastX.mid(0, n).toVector(), m_lastY.mid(0, n).toVector(), true);
    // Applies the user's choice from enableSpect() again, so new data does not bring back a trace
    // that was switched off in the menu.
    g->setVisible(m_visible[index]);

    // An empty trace keeps the extents it had.
    if (n == 0)
        return;
    // Starting from the infinities, the first ordinary value always wins. A NaN fails each
    // comparison and is passed over; if nothing finite is found, the defaults further down take
    // over.
    double yMax = -std::numeric_limits<double>::infinity();
    double xMin = std::numeric_limits<double>::infinity();
    double xMax = -std::numeric_limits<double>::infinity();
    for (qsizetype i = 0; i < n; ++i) {
        const double yv = m_lastY[i];
        const double xv = m_lastX[i];
        if (yv > yMax)
            yMax = yv;
        if (xv < xMin)
            xMin = xv;
        if (xv > xMax)
            xMax = xv;
    }
    // Headroom is added above the peak and to the right: a peak of 200 counts gives 0 to 220, and
    // x values from 0 to 1023 give 0 to 1033.23.
    m_traceYMin[index] = 0.0;
    m_traceYMax[index] = std::isfinite(yMax) ? 1.1 * yMax : 1.0;
    m_traceXMin[index] = std::isfinite(xMin) ? xMin : 0.0;
    m_traceXMax[index] = std::isfinite(xMax) ? 1.01 * xMax : 1.0;
}

// Rebuilds m_ext as the union of the visible traces, in the order x min, x max, y min, y max: y
// extents of 0 to 220 and 0 to 55 merge to 0 to 220. The start values are deliberately reversed,
// so if no trace is visible the test min < max fails here and in guardRange().
void GraphPanel::replot()
{
    m_ext[0] = 99999.0;
    m_ext[1] = 0.0;
    m_ext[2] = 99999.0;
    m_ext[3] = 0.0;
    for (int i = 0; i < kTraces; ++i) {
        if (!ui->graph->graph(i)->visible())
            continue;
        if (m_traceXMin[i] < m_ext[0])
            m_ext[0] = m_traceXMin[i];
        if (m_traceXMax[i] > m_ext[1])
            m_ext[1] = m_traceXMax[i];
        if (m_traceYMin[i] < m_ext[2])
            m_ext[2] = m_traceYMin[i];
        if (m_traceYMax[i] > m_ext[3])
            m_ext[3] = m_traceYMax[i];
    }
    // With no trace shown the extents stay empty and the axes where they are.
    if (m_yAutoScale && m_ext[2] < m_ext[3])
        setYRange(m_ext[2], m_ext[3]);
    // Sets the x axis only while autoscaling, so a range picked by hand survives the arrival of
    // new data.
    if (m_xAutoScale && m_ext[0] < m_ext[1])
        ui->graph->xAxis->setRange(m_ext[0], m_ext[1]);
    ui->graph->replot(QCustomPlot::rpRefreshHint);
}

// Changes the plot's flag only and leaves m_visible as it is. The next setData() for this trace
// applies m_visible again.
void GraphPanel::setGraphVisible(bool visible, int index)
{
    if (index < 0 || index >= kTraces)
        return;
    ui->graph->graph(index)->setVisible(visible);
}

// Replaces both times, whereas addSpectParams() adds to them. fwhmSet records that a width was
// given; without it saveSpectrum() writes 0.
void GraphPanel::setSpectParams(quint64 live, quint64 real, float fwhm)
{
    m_params.live = live;
    m_params.real = real;
    m_params.fwhm = fwhm;
    m_params.fwhmSet = true;
}

void GraphPanel::addSpectParams(quint64 live, quint64 real)
{
    m_params.live += live;
    m_params.real += real;
}

// Fixes the range that autoScale() returns to, lower to upper, apart from the limits min to max
// within which the user may scroll. The limits are stored first because setXRange() can trigger
// the guard, which reads them. They hold until replot() works out m_ext from the traces again.
void GraphPanel::setManualAutoScale(double lower, double upper, double min, double max)
{
    m_ext[0] = min;
    m_ext[1] = max;
    m_manualX = 1;
    m_manualRange[0] = lower;
    m_manualRange[1] = upper;
    setXRange(lower, upper);
}

// Sets the x range in one step; the range guard sees one change.
void GraphPanel::setXRange(double lower, double upper)
{
    ui->graph->xAxis->setRange(lower, upper);
}

// ---------------------------------------------------------------- captions

void GraphPanel::setLabelX(const QString& text)
{
    // scaleEnergy() writes its own caption, "keV" or "Channels", over the one set here.
    ui->label_captionX->setText(text);
}

void GraphPanel::setLabelY(const QString& text)
{
    ui->label_captionY->setText(text);
}

void GraphPanel::setLabelType(int type)
{
    // The type also chooses the readout format in mouseMove(). One outside 0 to 5 is stored but
    // leaves the captions alone, and mouseMove() then writes no values.
    m_labelType = type;
    // One row per type, with the captions of the three readout fields. A null entry hides both the
    // caption and its value.
    const char* captions[6][3] = {
        {QT_TR_NOOP("Depth"), QT_TR_NOOP("Value"), nullptr},
        {QT_TR_NOOP("Second(s)"), QT_TR_NOOP("Value"), nullptr},
        {QT_TR_NOOP("Channel"), QT_TR_NOOP("Energy"), QT_TR_NOOP("Counts")},
        {QT_TR_NOOP("Time"), QT_TR_NOOP("Counts"), nullptr},
        {QT_TR_NOOP("Time"), QT_TR_NOOP("Value"), nullptr},
        {QT_TR_NOOP("Sample"), QT_TR_NOOP("Value"), nullptr},
    };
    if (type < 0 || type > 5)
        return;
    QLabel* caps[3] = {ui->label_info1, ui->label_info2, ui->label_info3};
    QLabel* vals[3] = {ui->label_info_value1, ui->label_info_value2, ui->label_info_value3};
    for (int i = 0; i < 3; ++i) {
        const char* c = captions[type][i];
        if (c) {
            caps[i]->setText(QStringLiteral("%1:").arg(tr(c)));
            vals[i]->setText(QStringLiteral("-"));
            caps[i]->show();
            vals[i]->show();
        } else {
            caps[i]->hide();
            vals[i]->hide();
        }
    }
}

// Drops decimals as the value grows: 0.1234 gives 0.123, 5.678 gives 5.68, 12.34 gives 12.3 and
// 130.6 gives 131. Negative values keep four decimals whatever their size, and NaN gives an empty
// text.
QString GraphPanel::formatValue(double value)
{
    if (std::isnan(value))
        return QString();
    if (value == 0.0)
        return QStringLiteral("0");
    if (value < 0)
        return QStringLiteral("%1").arg(value, 0, 'f', 4);
    if (value < 1)
        return QStringLiteral("%1").arg(value, 0, 'f', 3);
    if (value < 10)
        return QStringLiteral("%1").arg(value, 1, 'f', 2);
    if (value < 25)
        return QStringLiteral("%1").arg(value, 2, 'f', 1);
    return QStringLiteral("%1").arg(value, 2, 'f', 0);
}

// ---------------------------------------------------------------- buttons and menu

void GraphPanel::setButtons(int mask)
{
    // The mask is a sum of bits, 1 for channel/keV, 2 for save and 4 for log/linear, so 5 shows
    // the first and the last. Hiding all three first makes each call replace the earlier choice.
    ui->btn_log_lin->hide();
    ui->btn_ch_kev->hide();
    ui->btn_save->hide();
    if (mask & 4)
        ui->btn_log_lin->show();
    if (mask & 1)
        ui->btn_ch_kev->show();
    if (mask & 2)
        ui->btn_save->show();
}

void GraphPanel::setButtonsVisible(bool visible)
{
    ui->frame_button->setVisible(visible);
}

void GraphPanel::setEnableSave(bool enable)
{
    m_saveEnabled = enable;
}

void GraphPanel::setActionEnabledSpect(bool enable)
{
    m_spectToggles = enable;
}

// Decides which trace toggles the menu offers; the traces themselves stay shown or hidden as they
// were.
void GraphPanel::setActiveSegments(QList<bool> active)
{
    m_activeSegments = active;
}

// Built anew for each request, so changes to the save and segment settings show the next time it
// opens. The caller deletes the menu; the actions belong to the panel and outlive it.
QMenu* GraphPanel::createContextMenu()
{
    auto* menu = new QMenu(this);
    menu->addAction(m_actions[0]);
    menu->addAction(m_actions[1]);
    menu->addAction(m_actions[2]);
    menu->addSeparator();
    menu->addAction(m_actions[3]);
    menu->addAction(m_actions[4]);
    menu->addSeparator();
    menu->addAction(m_actions[5]);
    menu->addAction(m_actions[6]);
    menu->addSeparator();
    menu->addAction(m_actions[7]);
    menu->addAction(m_actions[8]);
    menu->addSeparator();
    if (m_saveEnabled)
        menu->addAction(m_actions[9]);
    if (m_spectToggles) {
        menu->addSeparator();
        // A shorter list than eight counts the missing segments as absent.
        for (int i = 0; i < kTraces; ++i)
            if (i < m_activeSegments.size() && m_activeSegments[i])
                menu->addAction(m_actions[10 + i]);
    }
    return menu;
}

void GraphPanel::customContextMenuRequested(const QPoint&)
{
    QMenu* menu = createContextMenu();
    // exec() returns once the menu is closed, so it can be deleted right after. The cursor
    // position is already in screen coordinates, which the position passed to the slot is not.
    menu->exec(QCursor::pos());
    delete menu;
}

void GraphPanel::contextMenuEvent(QContextMenuEvent*)
{
    QMenu* menu = createContextMenu();
    menu->exec(QCursor::pos());
    delete menu;
}

// The colour setting may have changed while the panel was hidden, so it is compared again each
// time the panel appears.
void GraphPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    checkColorTheme();
}

// ---------------------------------------------------------------- style

void GraphPanel::setGraphStyle(int style, int scatter)
{
    // Style 2 draws trace 0 filled, and a scatter other than 0 puts circles on its points. The
    // other traces take no notice of either.
    m_graphStyle = style;
    m_scatter = scatter;
    updateGraphStyle(-1);
}

// Restyles only if the stored theme differs from the one in use; a missing key reads as theme 0.
void GraphPanel::checkColorTheme()
{
    QSettings settings;
    const int theme = static_cast<int>(settings.value(QStringLiteral("Colors/ColorTheme"), 0).toUInt());
    if (theme != m_currentTheme)
        updateGraphStyle(-1);
}

// -1 means "take the theme from the settings", and another number is used directly.
void GraphPanel::updateGraphStyle(int theme)
{
    m_currentTheme = theme;
    if (theme == -1) {
        QSettings settings;
        m_currentTheme = static_cast<int>(settings.value(QStringLiteral("Colors/ColorTheme"), 0).toUInt());
    }
    // Anything outside 0 to 2 becomes 0, so the default branch of the switch stands for theme 2
    // alone.
    if (m_currentTheme < 0 || m_currentTheme > 2)
        m_currentTheme = 0;

    QCustomPlot* plot = ui->graph;
    const QCPLineEnding arrow(QCPLineEnding::esSpikeArrow, 8, 10);
    // Theme 0 has a dark background and needs white axes; the two lighter ones use black.
    const QColor axisColor = m_currentTheme == 0 ? Qt::white : Qt::black;
    for (QCPAxis* axis : {plot->xAxis, plot->yAxis}) {
        axis->setUpperEnding(arrow);
        axis->setBasePen(QPen(axisColor, 1));
        axis->setTickPen(QPen(axisColor, 1));
        axis->setSubTickPen(QPen(axisColor, 1));
        axis->setTickLabelColor(axisColor);
        axis->grid()->setZeroLinePen(Qt::NoPen);
        if (m_currentTheme != 1) {
            axis->grid()->setPen(QPen(QColor(140, 140, 140), 1, Qt::DotLine));
            axis->grid()->setSubGridPen(QPen(QColor(80, 80, 80), 1, Qt::DotLine));
        }
        if (m_currentTheme == 0)
            axis->grid()->setSubGridVisible(true);
    }

    const QString blanks(41, QLatin1Char(' '));
    switch (m_currentTheme) {
    case 0: {
        plot->setBackground(QBrush(QColor(80, 80, 80)));
        // The gradient is 350 pixels long. On a taller plot the end colour simply continues below,
        // as Qt pads gradients by default.
        QLinearGradient gradient(0, 0, 0, 350);
        gradient.setColorAt(0, QColor(80, 80, 80));
        gradient.setColorAt(1, QColor(30, 30, 30));
        plot->axisRect()->setBackground(gradient);
        const QString css = QStringLiteral("background-color:#505050; color:#dddddd");
        ui->label_captionY->setStyleSheet(css);
        ui->widget_2->setStyleSheet(css);
        ui->label_captionX->setStyleSheet(css);
        ui->frame_button->setStyleSheet(css);
        ui->widget_info->setStyleSheet(
            QStringLiteral("background-color: QLinearGradient( x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #a0a0a0, "
                           "stop: 1 #b0b0b0);")
            + blanks + QStringLiteral("color: #000000;") + blanks + QStringLiteral("border-color: white;") + blanks
            + QStringLiteral("border-width:2px;"));
        break;
    }
    case 1: {
        plot->setBackground(QBrush(QColor(120, 120, 120)));
        QLinearGradient gradient(0, 0, 0, 350);
        gradient.setColorAt(0, QColor(130, 130, 130));
        gradient.setColorAt(1, QColor(80, 80, 80));
        plot->axisRect()->setBackground(gradient);
        const QString css = QStringLiteral("background-color:#787878; color:#000000");
        ui->label_captionY->setStyleSheet(css);
        ui->widget_2->setStyleSheet(css);
        ui->label_captionX->setStyleSheet(css);
        ui->frame_button->setStyleSheet(css);
        ui->widget_info->setStyleSheet(QStringLiteral("color: #000000;"));
        break;
    }
    default: {
        plot->setBackground(QBrush(QColor(240, 240, 240)));
        plot->axisRect()->setBackground(QBrush(QColor(240, 240, 240)));
        ui->label_captionY->setStyleSheet(QStringLiteral("background-color:#F0F0F0; color:#000000"));
        const QString css = QStringLiteral("background-color:#f0f0f0; color:#000000");
        ui->widget_2->setStyleSheet(css);
        ui->label_captionX->setStyleSheet(css);
        ui->frame_button->setStyleSheet(css);
        ui->widget_info->setStyleSheet(QStringLiteral("color: #000000;"));
        break;
    }
    }

    if (m_scatter != 0)
        plot->graph(0)->setScatterStyle(
            QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(Qt::black, 1.5), QBrush(Qt::white), 9));
    // Only the first three traces get a colour here, and the later ones keep the pen they have.
    plot->graph(0)->setPen(QPen(QColor(60, 200, 90), 1));
    plot->graph(1)->setPen(QPen(QColor(90, 60, 200), 1));
    plot->graph(2)->setPen(QPen(QColor(200, 90, 60), 1));
    // Comes after the general pens, since it replaces the one of trace 0. The fill has an alpha of
    // 60 out of 255, so the grid shines through.
    if (m_graphStyle == 2) {
        plot->graph(0)->setBrush(QBrush(QColor(60, 90, 200, 60)));
        plot->graph(0)->setPen(QPen(QColor(60, 90, 200), 1));
    }
    // A theme changed while the panel was hidden shows at once, not with the next data.
    plot->replot(QCustomPlot::rpQueuedReplot);
}

// ---------------------------------------------------------------- range guard and scrolling

void GraphPanel::xAxisChanged(const QCPRange& range)
{
    // Two separate flags: m_guardConnected is off while other methods move the range on purpose,
    // m_inGuard while the guard applies its own correction.
    if (!m_guardConnected || m_inGuard)
        return;
    guardRange(range.lower, range.upper);
}

// Keeps the x range inside the extents: a range leaving them is moved back
// with its width kept, a wider range becomes the extents. The correction is
// applied in one step, so the guard never re-enters itself.
void GraphPanel::guardRange(double lower, double upper)
{
    // Any x range that reaches the guard ends x autoscaling, so the next replot() does not pull
    // the view back to the full extents.
    m_xAutoScale = 0;
    const double min = m_ext[0];
    const double max = m_ext[1];
    if (!(min < max)) // no visible trace: nothing to keep the range in
        return;
    double newLower = lower;
    double newUpper = upper;
    // With extents 0 to 1000, a range of -50 to 150 becomes 0 to 200, and 900 to 1100 becomes 800
    // to 1000. A range of -50 to 1200 is too wide to keep its width: min() cuts its upper end and
    // 0 to 1000 remains.
    if (lower < min) {
        newLower = min;
        newUpper = std::min(max, min - lower + upper);
    } else if (upper > max) {
        newUpper = max;
        newLower = std::max(min, max - upper + lower);
    }
    if (newLower != lower || newUpper != upper) {
        m_inGuard = true;
        ui->graph->xAxis->setRange(newLower, newUpper);
        m_inGuard = false;
    }
    // Given the corrected range, and called even if nothing was corrected, so the bar follows each
    // drag and wheel zoom.
    updateScrollBar(newLower, newUpper);
}

// The bar counts in hundredths of an x unit. With extents 0 to 1000 and 200 to 300 shown, the
// whole is 100000 and the page 10000, which gives a bar range of 0 to 90000 and a value of 20000.
// A range that sticks out on one side only leaves the bar unchanged.
void GraphPanel::updateScrollBar(double lower, double upper)
{
    const double min = m_ext[0];
    const double max = m_ext[1];
    // Setting the bar emits valueChanged; the flag makes scrollBarChanged() ignore that, as the
    // axis already stands where it should.
    m_settingScroll = true;
    if (lower <= min && upper >= max) {
        // Everything is in view, so the bar gets nothing to scroll.
        ui->scrollBar->setRange(0, 0);
    } else if (lower >= min && upper <= max) {
        const int whole = roundAway(100.0 * (max - min));
        const int shown = roundAway(100.0 * (upper - lower));
        // The range goes first because setValue() clamps to the range in force; the old, shorter
        // one could cut the new value.
        ui->scrollBar->setRange(0, whole - shown);
        ui->scrollBar->setValue(roundAway(100.0 * (lower - min)));
        ui->scrollBar->setPageStep(shown);
    }
    m_settingScroll = false;
}

void GraphPanel::scrollBarChanged(int value)
{
    if (m_settingScroll)
        return;
    const QCPRange range = ui->graph->xAxis->range();
    // Undoes the scaling of updateScrollBar(): a value of 20000 with a lower extent of 0 means the
    // view starts at 200.
    const double newLower = m_ext[0] + value / 100.0;
    // A value that matches the shown range leaves it where it is.
    if (std::abs(newLower - range.lower) <= 0.01)
        return;
    // Both ends move by the same amount, so scrolling keeps the width of the view.
    const double shift = newLower - range.lower;
    // The new range comes from the bar itself. With the guard active it would be written back to
    // the bar in the middle of the user's drag.
    m_guardConnected = false;
    ui->graph->xAxis->setRange(newLower, range.upper + shift);
    m_guardConnected = true;
    ui->graph->replot(QCustomPlot::rpRefreshHint);
}

// ---------------------------------------------------------------- scaling

void GraphPanel::scaleY(double factor)
{
    // Autoscaling goes off, or the next replot() would undo the step. Only the upper end is
    // scaled: from 200, scaleUp() goes to 170 and the curve looks taller, while scaleDown() goes
    // to 230. The lower end returns to the extent.
    m_yAutoScale = 0;
    setYRange(m_ext[2], factor * ui->graph->yAxis->range().upper);
    ui->graph->replot(QCustomPlot::rpQueuedReplot);
}

void GraphPanel::scaleUp()
{
    scaleY(0.85);
}

void GraphPanel::scaleDown()
{
    scaleY(1.15);
}

void GraphPanel::on_btn_scaleUp_clicked()
{
    scaleUp();
}

void GraphPanel::on_btn_scaleDown_clicked()
{
    scaleDown();
}

// Goes back to the manual range if setManualAutoScale() gave one, otherwise to the full extents.
// The y axis is fitted in both cases.
void GraphPanel::autoScale()
{
    // Without this the range change would reach guardRange() through the signal before the flags
    // and the bar are settled below.
    m_guardConnected = false;
    if (m_manualX) {
        m_xAutoScale = 0;
        setXRange(m_manualRange[0], m_manualRange[1]);
    } else {
        setXRange(m_ext[0], m_ext[1]);
    }
    setYRange(m_ext[2], m_ext[3]);
    ui->graph->replot(QCustomPlot::rpQueuedReplot);
    m_guardConnected = true;
    if (m_manualX) {
        // The signal was blocked above, so the guard is called by hand to clip the manual range to
        // the extents and place the scroll bar.
        guardRange(m_manualRange[0], m_manualRange[1]);
        m_yAutoScale = 1;
    } else {
        // The full extents are in view, so the bar is emptied directly, under the same flag that
        // updateScrollBar() uses.
        m_settingScroll = true;
        ui->scrollBar->setRange(0, 0);
        m_settingScroll = false;
        m_xAutoScale = 1;
        m_yAutoScale = 1;
    }
}

void GraphPanel::on_btn_autoScale_clicked()
{
    autoScale();
}

// Turns on x autoscaling alone and lets replot() do the rest; a y scale chosen by hand stays.
void GraphPanel::zoomFull()
{
    m_xAutoScale = 1;
    replot();
}

void GraphPanel::on_btn_zoomWhole_clicked()
{
    zoomFull();
}

// A logarithmic axis cannot start at 0 counts: it starts half a count above
// it, so that single counts still show, and spans at least one decade.
void GraphPanel::setYRange(double lower, double upper)
{
    // With a floor of 0.5, a range of 0 to 220 becomes 0.5 to 220, and 0 to 3 becomes 0.5 to 5 to
    // fill the decade. A linear axis takes the values as given.
    if (!m_linear) {
        lower = std::max(lower, kLogFloor);
        upper = std::max(upper, 10.0 * lower);
    }
    ui->graph->yAxis->setRange(lower, upper);
}

// A toggle: both menu entries and the button call it, and the present state decides the direction.
// That is why both marks are set outright instead of relying on the one Qt flipped.
void GraphPanel::scaleLog()
{
    QCPAxis* y = ui->graph->yAxis;
    if (m_linear) {
        // Has to change before setYRange() is called below, which reads it to decide on the floor.
        m_linear = 0;
        y->setScaleType(QCPAxis::stLogarithmic);
        // Ticks at powers of ten with the steps between them, not the
        // linear ticker's evenly spaced values.
        auto ticker = QSharedPointer<QCPAxisTickerLog>::create();
        ticker->setLogBase(10);
        // Eight steps between two powers of ten mark the multiples 2 to 9.
        ticker->setSubTickCount(8);
        y->setTicker(ticker);
        ui->btn_log_lin->setIcon(QIcon(QStringLiteral(":icons/lin.png")));
        m_actions[5]->setChecked(false);
        m_actions[6]->setChecked(true);
    } else {
        m_linear = 1;
        y->setScaleType(QCPAxis::stLinear);
        y->setTicker(QSharedPointer<QCPAxisTicker>::create());
        ui->btn_log_lin->setIcon(QIcon(QStringLiteral(":icons/log.png")));
        m_actions[5]->setChecked(true);
        m_actions[6]->setChecked(false);
    }
    // Fits the y axis to the data if autoscaling is on. Otherwise the present range goes through
    // setYRange() once more, so that it too meets the limits of a logarithmic axis.
    if (m_yAutoScale && m_ext[2] < m_ext[3])
        setYRange(m_ext[2], m_ext[3]);
    else
        setYRange(y->range().lower, y->range().upper);
    ui->graph->replot(QCustomPlot::rpQueuedReplot);
}

void GraphPanel::on_btn_log_lin_clicked()
{
    scaleLog();
}

// Converts everything held in x units by one factor: manual range, extents, points and the last x
// list. A new field in x units has to be added here too, or it would keep the old unit after a
// switch.
void GraphPanel::scaleEnergy()
{
    m_guardConnected = false;
    // Taken before anything moves, because the calls below change the axis. It is scaled and
    // restored at the end, so the same part of the spectrum stays in view.
    QCPRange shown = ui->graph->xAxis->range();
    // Must be worked out before m_energyMode flips. For k keV per channel, channel 100 moves to
    // 100k, and the way back multiplies by 1/k.
    const double f = m_energyMode ? 1.0 / kKevPerChannel : double(kKevPerChannel);
    m_manualRange[0] *= f;
    m_manualRange[1] *= f;
    m_ext[0] *= f;
    m_ext[1] *= f;
    shown.lower *= f;
    shown.upper *= f;
    for (int i = 0; i < kTraces; ++i) {
        m_traceXMin[i] *= f;
        m_traceXMax[i] *= f;
        // The points the trace holds move with the axis: while no new data
        // comes (no measurement runs) they would otherwise stand at channel
        // numbers on a keV axis.
        QSharedPointer<QCPGraphDataContainer> data = ui->graph->graph(i)->data();
        // Changes the keys in place. The factor is positive, so the points stay in ascending order
        // as the container requires.
        for (auto it = data->begin(); it != data->end(); ++it)
            it->key *= f;
    }
    for (double& x : m_lastX)
        x *= f;
    if (m_manualX)
        setXRange(m_manualRange[0], m_manualRange[1]);
    else
        setXRange(m_ext[0], m_ext[1]);
    // From here on setData() and mouseMove() work in the new unit.
    if (!m_energyMode) {
        ui->btn_ch_kev->setIcon(QIcon(QStringLiteral(":icons/channel.png")));
        m_energyMode = 1;
        ui->label_captionX->setText(QStringLiteral("keV"));
        m_actions[8]->setChecked(true);
        m_actions[7]->setChecked(false);
    } else {
        ui->btn_ch_kev->setIcon(QIcon(QStringLiteral(":icons/kev.png")));
        m_energyMode = 0;
        ui->label_captionX->setText(QStringLiteral("Channels"));
        m_actions[8]->setChecked(false);
        m_actions[7]->setChecked(true);
    }
    // Works out m_ext from the scaled traces. It may also move the x axis if autoscaling is on,
    // which is why the saved range is set only afterwards.
    replot();
    setXRange(shown.lower, shown.upper);
    // The signal is still blocked, so the guard is called directly to check the restored range
    // against the new extents and to resize the scroll bar.
    guardRange(shown.lower, shown.upper);
    m_guardConnected = true;
}

void GraphPanel::on_btn_ch_kev_clicked()
{
    scaleEnergy();
}

void GraphPanel::enableSpect(int index)
{
    if (index < 0 || index >= kTraces)
        return;
    // m_visible is the lasting choice, and setData() applies it again with each new spectrum. The
    // extents take the change into account at the next replot().
    m_visible[index] = !m_visible[index];
    ui->graph->graph(index)->setVisible(m_visible[index]);
    m_actions[10 + index]->setChecked(m_visible[index]);
}

// ---------------------------------------------------------------- rectangle zoom

void GraphPanel::zoomExtent()
{
    // Only arms the zoom: the next press of the left button starts the rectangle. This is the slot
    // without argument, not the signal of the same name that takes a bool.
    ui->btn_zoomExt->setStyleSheet(QStringLiteral("background:yellow"));
    m_zoomArmed = true;
    m_dragging = false;
}

// A second click on the button, before a rectangle is drawn, calls the zoom off again.
void GraphPanel::on_btn_zoomExt_clicked(bool checked)
{
    if (checked) {
        zoomExtent();
    } else {
        ui->btn_zoomExt->setStyleSheet(QString());
        m_zoomArmed = false;
        m_dragging = false;
    }
}

void GraphPanel::mousePress(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_zoomArmed)
        return;
    // Takes range dragging away for now, so that moving the mouse draws the rectangle instead of
    // shifting the axis. mouseRelease() gives it back.
    ui->graph->setInteractions(QCP::iRangeZoom);
    const double x = ui->graph->xAxis->pixelToCoord(std::round(event->position().x()));
    // Both ends start on the same whole unit, so a click without movement has no width and does
    // not zoom.
    m_startX = m_endX = static_cast<int>(std::floor(x));
    m_dragging = true;
}

void GraphPanel::mouseMove(QMouseEvent* event)
{
    QCustomPlot* plot = ui->graph;
    const double x = plot->xAxis->pixelToCoord(std::round(event->position().x()));
    const double y = plot->yAxis->pixelToCoord(std::round(event->position().y()));
    if (m_zoomArmed && m_dragging) {
        // A preview position for the rectangle; mouseRelease() works out the final end itself. The
        // replot that follows makes beforeReplot() draw it, and this comes before the check for
        // negative coordinates so that the rectangle can be pulled past zero.
        m_endX = static_cast<int>(x);
        plot->replot(QCustomPlot::rpRefreshHint);
    }
    // Left of or below zero the readout keeps its last values.
    if (x < 0 || y < 0)
        return;

    // Looks up the latest setData() list by position, whichever trace it went to, and gives 0
    // outside it. The position is taken as the channel number, so the list has to start at channel
    // 0.
    auto lastY = [this](qint64 i) { return (i >= 0 && i < m_lastY.size()) ? m_lastY[i] : 0.0; };
    auto general = [](double v) { return QStringLiteral("%1").arg(v, 0, 'g', 6); };
    // Types 0, 1, 4 and 5 show the height of the cursor itself, while 2 and 3 show the stored
    // count at its x position.
    switch (m_labelType) {
    case 0:
    case 1:
    case 5:
        ui->label_info_value1->setText(formatValue(x));
        ui->label_info_value2->setText(formatValue(y));
        break;
    case 2:
        if (!m_energyMode) {
            const qint64 ch = static_cast<qint64>(std::floor(x));
            ui->label_info_value1->setText(QStringLiteral("%1").arg(ch));
            // Uses the exact cursor position, not the whole channel: at x = 100.4 the channel
            // reads 100 and the energy 301.
            ui->label_info_value2->setText(QStringLiteral("%1").arg(3.0 * x, 0, 'f', 0));
            ui->label_info_value3->setText(general(lastY(ch)));
        } else {
            // Rounds to the nearest channel because point n stands exactly at n times the factor.
            // At 3 keV per channel a cursor at 301.7 reads channel 101 and energy 301.
            const qint64 ch = static_cast<qint64>(std::round(x / kKevPerChannel));
            ui->label_info_value1->setText(QStringLiteral("%1").arg(ch));
            ui->label_info_value2->setText(QStringLiteral("%1").arg(static_cast<qint64>(std::floor(x))));
            ui->label_info_value3->setText(general(lastY(ch)));
        }
        break;
    case 3: {
        const qint64 i = static_cast<qint64>(std::floor(x));
        ui->label_info_value1->setText(QStringLiteral("%1").arg(i));
        ui->label_info_value2->setText(general(lastY(i)));
        break;
    }
    case 4:
        ui->label_info_value1->setText(formatValue(x) + QStringLiteral("ms"));
        ui->label_info_value2->setText(formatValue(y) + QStringLiteral("mV/V"));
        break;
    default:
        break;
    }
}

void GraphPanel::mouseRelease(QMouseEvent* event)
{
    if (!m_zoomArmed || !m_dragging)
        return;
    QCustomPlot* plot = ui->graph;
    m_endX = static_cast<int>(std::floor(plot->xAxis->pixelToCoord(std::round(event->position().x()))));
    // m_dragging is still set, so this draws the rectangle once at its final end; the replot after
    // it is cleared hides it.
    plot->replot(QCustomPlot::rpRefreshHint);
    m_dragging = false;
    m_zoomArmed = false;
    // Sorting the ends lets the user draw in either direction: from 300 back to 120 gives 120 to
    // 300.
    const int lower = std::min(m_startX, m_endX);
    const int upper = std::max(m_startX, m_endX);
    // A rectangle of no width leaves the range as it was.
    if (upper > lower) {
        // The axis emits no signal if the range is already the one asked for, so the guard is also
        // called by hand to make sure the flag and the scroll bar are up to date.
        setXRange(lower, upper);
        if (m_guardConnected)
            guardRange(plot->xAxis->range().lower, plot->xAxis->range().upper);
    }
    plot->replot(QCustomPlot::rpRefreshHint);
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // This is the signal, chosen by its bool argument; the slot without one would arm the zoom
    // again.
    emit zoomExtent(false);
    ui->btn_zoomExt->setStyleSheet(QString());
    // setChecked() does not emit clicked, so on_btn_zoomExt_clicked() is not run by this.
    ui->btn_zoomExt->setChecked(false);
}

// Runs ahead of each replot and brings the zoom rectangle in line with the drag state, so the
// mouse handlers only have to store coordinates and ask for a replot.
void GraphPanel::beforeReplot()
{
    QCustomPlot* plot = ui->graph;
    if (m_dragging) {
        if (!m_rect) {
            // Created once and then reused. The item registers itself with the plot, which owns
            // and deletes it.
            m_rect = new QCPItemRect(plot);
            m_rect->setLayer(QStringLiteral("zoom"));
            m_rect->setBrush(QBrush(QColor(150, 150, 150, 120)));
            m_rect->setPen(QPen(QColor(255, 0, 255), 1));
        }
        const QRect area = plot->axisRect()->rect();
        // x is in axis units and y in pixels, so the rectangle sticks to its channels but spans
        // the full height whatever the y range is. The types are set before the coordinates
        // because setCoords() reads its numbers in the type in force.
        m_rect->topLeft->setTypeX(QCPItemPosition::ptPlotCoords);
        m_rect->topLeft->setTypeY(QCPItemPosition::ptAbsolute);
        m_rect->bottomRight->setTypeX(QCPItemPosition::ptPlotCoords);
        m_rect->bottomRight->setTypeY(QCPItemPosition::ptAbsolute);
        m_rect->topLeft->setCoords(m_startX, area.top());
        m_rect->bottomRight->setCoords(m_endX, area.bottom());
        m_rect->setVisible(true);
    } else if (m_rect) {
        m_rect->setVisible(false);
    }
}

// ---------------------------------------------------------------- export

bool GraphPanel::saveBmp(const QString& file, int width, int height)
{
    // The size is not scaled (1.0), and 96 dots per inch is noted in the image. The result is
    // false if the file could not be written.
    return ui->graph->saveBmp(file, width, height, 1.0, 96, QCP::ruDotsPerInch);
}

// Writes a text file: live time, real time, 1024 lines of counts and a last line that starts with
// the FWHM, 1027 lines in all. A cancelled dialog returns before the remembered folder or any file
// is touched.
void GraphPanel::saveSpectrum()
{
    QSettings settings;
    const QString start = settings.value(QStringLiteral("MainWindow/upgrade path")).toString();
    const QString file = FileDialogs::getSaveFileName(this, tr("Select file to save spectrum"), start,
                                                        QStringLiteral("*.spc"));
    if (file.isEmpty())
        return;
    // The key holds a folder: the other file dialogs that share it start there.
    settings.setValue(QStringLiteral("MainWindow/upgrade path"), QFileInfo(file).absolutePath());

    // The spectrum of the most recent setData, whichever trace it was for,
    // with the times and FWHM last set.
    const QList<double>& counts = m_lastY;
    const SpectParams& params = m_params;

    QFile out(file);
    // Truncate drops the old content, so a shorter spectrum leaves no lines of a longer one
    // behind.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QMessageBox::warning(this, tr("Error"), tr("Could not write the spectrum file %1.").arg(file));
        return;
    }
    QTextStream stream(&out);
    // Times never set are written as 0.
    stream << (params.live == kUnsetTime ? 0 : params.live) << '\n';
    stream << (params.real == kUnsetTime ? 0 : params.real) << '\n';
    // The number of lines is fixed: a shorter list is filled up with zeros and a longer one is cut
    // after 1024 values.
    for (int i = 0; i < 1024; ++i) {
        const double v = i < counts.size() ? counts[i] : 0.0;
        // The format holds whole counts, so 2.5 is written as 3, and NaN or infinity as 0.
        stream << (std::isfinite(v) ? static_cast<qint64>(std::llround(v)) : 0) << '\n';
    }
    stream << QStringLiteral("%1").arg(params.fwhmSet ? double(params.fwhm) : 0.0, 0, 'g', 6) << " 0 3 0";
    // The stream buffers its text, so it is pushed out while the file is still open. A full disk
    // then shows up in the check below and not after the method has returned.
    stream.flush();
    out.close();
    if (stream.status() != QTextStream::Ok || out.error() != QFileDevice::NoError)
        QMessageBox::warning(this, tr("Error"), tr("Could not write the spectrum file %1.").arg(file));
}

void GraphPanel::on_btn_save_clicked()
{
    saveSpectrum();
}
