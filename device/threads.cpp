// Thread, mutex, condition and semaphore wrappers over the C++ standard
// library. A condition is a mutex plus an explicit auto-clearing flag, so a
// signal given before the waiter arrives is not lost.
#include "device/threads.h"

#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

struct mutex_impl {
    std::mutex m;
};

// Auto-clearing signal: a signal given while a thread waits goes to that
// waiter (a wake-up token), otherwise it stays pending until consumed by
// the next wait or cleared by condvar_unlock.
struct condvar_impl {
    std::mutex m;
    std::condition_variable cv;
    bool signalled = false;
    int waiters = 0;
    int wakeups = 0;
};

// Shared between the record and the running thread, so that a thread let go
// by a bounded join can still report its end without touching freed memory.
struct thread_state {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
};

struct thread_impl {
    std::thread thread;
    std::shared_ptr<thread_state> state;
};

struct semaphore_impl {
    std::mutex m;
    std::condition_variable cv;
    long long count = 0;
};

int mutex_init(mutex_t* m)
{
    if (!m)
        return -1;
    m->impl = new (std::nothrow) mutex_impl;
    return m->impl ? 0 : -1;
}

int mutex_destroy(mutex_t* m)
{
    if (!m || !m->impl)
        return -1;
    delete m->impl;
    m->impl = nullptr;
    return 0;
}

int mutex_lock(mutex_t* m)
{
    if (!m || !m->impl)
        return -1;
    m->impl->m.lock();
    return 0;
}

int mutex_trylock(mutex_t* m)
{
    if (!m || !m->impl)
        return -1;
    return m->impl->m.try_lock() ? 0 : 1;
}

int mutex_unlock(mutex_t* m)
{
    if (!m || !m->impl)
        return -1;
    m->impl->m.unlock();
    return 0;
}

int condvar_init(condvar_t* c)
{
    if (!c)
        return -1;
    c->impl = new (std::nothrow) condvar_impl;
    return c->impl ? 0 : -1;
}

int condvar_destroy(condvar_t* c)
{
    if (!c || !c->impl)
        return -1;
    delete c->impl;
    c->impl = nullptr;
    return 0;
}

int condvar_lock(condvar_t* c)
{
    if (!c || !c->impl)
        return -1;
    c->impl->m.lock();
    return 0;
}

int condvar_unlock(condvar_t* c)
{
    if (!c || !c->impl)
        return -1;
    c->impl->signalled = false;
    c->impl->m.unlock();
    return 0;
}

// Called with the condition's mutex held (every caller in the library
// signals under it).
int condvar_signal(condvar_t* c)
{
    if (!c || !c->impl)
        return -1;
    condvar_impl* ci = c->impl;
    if (ci->waiters > ci->wakeups) {
        ++ci->wakeups;
        ci->cv.notify_all();
    } else {
        ci->signalled = true;
    }
    return 0;
}

int condvar_timedwait(condvar_t* c, int ms)
{
    if (!c || !c->impl)
        return -1;
    condvar_impl* ci = c->impl;
    if (ci->signalled) {
        ci->signalled = false;
        return 0;
    }
    std::unique_lock<std::mutex> lock(ci->m, std::adopt_lock);
    ++ci->waiters;
    bool got = ci->cv.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                               [ci] { return ci->wakeups > 0; });
    --ci->waiters;
    if (got)
        --ci->wakeups;
    lock.release();  // the caller still holds the mutex
    return got ? 0 : 1;
}

namespace {
struct thread_start {
    thread_proc_t procedure;
    void* argument;
    std::shared_ptr<thread_state> state;
};

void thread_trampoline(thread_start start)
{
    start.procedure(start.argument);
    std::lock_guard<std::mutex> lock(start.state->m);
    start.state->done = true;
    start.state->cv.notify_all();
}
}  // namespace

int thread_create(thread_t* t, thread_proc_t procedure, size_t, void* argument)
{
    if (!t || !procedure)
        return -1;
    auto* impl = new (std::nothrow) thread_impl;
    if (!impl)
        return -1;
    impl->state = std::make_shared<thread_state>();
    try {
        impl->thread = std::thread(thread_trampoline, thread_start{procedure, argument, impl->state});
    } catch (...) {
        delete impl;
        return -1;
    }
    t->impl = impl;
    t->tid = impl->thread.get_id();
    return 0;
}

int thread_join_timeout(thread_t* t, int ms)
{
    if (!t || !t->impl)
        return 0;
    thread_impl* impl = t->impl;
    t->impl = nullptr;
    t->tid = std::thread::id{};
    int result = 0;
    if (impl->thread.get_id() == std::this_thread::get_id()) {
        // A thread releasing its own record: it cannot wait for itself.
        impl->thread.detach();
        result = 1;
    } else {
        bool done;
        {
            std::unique_lock<std::mutex> lock(impl->state->m);
            done = impl->state->cv.wait_for(lock, std::chrono::milliseconds(ms),
                                            [&] { return impl->state->done; });
        }
        if (done) {
            impl->thread.join();
        } else {
            impl->thread.detach();  // never killed: let it finish on its own
            result = 1;
        }
    }
    delete impl;
    return result;
}

int thread_join(thread_t* t) { return thread_join_timeout(t, 5000); }

int thread_is_running(const thread_t* t)
{
    if (!t || !t->impl)
        return 0;
    std::lock_guard<std::mutex> lock(t->impl->state->m);
    return t->impl->state->done ? 0 : 1;
}

thread_t thread_self()
{
    thread_t t;
    t.tid = std::this_thread::get_id();
    return t;
}

int thread_is_equal(const thread_t* a, const thread_t* b)
{
    if (!a || !b)
        return 0;
    return a->tid == b->tid ? 1 : 0;
}

int thread_proc_start() { return 0; }

int semaphore_init(semaphore_t* s, int initial_count)
{
    if (!s || initial_count < 0)
        return -1;
    s->impl = new (std::nothrow) semaphore_impl;
    if (!s->impl)
        return -1;
    s->impl->count = initial_count;
    return 0;
}

int semaphore_destroy(semaphore_t* s)
{
    if (!s || !s->impl)
        return -1;
    delete s->impl;
    s->impl = nullptr;
    return 0;
}

int semaphore_wait(semaphore_t* s)
{
    if (!s || !s->impl)
        return -1;
    std::unique_lock<std::mutex> lock(s->impl->m);
    s->impl->cv.wait(lock, [s] { return s->impl->count > 0; });
    --s->impl->count;
    return 0;
}

int semaphore_post(semaphore_t* s)
{
    if (!s || !s->impl)
        return -1;
    std::lock_guard<std::mutex> lock(s->impl->m);
    if (s->impl->count >= INT_MAX)
        return -1;
    ++s->impl->count;
    s->impl->cv.notify_one();
    return 0;
}

int number_of_processors()
{
    unsigned n = std::thread::hardware_concurrency();
    return n ? int(n) : 1;
}
