#pragma once
// Common ground of the maintenance and calibration pages: the collaborators
// the main window hands over (protocol objects, conveyor controller, segment
// list). Until a page's own tools exist it says that it is not available yet.

#include <QSharedPointer>
#include <QWidget>

#include <memory>

class DSPList;
class QLabel;
class Stepper;
class Z29Protocol;
class Z71Protocol;

class ServicePage : public QWidget {
    Q_OBJECT
public:
    ServicePage(const QString& notice, QWidget* parent);
    ~ServicePage() override;

    void setProtocols(std::shared_ptr<Z29Protocol> common, std::shared_ptr<Z71Protocol> logger);
    void setStepper(QSharedPointer<Stepper> stepper);
    void setDSPList(QSharedPointer<DSPList> dspList);

    std::shared_ptr<Z29Protocol> commonProtocol() const { return common_; }
    std::shared_ptr<Z71Protocol> loggerProtocol() const { return logger_; }
    QSharedPointer<Stepper> stepper() const { return stepper_; }
    QSharedPointer<DSPList> dspList() const { return dspList_; }

private:
    std::shared_ptr<Z29Protocol> common_;
    std::shared_ptr<Z71Protocol> logger_;
    QSharedPointer<Stepper> stepper_;
    QSharedPointer<DSPList> dspList_;
    QLabel* label_ = nullptr;
};
