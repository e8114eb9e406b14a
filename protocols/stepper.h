#pragma once
// Conveyor controller: mirrors the conveyor state reported by the main
// board, turns its changes into signals, and issues moves, sensor searches
// and stops.

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

#include "device/z71_records.h"
#include "protocols/z71_protocol.h"

class Stepper : public QObject {
    Q_OBJECT
public:
    explicit Stepper(QObject* parent = nullptr);

    void setProtocols(std::shared_ptr<Z71Protocol> protocol);

    // Distance in mm, positive towards the segments; feed rate -1 means the
    // default. Mode 0 move, 1 until the top sensor, 2 until the left sensor.
    bool moveTo(float distance, float feedRate, int mode);
    bool findEdge();
    bool findLeft();
    bool stop();

    bool isCommOk() const { return commOk_; }
    bool isMoving() const { return moving_; }
    bool isSensorLeftCovered() const { return left_; }
    bool isSensorTopCovered() const { return top_; }
    bool isSensorRightCovered() const { return right_; }
    float getProgress() const { return progress_; }
    float getDistAfterSens() const { return distAfterSensor_; }
    float getDefFeedRate() const { return feedRate_; }
    void setDefFeedRate(float rate) { feedRate_ = rate; }
    uint64_t pendingMoveId() const { return pendingMoveId_; }
    // The latest move, search or stop sent, in words ("move the conveyor by
    // 150 mm"); the library's result of it (0: the board accepted it;
    // otherwise as Z71_move_to gives it); and, when it was not accepted, why
    // in a sentence that names the command.
    QString lastCommand() const;
    int lastResult() const { return lastResult_; }
    QString lastFailure() const;
    // Whether that result says the connection is gone (closed, or none open).
    bool lastLostConnection() const;

signals:
    void movingStarted();
    void movingStopped();
    void movingChanged(bool moving);
    void movingProgress(float progress, float pos1, float pos2);
    void movingFinished();
    void sensorLeftChanged(bool covered);
    void sensorTopChanged(bool covered);
    void sensorRightChanged(bool covered);

public slots:
    void statusMb(std::shared_ptr<Z71_status_mb> status);
    void statusSteppers(std::shared_ptr<Z71_status_steppers> status);

private:
    bool issue(float distance, float feedRate, int mode);
    bool send(float distance, float feedRate, int mode, uint64_t* id);

    float feedRate_ = 300.0f;
    float searchDistance_ = 1800.0f;
    std::shared_ptr<Z71Protocol> protocol_;
    bool commOk_ = false;
    bool moving_ = false;
    bool finished_ = false;
    float progress_ = 0.0f;
    bool left_ = false;
    bool top_ = false;
    bool right_ = false;
    float distAfterSensor_ = 0.0f;
    uint64_t pendingMoveId_ = 0;
    // The latest move the board accepted, finished or not: every request
    // names it as the previous move, so that two equal moves one after the
    // other differ on the wire from one move sent again after a lost reply.
    uint64_t lastMoveId_ = 0;
    // The latest command sent and its result.
    float sentDistance_ = 0.0f;
    int sentMode_ = kZ71MoveDistance;
    int lastResult_ = 0;
};
