#pragma once
// Which request a received answer belongs to, on a wire whose frames carry
// no sequence number: the requests a connection sent whose answers have not
// come, in the order they were sent.
//
// A request is answered by one frame of up to three ids (its reply, or an
// error reply the commands share). A frame is put down to the earliest
// request still unanswered that one of its ids names. The requests of the
// command waiting for its reply (the hooked command) are its own: their
// frames go to it. Every other request's answer is owed to nobody (a try of
// an ended command that timed out, a command sent without waiting): its
// frame is dropped.
//
// An owed answer is expected until a time of its own, and that time only
// moves later: one time-out after the owing command ended (or, sent without
// waiting, after it was sent), and at least one time-out after the answer is
// due, a request's answer being due as long after it was sent as the latest
// answer of the same command took after its own request. The ledger is owed
// something while any owed answer is still expected, whether a frame came
// for it or not: a stray frame (a duplicate, another command's error reply)
// never ends the wait early.
//
// Not thread-safe: the connection guards it.
#include <chrono>

class answer_ledger {
public:
    using clock = std::chrono::steady_clock;
    static constexpr int kCapacity = 64;

    // The hooked command begins; `ids` are the frame ids that answer each
    // of its requests (0: unused). Any request it had is forgotten.
    void hook(const int ids[3]);
    // A request of the hooked command is sent at `now`. The ledger holds
    // kCapacity requests: when it is full, the owed answer expected for the
    // shortest time gives way (1), or, with no owed answer to give way, the
    // request is not held (-1): such an answer goes to whoever takes its
    // id. 0 otherwise.
    int hooked_sent(clock::time_point now);
    // The hooked command's latest request was not sent after all; nothing
    // is forgotten when that request was not held.
    void hooked_unsent();
    // The hooked command ends at `now`. With late_ms > 0 the answers of its
    // requests still unanswered are owed to nobody from now on, as above;
    // otherwise they are forgotten.
    void unhook(clock::time_point now, int late_ms);

    // A request with the answer ids `ids` is sent at `now` by a command that
    // does not wait for it: its answer is owed for late_ms (nothing is owed
    // when late_ms <= 0). 0, 1 or -1 as for hooked_sent.
    int owe(const int ids[3], clock::time_point now, int late_ms);

    // A frame with that id came at `now`: true when it answers a request
    // owed to nobody (drop it), false when it is the hooked command's or
    // nobody's request's at all.
    bool drop(int frame_id, clock::time_point now);

    // Milliseconds (at least 1) until no owed answer is expected any more,
    // or 0 when none is.
    int owed_ms(clock::time_point now);
    // Every request forgotten (the connection ended).
    void clear();

private:
    struct request {
        int ids[3];
        clock::time_point sent;
        clock::time_point until;  // owed: expected until then
        clock::duration late;     // owed: one time-out of its command
        unsigned command;         // the command it belongs to
        bool hooked;              // the hooked command's own
        bool answered;
    };

    void expire(clock::time_point now);
    int add(const request& r);
    void remove(int index);

    request requests_[kCapacity];
    int count_ = 0;
    int hook_ids_[3] = {};
    unsigned hook_command_ = 0;
    unsigned next_command_ = 1;
    bool hook_latency_known_ = false;
    bool latest_hooked_held_ = false;  // the hooked command's latest request is held
    clock::duration hook_latency_{};  // of the latest answer the hooked command took
};
