// The device's dispatch lock, held around each EC transaction. A transaction
// holds it for a few hundred nanoseconds (a counted-build byte), far less than it costs to put
// a waiting serving thread to sleep and wake it again, which also tends to move the thread to
// another processor. So a thread that meets it held first waits awake for a short, self-tuning
// while: glibc's adaptive mutex, which then sleeps like any mutex (a timed-build wait of
// milliseconds).
#pragma once

#include <pthread.h>

namespace orvane {

class DispatchMutex {
  public:
    DispatchMutex() {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&mutex_, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~DispatchMutex() { pthread_mutex_destroy(&mutex_); }
    DispatchMutex(const DispatchMutex&) = delete;
    DispatchMutex& operator=(const DispatchMutex&) = delete;

    void lock() { pthread_mutex_lock(&mutex_); }
    bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() { pthread_mutex_unlock(&mutex_); }

  private:
    pthread_mutex_t mutex_;
};

}  // namespace orvane
