#pragma once
// The calibration page against an emulated core logger whose segments hold
// the default calibration, with a script that answers every modal widget.

#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QSharedPointer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "protocols/dsp_list.h"
#include "service/calibrationwidget.h"
#include "tests/common/test_util.h"
#include "tests/protocols/logger_fixture.h"

class GraphPanel;
class QLineEdit;
class QPushButton;

namespace calibtest {

// File operations as lines, for comparing lists in one message.
std::string ops(const std::vector<std::string>& list);

// Answers each modal widget once while it is shown. Progress dialogs are let
// be. A message box is recorded and answered with the button of the first
// rule whose text part it contains (or given the Enter key, which takes the
// box's default button), else Ok. Any other dialog goes to
// `onDialog`; with none set it is rejected and recorded as unexpected.
class Modals : public QObject {
public:
    Modals();
    void answer(const QString& textPart, QMessageBox::StandardButton button);
    void answerWithEnter(const QString& textPart);
    // Forgets the rules, the handler and what was recorded.
    void reset();
    std::function<void(QDialog*)> onDialog;
    // Sees each message box as it is recorded, before it is answered.
    std::function<void(QMessageBox*)> onBox;

    QStringList titles;
    QStringList texts;
    QStringList unexpected;
    int progressDialogs = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void poll();
    QTimer m_timer;
    QList<QPointer<QWidget>> m_shown;
    struct Rule {
        QString textPart;
        QMessageBox::StandardButton button = QMessageBox::Ok;
        bool enter = false;
    };
    QList<Rule> m_rules;
};

class CalibPage : public vvtest::LoggerFixture {
public:
    static QByteArray resource(const char* name);
    // Counts of a spectrum file, as doubles (what the panels are given).
    static QList<double> countsOf(const QByteArray& spectrumFile);

protected:
    void SetUp() override {}
    void TearDown() override;
    // Emulator with the clock stopped (tests run it with advance()), segment
    // list bound, one second of events delivered, page shown.
    void begin(vemu::Config config = vvtest::quietLogger());

    QLineEdit* edit(const char* name) const;
    QPushButton* button(const char* name) const;
    GraphPanel* graph(int n) const;  // 1..5
    QByteArray segmentFile(const QString& path, int node = 16) const;
    // Removes, folder creations and opens at a node, in order: "rm PATH",
    // "mkdir PATH", "open PATH" (mode 10) or "read PATH" (mode 1).
    std::vector<std::string> fileOps(int node = 16) const;

    QSharedPointer<DSPList> dsp;
    std::unique_ptr<CalibrationWidget> page;
    Modals modals;
};

} // namespace calibtest
