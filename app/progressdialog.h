#pragma once
// A small frameless dialog with a caption, a progress bar and an optional
// cancel button. While shown it keeps the event loop turning every 100 ms.

#include <QDialog>
#include <QString>

class QTimer;
class QProgressBar;
class QPushButton;
class Ui_ProgressDialog;

class ProgressDialog : public QDialog {
    Q_OBJECT
public:
    ProgressDialog(const QString& caption, const QString& cancelText, int minimum, int maximum,
                   QWidget* parent = nullptr);
    ~ProgressDialog() override;

    void setCaption(const QString& caption);
    void setMinimum(int minimum);
    void setMaximum(int maximum);
    void setValue(int value);
    void setButtonCancelText(const QString& text);

    QString caption() const;
    QProgressBar* progressBar() const;
    QPushButton* cancelButton() const;
    bool isTimerActive() const;

public slots:
    void update();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Ui_ProgressDialog* ui;
    QTimer* timer_;
};
