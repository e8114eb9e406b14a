#pragma once
// Plot of one core: K, U, Th and API against depth along the horizontal axis,
// one value axis from 0 to a step of a fixed ladder, a column of buttons and
// a context menu for the value scale and the depth zoom.

#include <QList>
#include <QString>
#include <QWidget>

#include "measurement/curvefeed.h"

class QAction;
class QCPGraph;
class QCPItemRect;
class QCPRange;
class QCustomPlot;
class QHBoxLayout;
class QMenu;
class QMouseEvent;
class QPushButton;
class QVBoxLayout;

class Ui_CoreGraph {
public:
    QHBoxLayout* horizontalLayout = nullptr;
    QCustomPlot* graph = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QPushButton* btn_autoScale = nullptr;
    QPushButton* btn_scaleUp = nullptr;
    QPushButton* btn_scaleDown = nullptr;
    QPushButton* btn_zoomExt = nullptr;
    QPushButton* btn_zoomFull = nullptr;

    void setupUi(QWidget* CoreGraph);
};

class CoreGraph : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSteps = 11;
    // Upper end of the value axis per ladder step.
    static double ladder(int step);
    // The first step whose value is above `maximum` (step 10 from 1000 on).
    static int autoStep(double maximum);

    explicit CoreGraph(QWidget* parent = nullptr);
    ~CoreGraph() override;

    void setData(QList<double> k, QList<double> u, QList<double> th, QList<double> api, QList<double> depths);
    void setRange(double from, double to);
    double getRange(double maximum, int step);
    void clearData();
    void createAction();
    void updateGraphStyle();

    // The context menu as it would be shown now; the caller owns it.
    QMenu* createContextMenu();

    QCustomPlot* graph() const;
    int stepIndex() const { return m_stepIndex; }
    int manualStep() const { return m_manualStep; }
    double depthMin() const { return m_depthMin; }
    double depthMax() const { return m_depthMax; }
    bool zoomArmed() const { return m_zoomArmed; }

public slots:
    void checkThemeColor(bool force = false);
    void xAxisChanged(const QCPRange& range);
    void scaleUp();
    void scaleDown();
    void autoScale();
    void zoomFull();
    void zoomExt();

private slots:
    void on_btn_autoScale_clicked() { autoScale(); }
    void on_btn_scaleUp_clicked() { scaleUp(); }
    void on_btn_scaleDown_clicked() { scaleDown(); }
    void on_btn_zoomExt_clicked() { zoomExt(); }
    void on_btn_zoomFull_clicked() { zoomFull(); }
    void contextMenuEvent(QContextMenuEvent* event) override;
    void customContextMenuRequested(const QPoint& point);
    void mouseMove(QMouseEvent* event);
    void mousePress(QMouseEvent* event);
    void mouseRelease(QMouseEvent* event);
    void beforeReplot();

private:
    void setStep(int step);
    void setDepthAxis(double lower, double upper);

    Ui_CoreGraph* ui;
    QList<QCPGraph*> m_curves;
    QList<CurveFeed> m_feeds = QList<CurveFeed>(4);   // what each curve was last given
    int m_storedTheme = -9999;
    double m_depthMin = 0.0;
    double m_depthMax = 1.0;
    double m_dataMax = 0.0;
    int m_stepIndex = 0;
    int m_manualStep = -1;
    QAction* m_actScaleUp = nullptr;
    QAction* m_actScaleDown = nullptr;
    QAction* m_actAutoScale = nullptr;
    QAction* m_actZoomExt = nullptr;
    QAction* m_actZoomFull = nullptr;
    bool m_zoomArmed = false;
    bool m_zoomActive = false;
    double m_zoomStart = 0.0;
    double m_zoomEnd = 0.0;
    QCPItemRect* m_zoomRect = nullptr;
    bool m_inGuard = false;
};
