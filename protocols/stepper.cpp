/*
 * Sends conveyor commands through the protocol and follows their outcome in the status events.
 * moveTo and the two searches go through issue(), which remembers the id of the accepted move;
 * stop() uses send() directly. statusSteppers then compares each report with the mirrored state,
 * signals the differences, and reports the pending move finished once the conveyor is at rest and
 * the status names that id or a later one. The last command and its result are kept so that a
 * failure can be put into words.
 */
#include "protocols/stepper.h"

#include "device/z71_comm.h"

Stepper::Stepper(QObject* parent) : QObject(parent) {}

// The mirrored state is reset without signals, so the new protocol's first status is compared with
// a conveyor at rest and uncovered sensors.
void Stepper::setProtocols(std::shared_ptr<Z71Protocol> protocol)
{
    if (protocol_)
        QObject::disconnect(protocol_.get(), nullptr, this, nullptr);
    protocol_ = std::move(protocol);
    commOk_ = false;
    moving_ = false;
    left_ = top_ = right_ = false;
    distAfterSensor_ = 0.0f;
    if (!protocol_)
        return;
    connect(protocol_.get(), &Z71Protocol::statusMbData, this, &Stepper::statusMb);
    connect(protocol_.get(), &Z71Protocol::statusSteppersData, this, &Stepper::statusSteppers);
}

bool Stepper::send(float distance, float feedRate, int mode, uint64_t* id)
{
    // Noted before sending, so that lastCommand() can also name a command that failed.
    sentDistance_ = distance;
    sentMode_ = mode;
    lastResult_ = -1;   // nothing open to send it on
    return protocol_ && protocol_->stepperMoveTo(kZ71NodeMain, distance, feedRate, mode, id, &lastResult_);
}

bool Stepper::issue(float distance, float feedRate, int mode)
{
    // Goes in as the previous move's id and comes back as the new one; on failure the stored ids
    // stay unchanged.
    uint64_t id = lastMoveId_;
    if (!send(distance, feedRate, mode, &id))
        return false;
    pendingMoveId_ = lastMoveId_ = id;
    // A new move is pending: its completion is a fresh transition, even when
    // the status already reports it done before any status in between.
    finished_ = false;
    return true;
}

bool Stepper::moveTo(float distance, float feedRate, int mode)
{
    return issue(distance, feedRate == -1.0f ? feedRate_ : feedRate, mode);
}

// With the sensor already covered nothing is sent, so this true is not followed by a
// movingFinished of its own.
bool Stepper::findEdge()
{
    if (top_)
        return true;
    return issue(searchDistance_, feedRate_, kZ71MoveFindEdge);
}

bool Stepper::findLeft()
{
    if (left_)
        return true;
    // Negative, because positive distances run towards the segments.
    return issue(-searchDistance_, feedRate_, kZ71MoveFindLeft);
}

bool Stepper::stop()
{
    // The stop names the latest move as its predecessor; its own id is not
    // kept, so the pending move still finishes normally.
    uint64_t stopId = lastMoveId_;
    return send(0.0f, 0.0f, kZ71MoveDistance, &stopId);
}

bool Stepper::lastLostConnection() const
{
    return lastResult_ == -1 || lastResult_ == -3;
}

// The modes are tested before the distance, because a search carries its limit of 1800 there, not
// a length that was asked for. A plain move of 0 reads as a stop.
QString Stepper::lastCommand() const
{
    if (sentMode_ == kZ71MoveFindEdge)
        return tr("search for the core's edge");
    if (sentMode_ == kZ71MoveFindLeft)
        return tr("search for the conveyor's left end");
    if (sentDistance_ == 0.0f)
        return tr("stop the conveyor");
    return tr("move the conveyor by %1 mm").arg(QString::number(double(sentDistance_), 'g', 6));
}

QString Stepper::lastFailure() const
{
    if (lastResult_ == 0)
        return {};
    const QString command = lastCommand();
    switch (lastResult_) {
    case 1: return tr("The instrument refused the command to %1.").arg(command);
    case -1: return tr("The command to %1 could not be sent: no connection to the instrument is open.").arg(command);
    case -2: return tr("The instrument did not answer the command to %1.").arg(command);
    case -3: return tr("The connection to the instrument closed before it answered the command to %1.").arg(command);
    case Z71_ERR_REPLY_SIZE: return tr("The instrument's answer to the command to %1 was not understood.").arg(command);
    default: return tr("The command to %1 failed (error %2).").arg(command).arg(lastResult_);
    }
}

void Stepper::statusMb(std::shared_ptr<Z71_status_mb> status)
{
    if (status)
        commOk_ = status->stepperComm[0] != 0 && status->stepperComm[1] != 0;
}

void Stepper::statusSteppers(std::shared_ptr<Z71_status_steppers> status)
{
    if (!status)
        return;
    const Z71_status_steppers& s = *status;
    const bool moving = s.moving != 0;
    // A later id counts too: with move 7 pending, a status at rest that names 8 finishes it. The
    // moving test holds this back while the conveyor still runs.
    const bool finishedNow = pendingMoveId_ != 0 && !moving && s.lastMoveId >= pendingMoveId_;
    distAfterSensor_ = s.position1 - s.sensorPosition;

    // Each state is stored before its signal, so a directly connected slot that asks isMoving()
    // gets the new value.
    if (moving != moving_) {
        moving_ = moving;
        if (moving)
            emit movingStarted();
        else
            emit movingStopped();
        emit movingChanged(moving);
    }
    const bool left = (s.sensors[0] & kZ71SensorLeft) != 0;
    if (left != left_) {
        left_ = left;
        emit sensorLeftChanged(left);
    }
    const bool right = (s.sensors[1] & kZ71SensorRight) != 0;
    if (right != right_) {
        right_ = right;
        emit sensorRightChanged(right);
    }
    const bool top = (s.sensors[0] & kZ71SensorTop) != 0;
    if (top != top_) {
        top_ = top;
        emit sensorTopChanged(top);
    }
    // A move of length 0 has made no progress.
    const float progress =
        s.moveLength != 0.0f ? static_cast<float>(double(s.position1) * 100.0 / double(s.moveLength))
                             : 0.0f;
    // Position 75 in a move of 150 gives 50. An unchanged progress sends no signal, even if
    // position2 differs.
    if (progress != progress_) {
        progress_ = progress;
        emit movingProgress(progress, s.position1, s.position2);
    }
    if (finishedNow != finished_) {
        if (finishedNow) {
            emit movingFinished();
            pendingMoveId_ = 0;  // only the move reported finished is cleared
        }
        // With the pending id at 0 the next status computes false, which is stored here without a
        // signal.
        finished_ = finishedNow;
    }
}
