// Requests whose answers have not come (see answer_ledger.h).
#include "device/answer_ledger.h"

#include <algorithm>
#include <climits>

namespace {

// Keeps sent requests in a fixed array and decides from their ids and sending times which one an
// incoming frame answers. A command is entered with hook, its requests with hooked_sent, and
// unhook turns the unanswered ones into owed entries with a deadline; owe adds such an entry
// directly. drop picks the earliest unanswered match and tells the caller whether to discard the
// frame. Owed entries leave lazily, when drop or owed_ms calls expire, or when add needs room.
bool names(const int ids[3], int frame_id)
{
    // Zero marks an unused slot, so frame id 0 must match nothing.
    return frame_id != 0 && (ids[0] == frame_id || ids[1] == frame_id || ids[2] == frame_id);
}

}  // namespace

void answer_ledger::hook(const int ids[3])
{
    // Walks backwards because remove moves the last entry into the gap; that entry has then
    // already been looked at.
    for (int i = count_ - 1; i >= 0; --i)
        if (requests_[i].hooked)
            remove(i);
    std::copy(ids, ids + 3, hook_ids_);
    hook_command_ = next_command_++;
    hook_latency_known_ = false;
    latest_hooked_held_ = false;
}

int answer_ledger::hooked_sent(clock::time_point now)
{
    request r{};
    std::copy(hook_ids_, hook_ids_ + 3, r.ids);
    r.sent = now;
    r.command = hook_command_;
    r.hooked = true;
    const int result = add(r);
    // Remembered so that hooked_unsent does not remove an earlier request in place of one that was
    // never stored.
    latest_hooked_held_ = result >= 0;
    return result;
}

void answer_ledger::hooked_unsent()
{
    if (!latest_hooked_held_)
        return;
    latest_hooked_held_ = false;
    int latest = -1;
    for (int i = 0; i < count_; ++i)
        if (requests_[i].hooked && (latest < 0 || requests_[i].sent >= requests_[latest].sent))
            latest = i;
    if (latest >= 0)
        remove(latest);
}

void answer_ledger::unhook(clock::time_point now, int late_ms)
{
    const clock::duration late = std::chrono::milliseconds(late_ms > 0 ? late_ms : 0);
    for (int i = count_ - 1; i >= 0; --i) {
        request& r = requests_[i];
        if (!r.hooked)
            continue;
        if (r.answered || late_ms <= 0) {
            remove(i);
            continue;
        }
        r.hooked = false;
        r.late = late;
        r.until = now + late;
        // With late 1000 ms, an end at 1000, a request sent at 900 and a latency of 400, the
        // deadline moves from 2000 to 900 + 400 + 1000 = 2300.
        if (hook_latency_known_)
            r.until = std::max(r.until, r.sent + hook_latency_ + late);
    }
    std::fill(hook_ids_, hook_ids_ + 3, 0);
    hook_command_ = 0;
    hook_latency_known_ = false;
    latest_hooked_held_ = false;
}

int answer_ledger::owe(const int ids[3], clock::time_point now, int late_ms)
{
    if (late_ms <= 0)
        return 0;
    request r{};
    std::copy(ids, ids + 3, r.ids);
    r.sent = now;
    r.late = std::chrono::milliseconds(late_ms);
    r.until = now + r.late;
    r.command = next_command_++;
    return add(r);
}

bool answer_ledger::drop(int frame_id, clock::time_point now)
{
    expire(now);
    int first = -1;
    for (int i = 0; i < count_; ++i) {
        const request& r = requests_[i];
        if (!r.answered && names(r.ids, frame_id) && (first < 0 || r.sent < requests_[first].sent))
            first = i;
    }
    if (first < 0)
        return false;
    request& answered = requests_[first];
    // Marked, not removed: an owed entry still counts in owed_ms until its deadline, while the
    // next frame with this id goes to a later request.
    answered.answered = true;
    const clock::duration took = now - answered.sent;
    if (answered.hooked) {
        hook_latency_ = took;
        hook_latency_known_ = true;
        return false;
    }
    // The later requests of the same command answer about as late after
    // their own sending.
    for (int i = 0; i < count_; ++i) {
        request& r = requests_[i];
        // Example: requests sent at 0 and 800, both owed until 2000 with late 1000. The first is
        // answered at 1500, so the second is now expected until 800 + 1500 + 1000 = 3300.
        if (!r.hooked && !r.answered && r.command == answered.command && r.sent >= answered.sent)
            r.until = std::max(r.until, r.sent + took + r.late);
    }
    return true;
}

int answer_ledger::owed_ms(clock::time_point now)
{
    expire(now);
    clock::time_point last{};
    bool any = false;
    for (int i = 0; i < count_; ++i) {
        if (!requests_[i].hooked) {
            last = any ? std::max(last, requests_[i].until) : requests_[i].until;
            any = true;
        }
    }
    if (!any)
        return 0;
    // Rounded up, so 0.2 ms left reports 1 and not the 0 that means nothing is owed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(last - now).count();
    return left <= 0 ? 1 : left > INT_MAX ? INT_MAX : int(left);
}

void answer_ledger::clear()
{
    count_ = 0;
    std::fill(hook_ids_, hook_ids_ + 3, 0);
    hook_command_ = 0;
    hook_latency_known_ = false;
    latest_hooked_held_ = false;
}

void answer_ledger::expire(clock::time_point now)
{
    // Hooked requests have no deadline yet; their until is still the zero time, so without the
    // test they would go at once.
    for (int i = count_ - 1; i >= 0; --i)
        if (!requests_[i].hooked && requests_[i].until <= now)
            remove(i);
}

int answer_ledger::add(const request& r)
{
    int result = 0;
    if (count_ == kCapacity) {
        // Full: the owed answer expected for the shortest time gives way.
        int soonest = -1;
        for (int i = 0; i < count_; ++i)
            if (!requests_[i].hooked && (soonest < 0 || requests_[i].until < requests_[soonest].until))
                soonest = i;
        if (soonest < 0)
            return -1;
        remove(soonest);
        result = 1;
    }
    requests_[count_++] = r;
    return result;
}

void answer_ledger::remove(int index)
{
    // Order matters nowhere (the sending times tell it), so the last one
    // takes the place.
    requests_[index] = requests_[count_ - 1];
    --count_;
}
