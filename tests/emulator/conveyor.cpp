/*
 * Simulates a belt that carries one sample past its sensors, driven by binary move requests and
 * slices of time. request() checks a request and starts at most one move, advance() carries it on
 * from one sensor change to the next, and finish() records it as completed. status() packs the
 * same state into the reply structure. The sample is stored relative to the belt, so moving the
 * belt moves the sample too. No lock is taken here, so calls must not overlap.
 */
#include "tests/emulator/conveyor.h"

#include "tests/emulator/emulator.h"
#include "tests/emulator/wire.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vemu {

Conveyor::Conveyor(const Geometry& g) : geometry_(g)
{
    if (geometry_.autoSampleMM > 0)
        placeSample(geometry_.autoSampleMM);
}

// The sample reaches from its leading edge back by its length. With the sensor at 100 and a 50 mm
// sample, the sensor is on while the edge is between 100 and 150, give or take kEps.
bool Conveyor::top() const
{
    if (!hasSample_)
        return false;
    const double edge = sampleEdgeOnBelt_ + belt_;
    return edge - sampleLength_ <= geometry_.topSensorMM + kEps && geometry_.topSensorMM <= edge + kEps;
}

// The edge is stored relative to the belt: edge 20 with the belt at 30 is kept as -10, and reads
// as 40 once the belt is at 50. A length of zero or less leaves the belt empty.
void Conveyor::placeSample(double lengthMM, double edgeMM)
{
    hasSample_ = lengthMM > 0;
    sampleLength_ = std::max(0.0, lengthMM);
    sampleEdgeOnBelt_ = edgeMM - belt_;
}

void Conveyor::removeSample()
{
    hasSample_ = false;
}

std::optional<double> Conveyor::sampleEdgeMM() const
{
    if (!hasSample_)
        return std::nullopt;
    return sampleEdgeOnBelt_ + belt_;
}

std::optional<double> Conveyor::sampleLengthMM() const
{
    if (!hasSample_)
        return std::nullopt;
    return sampleLength_;
}

// Compares the raw bytes, so the same distance with another previous-move id counts as new. The
// data must hold at least kRequestBytes.
std::optional<uint64_t> Conveyor::repeatOf(const uint8_t* data) const
{
    if (haveLastRequest_ && std::memcmp(data, lastRequest_, kRequestBytes) == 0)
        return lastRequestId_;
    return std::nullopt;
}

void Conveyor::remember(const uint8_t* data, uint64_t id)
{
    std::memcpy(lastRequest_, data, kRequestBytes);
    lastRequestId_ = id;
    haveLastRequest_ = true;
}

uint8_t Conveyor::request(const uint8_t* data, uint64_t& id)
{
    // The library sends a request again when its reply is late or lost; the
    // previous-move id it carries tells that apart from a new move.
    if (const auto again = repeatOf(data)) {
        // Answered before the other checks: a repeat that arrives while its own move runs gets
        // that move's id and not a refusal.
        id = *again;
        return kStatusOk;
    }

    float distance, feed;
    uint32_t mode;
    std::memcpy(&distance, data, 4);
    std::memcpy(&feed, data + 4, 4);
    std::memcpy(&mode, data + 8, 4);

    // The finite checks are needed because a NaN passes comparisons like these unnoticed.
    if (!std::isfinite(distance) || std::fabs(distance) > 100000 || mode > 2 || !std::isfinite(feed))
        return kStatusBadRequest;
    // Zero distance in another mode is no stop but a move that completes at once, and it needs a
    // valid feed.
    const bool isStop = distance == 0 && mode == 0;
    if (!isStop) {
        if (feed == -1.0f)
            feed = static_cast<float>(geometry_.defaultFeedRate);
        if (feed <= 0 || feed > 10000)
            return kStatusBadRequest;
        if (moving_)
            return kStatusRefused;   // one move at a time; a stop comes first
    }

    // Only accepted requests take an id and are remembered, so a refused one is judged afresh when
    // it is sent again. A stop takes an id too, but the id reported as completed is that of the
    // move it ended.
    id = ++nextId_;
    remember(data, id);

    if (isStop) {
        // The stopped move ends where the belt is and counts as completed.
        if (moving_)
            finish();
        return kStatusOk;
    }

    ++movesStarted_;
    moveId_ = id;
    mode_ = mode;
    target_ = distance;
    feed_ = feed;
    travelled_ = 0;
    sensorAt_ = 0;
    stopAfter_.reset();
    moving_ = true;
    // A move with nowhere to go completes inside the request, without a call to the change
    // callback.
    const bool alreadyThere = distance == 0 || (mode == kZ71MoveFindEdge && top())
        || (mode == kZ71MoveFindLeft && left()) || (distance < 0 && left()) || (distance > 0 && right());
    if (alreadyThere)
        finish();
    return kStatusOk;
}

