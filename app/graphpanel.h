/*
 * Declares a plot widget and the form of child widgets it works through. A caller hands over one
 * trace at a time with setData, may then give the times and FWHM that go with it, and calls
 * replot, since new data alone is not drawn. Slots take in the buttons, the mouse and the scroll
 * bar, while the view's state is held in plain members: extents, scale flags, visibility and the
 * last data. The inline getters read those members directly, so they report the panel's own state
 * without asking the plot.
 */
#pragma once
// The eight-trace spectrum and curve plot shared by the pages and dialogs:
// a QCustomPlot with a cursor read-out above it, the x caption and a
// horizontal scroll bar below it and a column of small buttons at its right.

#include <QList>
#include <QString>
#include <QWidget>

// Names are enough here because the header only holds pointers and references to these classes.
// Code that works on the plot returned by graph() has to include the QCustomPlot header itself.
class QAction;
class QCPItemRect;
class QCPRange;
class QCustomPlot;
class QFrame;
class QHBoxLayout;
class QLabel;
class QMenu;
class QMouseEvent;
class QPushButton;
class QScrollBar;
class QToolButton;
class QVBoxLayout;

// The panel's form: widgets named as the rest of the program (and its tests)
// look them up.
class Ui_GraphPanel {
public:
    QHBoxLayout* horizontalLayout_4 = nullptr;
    QWidget* widget_3 = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* label_captionY = nullptr;
    QWidget* widget_2 = nullptr;
    QWidget* widget_info = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QLabel* label_info1 = nullptr;
    QLabel* label_info_value1 = nullptr;
    QLabel* label_info2 = nullptr;
    QLabel* label_info_value2 = nullptr;
    QLabel* label_info3 = nullptr;
    QLabel* label_info_value3 = nullptr;
    QCustomPlot* graph = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QLabel* label_captionX = nullptr;
    QScrollBar* scrollBar = nullptr;
    QFrame* frame_button = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QToolButton* btn_autoScale = nullptr;
    QToolButton* btn_scaleUp = nullptr;
    QToolButton* btn_scaleDown = nullptr;
    QPushButton* btn_zoomExt = nullptr;
    QPushButton* btn_zoomWhole = nullptr;
    QPushButton* btn_log_lin = nullptr;
    QPushButton* btn_ch_kev = nullptr;
    QPushButton* btn_save = nullptr;

    // The pointers above are null until this has run, so nothing may go through them earlier. The
    // class has no destructor that deletes them: destroying the form object leaves the widgets
    // alive.
    void setupUi(QWidget* GraphPanel);
};

class GraphPanel : public QWidget {
    Q_OBJECT
public:
    // Raising this number alone gives no switch for a ninth trace, because the enableSpect slots
    // below are written out one by one.
    static constexpr int kTraces = 8;
    // An int, so dividing an int energy by it drops the remainder: 100 / 3 gives channel 33, and
    // 33 * 3 leads back to 99.
    static constexpr int kKevPerChannel = 3;

    explicit GraphPanel(QWidget* parent = nullptr);
    ~GraphPanel() override;

    QCustomPlot* graph() const;

    // Data of trace `index` (0..7); drawn at the next replot().
    void setData(QList<double> x, QList<double> y, int index);
    void replot();
    void setGraphVisible(bool visible, int index);
    // Times in microseconds and the FWHM written by "Save spectrum"; they
    // belong to the trace of the most recent setData call.
    void setSpectParams(quint64 live, quint64 real, float fwhm);
    void addSpectParams(quint64 live, quint64 real);
    void setManualAutoScale(double lower, double upper, double min, double max);

    void setLabelX(const QString& text);
    void setLabelY(const QString& text);
    void setLabelType(int type);
    int labelType() const { return m_labelType; }

    void setButtons(int mask);
    void setButtonsVisible(bool visible);
    void setEnableSave(bool enable);
    void setActionEnabledSpect(bool enable);
    void setActiveSegments(QList<bool> active);

    void setGraphStyle(int style, int scatter);
    void updateGraphStyle(int theme);
    void checkColorTheme();
    int currentTheme() const { return m_currentTheme; }

    bool saveBmp(const QString& file, int width, int height);

    // The context menu as it would be shown now; the caller owns it.
    QMenu* createContextMenu();

