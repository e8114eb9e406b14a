#pragma once
// The core logger's conveyor: a belt between a left and a right end sensor,
// a top sensor that sees the leading edge of a sample, moves with ids, and
// the rule that recognises a move request sent again after its reply was lost.

#include "device/z71_records.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace vemu {

class Conveyor {
public:
    struct Geometry {
        double travelMM = 3000;
        double topSensorMM = 150;
        double overrunMM = 2.5;
        double defaultFeedRate = 300;
        double autoSampleMM = 0;   // > 0: a fresh sample lies at the left end whenever the belt gets there
    };
    static constexpr int kRequestBytes = 16;

    explicit Conveyor(const Geometry& g);

    // Handles a move request (command 8418); returns a status byte and, on
    // success, the id of the move in `id`.
    uint8_t request(const uint8_t* data16, uint64_t& id);

    // A request equal to the last one accepted (the same previous-move id and
    // values) is that request sent again, however late it comes: the id it
    // was given, or none.
    std::optional<uint64_t> repeatOf(const uint8_t* data16) const;
    // Takes note that the request was answered with `id` (by the board, or
    // by a reply scripted in its place), so that sending it again is known.
    void remember(const uint8_t* data16, uint64_t id);

    // Runs the belt for `seconds` of emulated time; `changed` is called after
    // every start, stop and sensor change.
    void advance(double seconds, const std::function<void()>& changed);

    void status(Z71_status_steppers& out, const char* serial0, const char* serial1, bool drivers);

    void placeSample(double lengthMM, double edgeMM = 0);   // leading edge `edgeMM` from the left end
    void removeSample();
    std::optional<double> sampleEdgeMM() const;   // leading edge, from the left end
    std::optional<double> sampleLengthMM() const;

    double beltMM() const { return belt_; }
    bool moving() const { return moving_; }
    bool left() const { return belt_ <= kEps; }
    bool right() const { return belt_ >= geometry_.travelMM - kEps; }
    bool top() const;
    uint64_t currentMoveId() const { return moving_ ? moveId_ : 0; }
    uint64_t lastCompleted() const { return lastCompleted_; }
    int movesStarted() const { return movesStarted_; }
    const Geometry& geometry() const { return geometry_; }

private:
    static constexpr double kEps = 1e-6;

    void finish();
    double nextBoundary(int dir) const;   // distance to the next sensor or end, in the direction

    Geometry geometry_;
    double belt_ = 0;
    bool hasSample_ = false;
    double sampleEdgeOnBelt_ = 0;   // leading edge, in belt coordinates
    double sampleLength_ = 0;

    bool moving_ = false;
    uint64_t moveId_ = 0;
    uint64_t nextId_ = 0;
    uint64_t lastCompleted_ = 0;
    int movesStarted_ = 0;
    uint32_t mode_ = 0;
    double target_ = 0;          // signed length of the move
    double feed_ = 0;
    double travelled_ = 0;       // unsigned, along the move
    double sensorAt_ = 0;        // signed travelled distance at the last sensor change
    std::optional<double> stopAfter_;   // edge search: travelled distance to stop at

    // The last request accepted, to recognise it when it is sent again.
    uint8_t lastRequest_[kRequestBytes] = {};
    uint64_t lastRequestId_ = 0;
    bool haveLastRequest_ = false;
    uint32_t counter_ = 0;
};

} // namespace vemu
