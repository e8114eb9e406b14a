#pragma once
// The strip under the main window's pages: device state, attached database,
// logged-in user, an optional status text and a clock.

#include <QString>
#include <QWidget>

class QTimer;
class Ui_StatusBarWidget;

class StatusBarWidget : public QWidget {
    Q_OBJECT
public:
    explicit StatusBarWidget(QWidget* parent = nullptr);
    ~StatusBarWidget() override;

    // Read-back of the texts and styles, for the owner and for checks.
    QString deviceText() const;
    QString deviceStylesheet() const;
    QString dbText() const;
    QString dbStylesheet() const;
    QString userText() const;
    QString timeText() const;
    QString statusText() const;
    bool isProgressBarVisible() const;

public slots:
    void setDb(QString text);
    void setDevice(QString text);
    void setUser(QString text);
    void setProgress(int value);
    void setProgressBarVisible(bool visible);
    void setProgressBarValue(int value);
    void setProgressBarRange(int minimum, int maximum);
    void setLabelStatusVisible(bool visible);
    void setLabelStatusText(QString text);
    void setDbStylesheet(QString style);
    void setDeviceStylesheet(QString style);
    void updateTime();

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyStyle(class QLabel* label, const QString& style);

    Ui_StatusBarWidget* ui;
    QTimer* timer_;
    // The state styles as the owner gave them; the labels show each state
    // colour in a shade that reads on the current theme's ground.
    QString dbStyle_;
    QString deviceStyle_;
    bool restyling_ = false;
};
