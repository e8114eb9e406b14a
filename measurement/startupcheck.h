#pragma once
// The driver of run.sh's non-interactive check (vosmikview --check-core):
// once the main window has its database attached and the instrument's events
// arrive, it says so on standard output and then, for every line read on
// standard input, measures one short core through the measurement page as an
// operator would (New borehole the first time, Measure core, the sample
// already on the belt), answering the page's dialogs. Every other box that
// shows is reported on standard error and ends the check with failure.

#include <QObject>
#include <QPointer>

class MainWindow;
class MeasurementWidget;
class QSocketNotifier;
class QTimer;
class QWidget;

class StartupCheck : public QObject {
    Q_OBJECT
public:
    explicit StartupCheck(MainWindow* window);
    ~StartupCheck() override;

    static constexpr const char* kOption = "--check-core";

private:
    void tick();
    void answer(QWidget* modal);
    void readCommands();
    void startCore();
    void fail(const QString& why);
    bool ready() const;

    QPointer<MainWindow> window_;
    QPointer<MeasurementWidget> page_;
    QTimer* timer_ = nullptr;
    QSocketNotifier* input_ = nullptr;
    bool announced_ = false;
    // A core of the check: none, its buttons pressed and the presses not yet
    // returned (the page may not measure yet), or running by itself (the
    // page measures until the core ends).
    enum class Core { None, Starting, Running };

    int pending_ = 0;           // cores asked for and not yet started
    Core core_ = Core::None;
    bool completed_ = false;    // its "Measurement complete." was answered
    double nextFrom_ = 0;       // start depth of the next core (m)
};
