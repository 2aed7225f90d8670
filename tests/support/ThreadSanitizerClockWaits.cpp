// Linked into the tests only in a ThreadSanitizer build. The standard library's timed waits on the
// steady clock (std::timed_mutex::try_lock_for, std::condition_variable::wait_for) call glibc's
// pthread_mutex_clocklock and pthread_cond_clockwait, which this compiler's ThreadSanitizer runtime
// does not intercept: it then sees the unlock of a mutex it never saw locked, or a wait that never
// released its mutex, and reports findings that are not there. These take the calls over with the
// intercepted forms on the system clock, the deadline carried over from the steady clock.

#include <pthread.h>
#include <time.h>

namespace
{
timespec onTheSystemClock (clockid_t clock, const timespec& deadline) noexcept
{
    if (clock == CLOCK_REALTIME)
        return deadline;
    timespec now {};
    timespec system {};
    ::clock_gettime (clock, &now);
    ::clock_gettime (CLOCK_REALTIME, &system);
    long long left = (long long) (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
    if (left < 0)
        left = 0;
    left += system.tv_nsec;
    system.tv_sec += (time_t) (left / 1000000000LL);
    system.tv_nsec = (long) (left % 1000000000LL);
    return system;
}
} // namespace

extern "C" int pthread_mutex_clocklock (pthread_mutex_t* mutex, clockid_t clock, const timespec* deadline)
{
    const auto at = onTheSystemClock (clock, *deadline);
    return ::pthread_mutex_timedlock (mutex, &at);
}

extern "C" int pthread_cond_clockwait (pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock, const timespec* deadline)
{
    const auto at = onTheSystemClock (clock, *deadline);
    return ::pthread_cond_timedwait (condition, mutex, &at);
}