// Target and travelled distance are kept, so the status still describes the finished move.
void Conveyor::finish()
{
    moving_ = false;
    lastCompleted_ = moveId_;
    stopAfter_.reset();
    // Unattended runs: the operator takes the measured core off and puts the
    // next one on while the belt is home.
    if (geometry_.autoSampleMM > 0 && left())
        placeSample(geometry_.autoSampleMM);
}

// Gives the distance to the next belt end or sample edge at the top sensor. With the sensor at
// 100, the edge stored as 20 and a 50 mm sample, changes lie at belt 80 and 130: from 90 it is 40
// mm forwards (if the belt travels that far) or 10 backwards.
double Conveyor::nextBoundary(int dir) const
{
    double best = dir > 0 ? geometry_.travelMM - belt_ : belt_;
    if (hasSample_) {
        // The top sensor changes where the leading or the trailing edge passes it.
        for (double at : {geometry_.topSensorMM - sampleEdgeOnBelt_, geometry_.topSensorMM - sampleEdgeOnBelt_ + sampleLength_}) {
            const double d = (at - belt_) * dir;
            // Standing on an edge: step just past it, so that a change there
            // is seen where it happens.
            if (d > -kEps)
                best = std::min(best, d <= kEps ? 2 * kEps : d);
        }
    }
    return std::max(0.0, best);
}

void Conveyor::advance(double seconds, const std::function<void()>& changed)
{
    double time = seconds;
    while (moving_ && time > 0) {
        const int dir = target_ > 0 ? 1 : -1;
        // The step ends at whichever comes first. At feed 10, a slice of 2 s allows 20 mm; a
        // boundary after 8 mm cuts the first step to 0.8 s and leaves 1.2 s for the next.
        double step = std::min({time * feed_, std::fabs(target_) - travelled_, nextBoundary(dir)});
        if (stopAfter_)
            step = std::min(step, *stopAfter_ - travelled_);
        step = std::max(0.0, step);
        const bool wasLeft = left(), wasTop = top(), wasRight = right();
        belt_ = std::clamp(belt_ + dir * step, 0.0, geometry_.travelMM);
        travelled_ += step;
        time -= step / feed_;

        const bool sensorChanged = wasLeft != left() || wasTop != top() || wasRight != right();
        if (sensorChanged)
            sensorAt_ = dir * travelled_;
        // Only the first switch from off to on counts. If it comes after 80 mm with an overrun of
        // 5, the move ends at 85, unless the target or a belt end comes earlier.
        if (mode_ == kZ71MoveFindEdge && !wasTop && top() && !stopAfter_)
            stopAfter_ = travelled_ + geometry_.overrunMM;
        const bool done = travelled_ >= std::fabs(target_) - kEps || (stopAfter_ && travelled_ >= *stopAfter_ - kEps)
            || (mode_ == kZ71MoveFindLeft && left()) || (dir < 0 && left()) || (dir > 0 && right());
        // Finishing comes before the callback, so the callback already sees the move as completed.
        // It is called unchecked and must not be empty.
        if (done)
            finish();
        if (sensorChanged || done)
            changed();
        // A step of zero uses up no time, so the loop would otherwise never end.
        if (step <= 0 && !done)
            break;   // nothing left to do in this slice
    }
}

void Conveyor::status(Z71_status_steppers& s, const char* serial0, const char* serial1, bool drivers)
{
    std::memset(&s, 0, sizeof s);
    wire::putField(s.serial[0], sizeof s.serial[0], serial0);
    wire::putField(s.serial[1], sizeof s.serial[1], serial1);
    // Missing drivers outrank a running move, and both drivers report the same state.
    const uint8_t state = !drivers ? kZ71DriverError : (moving_ ? kZ71DriverMoving : kZ71DriverIdle);
    s.driverState[0] = s.driverState[1] = state;
    const int dir = target_ < 0 ? -1 : 1;
    s.moveLength = static_cast<float>(target_);
    s.position1 = static_cast<float>(dir * travelled_);
    s.position2 = static_cast<float>(belt_);
    s.sensorPosition = static_cast<float>(sensorAt_);
    s.sensors[0] = static_cast<uint8_t>((left() ? kZ71SensorLeft : 0) | (top() ? kZ71SensorTop : 0));
    s.sensors[1] = right() ? kZ71SensorRight : 0;
    s.moving = moving_ ? 1 : 0;
    s.lastMoveId = lastCompleted_;
    // Each call raises the counter, so two replies differ even when nothing moved.
    s.counter = ++counter_;
}

} // namespace vemu
