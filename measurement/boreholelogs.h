#pragma once
// Depth logs of the open borehole: four plots side by side (K, U, Th, API),
// depth growing downwards on the vertical axis, the value on the horizontal
// one, each with a row of buttons (autoscale, mouse axis, rectangle zoom).

#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "measurement/curvefeed.h"

class QCPAxis;
class QCPAxisRect;
class QCPGraph;
class QCPItemRect;
class QCPRange;
class QCustomPlot;
class QFrame;
class QHBoxLayout;
class QMouseEvent;
class QPen;
class QPushButton;
class QTimer;
class QVBoxLayout;
class QWheelEvent;

class Ui_BoreholeGraph {
public:
    QVBoxLayout* verticalLayout = nullptr;
    QHBoxLayout* horizontalLayout_6 = nullptr;
    QCustomPlot* graphK = nullptr;
    QCustomPlot* graphU = nullptr;
    QCustomPlot* graphTh = nullptr;
    QCustomPlot* graphAPI = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QFrame* frame = nullptr;
    QFrame* frame_2 = nullptr;
    QFrame* frame_3 = nullptr;
    QFrame* frame_4 = nullptr;
    QPushButton* btn_autoScale_k = nullptr;
    QPushButton* btn_axis_k = nullptr;
    QPushButton* btn_zoomExt_k = nullptr;
    QPushButton* btn_autoScale_u = nullptr;
    QPushButton* btn_axis_u = nullptr;
    QPushButton* btn_zoomExt_u = nullptr;
    QPushButton* btn_autoScale_th = nullptr;
    QPushButton* btn_axis_th = nullptr;
    QPushButton* btn_zoomExt_th = nullptr;
    QPushButton* btn_autoScale_api = nullptr;
    QPushButton* btn_axis_api = nullptr;
    QPushButton* btn_zoomExt_api = nullptr;

    void setupUi(QWidget* BoreholeGraph);
};

class BoreholeGraph : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPlots = 4; // 0 K, 1 U, 2 Th, 3 API

    explicit BoreholeGraph(QWidget* parent = nullptr);
    ~BoreholeGraph() override;

    // Depth range of the borehole in metres; clears the four curves. Both
    // redraw from the event loop, once for any number of changes.
    void setDepthRange(float from, float to);
    // Whether setDepthRange(from, to) would leave the range as it is.
    bool showsDepthRange(float from, float to) const;
    // Curve of plot `index`: depths in metres and the values (NaN breaks the
    // line). The same curve again changes nothing; a longer one whose start
    // is the curve shown only adds the new points.
    void setData(int index, QList<double> depths, QList<double> values);
    void autoScaleAll();
    // Draws now what changes left to be drawn from the event loop.
    void redrawNow();
    // Writes stem + "_k_res.pdf", "_u_res.pdf", "_th_res.pdf", "_api_res.pdf";
    // true when all four were written. A file that cannot be written is
    // skipped and the others are still tried; `failures` (when given) gets a
    // line saying so for each.
    bool saveToPdf(const QString& stem, const QString& title, QStringList* failures = nullptr);
    // One of them: the plot `index` (0 K, 1 U, 2 Th, 3 API) into `file`,
    // drawn in memory and stored whole, never through a link. False with
    // `failure` (when given) saying which file and why.
    bool savePlotPdf(int index, const QString& file, const QString& title, QString* failure = nullptr);
    // The plot `index` as a one-page PDF document titled `title`; empty
    // when it could not be drawn.
    QByteArray drawPdf(int index, const QString& title);
    // The files saveToPdf writes for that stem.
    static QStringList pdfFiles(const QString& stem);
    void setGraphPen(int index, const QPen* pen);
    void setAxisYLabel(int index, const QString& text);

    // For the page and tests.
    QCustomPlot* plot(int index) const;
    QCPAxis* depthAxis(int index) const;
    QCPAxis* valueAxis(int index) const;
    QCPGraph* curve(int index) const;
    double depthMin() const { return m_depthMin; }
    double depthMax() const { return m_depthMax; }
    int axisMode(int index) const { return m_axisMode.value(index); }
    bool operatorZoomed(int index) const { return m_operatorZoomed.value(index); }
    bool zoomArmed(int index) const { return m_zoomArmed.value(index); }

public slots:
    void checkThemeColor(bool force = false);

signals:
    void selectedDepth(double depth);

private slots:
    void yAxisChanged(const QCPRange& range);
    void xAxisChanged(const QCPRange& range);
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseMoveEventK(QMouseEvent* event);
    void mouseMoveEventU(QMouseEvent* event);
    void mouseMoveEventTh(QMouseEvent* event);
    void mouseMoveEventAPI(QMouseEvent* event);
    void mouseReleaseEvent(QMouseEvent* event) override;
    void on_btn_autoScale_k_clicked() { autoScale(0); }
    void on_btn_autoScale_u_clicked() { autoScale(1); }
    void on_btn_autoScale_th_clicked() { autoScale(2); }
    void on_btn_autoScale_api_clicked() { autoScale(3); }
    void on_btn_axis_k_clicked() { toggleAxis(0); }
    void on_btn_axis_u_clicked() { toggleAxis(1); }
    void on_btn_axis_th_clicked() { toggleAxis(2); }
    void on_btn_axis_api_clicked() { toggleAxis(3); }
    void on_btn_zoomExt_k_clicked() { armZoom(0); }
    void beforeReplot();
    void on_btn_zoomExt_u_clicked() { armZoom(1); }
    void on_btn_zoomExt_th_clicked() { armZoom(2); }
    void on_btn_zoomExt_api_clicked() { armZoom(3); }

private:
    static double depthEnd(float to);
    // Lays the plot out in its own viewport, as its next redraw would.
    static void layOutOnScreen(QCustomPlot* p);
    void redrawLater(int index);
    void redrawNext();
    void createGraph();
    void updateGraphStyle();
    void setPartGraphLabelColor(QCPAxisRect* rect, const QColor& color);
    void autoScale(int index);
    void toggleAxis(int index);
    void armZoom(int index);
    QPushButton* zoomButton(int index) const;
    QPushButton* axisButton(int index) const;
    // The pointer position in the current plot's own coordinates.
    QPointF plotPos(QMouseEvent* event) const;
    void guard(QCPAxis* axis, double lower, double upper, double min, double max);
    int plotOf(QObject* axis) const;

    Ui_BoreholeGraph* ui;
    QList<QCPGraph*> m_curves;
    QList<QCPGraph*> m_fresh;     // each curve's newest points, drawn alone while a log grows
    QList<CurveFeed> m_feeds;     // what each curve was last given
    QList<bool> m_redrawPending;
    QTimer* m_redrawTimer = nullptr;
    QList<QCPAxisRect*> m_rects;
    int m_storedTheme = -9999;
    QList<double> m_valueMin;
    QList<double> m_valueMax;
    double m_depthMin = 0.0;
    double m_depthMax = 5.0;
    int m_currentPlot = 0;
    QList<int> m_axisMode;
    QList<bool> m_operatorZoomed;
    bool m_panning = false;
    QPointF m_pressPos;
    double m_pressRange[2] = {0.0, 0.0};
    QList<bool> m_zoomArmed;
    QList<bool> m_zoomActive;
    double m_zoomStartValue = 0.0;
    double m_zoomEndValue = 0.0;
    double m_zoomStartDepth = 0.0;
    double m_zoomEndDepth = 0.0;
    QCPItemRect* m_zoomRect = nullptr;
    bool m_inGuard = false;
};
