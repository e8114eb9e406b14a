/*
 * Wraps a generated form in a progress window whose caption, range, value and button the owner
 * drives through thin setters. Showing the dialog starts a 100 ms timer and hiding it stops the
 * timer; each tick runs update(), which handles waiting events. Nothing here connects the cancel
 * button, so the owner reaches it through cancelButton().
 */
#include "app/progressdialog.h"

#include <QCoreApplication>
#include <QTimer>

#include "ui_progressdialog.h"

ProgressDialog::ProgressDialog(const QString& caption, const QString& cancelText, int minimum,
                               int maximum, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint), ui(new Ui_ProgressDialog), timer_(new QTimer)
{
    ui->setupUi(this);
    // Hidden first, so an empty cancelText leaves the dialog without a button.
    ui->btn_cancel->hide();
    setCaption(caption);
    if (!cancelText.isEmpty()) {
        ui->btn_cancel->setText(cancelText);
        ui->btn_cancel->show();
    }
    ui->progressBar->setMinimum(minimum);
    ui->progressBar->setMaximum(maximum);
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, &ProgressDialog::update);
}

ProgressDialog::~ProgressDialog()
{
    // The timer was created without a parent, so it has to be deleted here.
    delete timer_;
    delete ui;
}

void ProgressDialog::setCaption(const QString& caption) { ui->label_caption->setText(caption); }
void ProgressDialog::setMinimum(int minimum) { ui->progressBar->setMinimum(minimum); }
void ProgressDialog::setMaximum(int maximum) { ui->progressBar->setMaximum(maximum); }
void ProgressDialog::setValue(int value) { ui->progressBar->setValue(value); }

void ProgressDialog::setButtonCancelText(const QString& text)
{
    if (text.isEmpty()) {
        ui->btn_cancel->hide();
    } else {
        ui->btn_cancel->setText(text);
        ui->btn_cancel->show();
    }
}

QString ProgressDialog::caption() const { return ui->label_caption->text(); }
QProgressBar* ProgressDialog::progressBar() const { return ui->progressBar; }
QPushButton* ProgressDialog::cancelButton() const { return ui->btn_cancel; }
bool ProgressDialog::isTimerActive() const { return timer_->isActive(); }

// Hides QWidget::update(): a call handles pending events for about 1 ms instead of scheduling a
// repaint, so other handlers can run inside it.
void ProgressDialog::update()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

void ProgressDialog::showEvent(QShowEvent*)
{
    timer_->start();
}

void ProgressDialog::hideEvent(QHideEvent*)
{
    timer_->stop();
}
