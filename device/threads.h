#pragma once
// Thin thread, mutex, condition and semaphore wrappers used by the whole
// device library. Every function returns 0 on success and non-zero on
// failure unless its comment says otherwise.

#include <cstddef>
#include <thread>

struct mutex_impl;
struct condvar_impl;
struct thread_impl;
struct semaphore_impl;

// A mutex handle; zero-initialised means "not created".
struct mutex_t {
    mutex_impl* impl = nullptr;
};

// One mutex plus one auto-clearing signal.
struct condvar_t {
    condvar_impl* impl = nullptr;
};

// A thread record: the handle and the thread id of a running (or finished,
// not yet joined) thread. Zero-initialised means "no thread".
struct thread_t {
    thread_impl* impl = nullptr;
    std::thread::id tid{};
};

struct semaphore_t {
    semaphore_impl* impl = nullptr;
};

typedef int (*thread_proc_t)(void* arg);

int mutex_init(mutex_t* m);
int mutex_destroy(mutex_t* m);
int mutex_lock(mutex_t* m);
int mutex_trylock(mutex_t* m);  // 0 when acquired, 1 when busy
int mutex_unlock(mutex_t* m);

int condvar_init(condvar_t* c);  // -1 on failure
int condvar_destroy(condvar_t* c);
int condvar_lock(condvar_t* c);
int condvar_unlock(condvar_t* c);  // clears a signal nobody consumed
int condvar_signal(condvar_t* c);
// Called with the condition's mutex held; releases it while waiting at most
// ms for a signal. 1 on time-out, 0 when signalled.
int condvar_timedwait(condvar_t* c, int ms);

// Start procedure(argument) on a new thread; the stack size is not used.
int thread_create(thread_t* t, thread_proc_t procedure, size_t stack_size, void* argument);
// Wait at most 5000 ms for the thread, then release the record whether or
// not it ended (a thread is never killed). 0 when it ended (or there was no
// thread), 1 when it was still running and has been let go.
int thread_join(thread_t* t);
// Like thread_join with a caller-chosen limit (ms).
int thread_join_timeout(thread_t* t, int ms);
// 1 while a thread record holds a thread that has not finished yet.
int thread_is_running(const thread_t* t);
thread_t thread_self();  // the calling thread's record (compare only)
int thread_is_equal(const thread_t* a, const thread_t* b);  // 1 when equal
int thread_proc_start();

int semaphore_init(semaphore_t* s, int initial_count);
int semaphore_destroy(semaphore_t* s);
int semaphore_wait(semaphore_t* s);
int semaphore_post(semaphore_t* s);

int number_of_processors();