    // State for callers and tests.
    bool energyMode() const { return m_energyMode != 0; }
    // The mode flags are ints, and anything but 0 reads as true.
    bool isLinear() const { return m_linear != 0; }
    bool xAutoScale() const { return m_xAutoScale != 0; }
    bool yAutoScale() const { return m_yAutoScale != 0; }
    bool zoomArmed() const { return m_zoomArmed; }
    bool traceVisible(int index) const;
    double extentXMin() const { return m_ext[0]; }
    double extentXMax() const { return m_ext[1]; }
    double extentYMin() const { return m_ext[2]; }
    double extentYMax() const { return m_ext[3]; }
    // Returns a QList by value: the data is shared until one side writes, so the call is cheap and
    // a caller's changes never reach the panel.
    QList<double> lastY() const { return m_lastY; }
    QAction* action(const QString& text) const;

    // Text of a read-out coordinate.
    static QString formatValue(double value);

public slots:
    void scaleUp();
    void scaleDown();
    void autoScale();
    void zoomFull();
    void scaleEnergy();
    void scaleLog();
    void saveSpectrum();
    // Shares its name with the signal zoomExtent(bool), so a connect by member pointer needs
    // qOverload to say which of the two is meant.
    void zoomExtent();
    // The slot names count from one and the trace indexes from zero: enableSpect5 passes 4.
    void enableSpect1() { enableSpect(0); }
    void enableSpect2() { enableSpect(1); }
    void enableSpect3() { enableSpect(2); }
    void enableSpect4() { enableSpect(3); }
    void enableSpect5() { enableSpect(4); }
    void enableSpect6() { enableSpect(5); }
    void enableSpect7() { enableSpect(6); }
    void enableSpect8() { enableSpect(7); }

signals:
    void zoomExtent(bool status);

private slots:
    // The on_object_signal names follow the pattern QMetaObject::connectSlotsByName looks for;
    // connections made that way are lost at run time, not at compile time, when a widget or slot
    // is renamed.
    void on_btn_autoScale_clicked();
    void xAxisChanged(const QCPRange& range);
    void scrollBarChanged(int value);
    void on_btn_scaleUp_clicked();
    void on_btn_scaleDown_clicked();
    void on_btn_ch_kev_clicked();
    void mouseMove(QMouseEvent* event);
    void mousePress(QMouseEvent* event);
    void mouseRelease(QMouseEvent* event);
    void beforeReplot();
    void on_btn_save_clicked();
    void on_btn_log_lin_clicked();
    void on_btn_zoomExt_clicked(bool checked);
    void on_btn_zoomWhole_clicked();
    void customContextMenuRequested(const QPoint& point);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void createActions();
    void enableSpect(int index);
    void guardRange(double lower, double upper);
    void setXRange(double lower, double upper);
    void updateScrollBar(double lower, double upper);
    void scaleY(double factor);
    void setYRange(double lower, double upper);
    // A logarithmic axis has no place for zero, so a lower bound for it must stay above 0.
    static constexpr double kLogFloor = 0.5;

    // Unlike the form's own pointers this one has no initialiser, so the constructor must set it
    // before any method uses it.
    Ui_GraphPanel* ui;
    QList<double> m_lastX;
    QList<double> m_lastY;
    // One list per limit; a QList starts empty, so it needs its entries before it is indexed by
    // trace.
    QList<double> m_traceXMin, m_traceXMax, m_traceYMin, m_traceYMax;
    // In the order x min, x max, y min, y max; 0 to 1 gives both axes a width before any data.
    double m_ext[4] = {0.0, 1.0, 0.0, 1.0};
    int m_labelType = 2;
    int m_graphStyle = 0;
    int m_scatter = 0;
    int m_currentTheme = 0;
    int m_energyMode = 0;
    struct SpectParams {
        // All bits set, the largest quint64, so a time of 0 stays distinct from the starting
        // value.
        quint64 live = ~quint64(0);
        quint64 real = ~quint64(0);
        float fwhm = 0.0f;
        // Tells an FWHM given as 0 from one never given, as both leave fwhm at 0.
        bool fwhmSet = false;
    };
    SpectParams m_params;   // as last set, whatever the trace
    int m_linear = 1;
    int m_xAutoScale = 1;
    int m_yAutoScale = 1;
    int m_manualX = 0;
    double m_manualRange[2] = {0.0, 0.0};
    bool m_dragging = false;
    int m_startX = 0;
    int m_endX = 0;
    bool m_zoomArmed = false;
    QCPItemRect* m_rect = nullptr;
    QList<bool> m_visible;
    bool m_spectToggles = false;
    QList<QAction*> m_actions;
    QList<bool> m_activeSegments;
    bool m_saveEnabled = true;
    bool m_guardConnected = true;
    bool m_inGuard = false;
    // QScrollBar emits valueChanged for a value set by code as well as by the user, so a slot
    // needs a flag to tell them apart.
    bool m_settingScroll = false;
};
