#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qel_test
{
/** One of a host's processing threads: runs the jobs it is given, one at a time, in order. Hosts
    with a pool of such threads run consecutive blocks of one plug-in on different threads. */
class ProcessingThread
{
public:
    ProcessingThread()
        : thread ([this] { run(); })
    {
    }
    ~ProcessingThread()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    ProcessingThread (const ProcessingThread&) = delete;
    ProcessingThread& operator= (const ProcessingThread&) = delete;

    /** Runs the job on this thread and returns once it is done. */
    void runAndWait (const std::function<void()>& job)
    {
        std::unique_lock<std::mutex> lock (mutex);
        pending = &job;
        wake.notify_all();
        done.wait (lock, [this] { return pending == nullptr; });
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            wake.wait (lock, [this] { return stopping || pending != nullptr; });
            if (pending == nullptr)
                return;
            (*pending)();
            pending = nullptr;
            done.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake, done;
    const std::function<void()>* pending = nullptr;
    bool stopping = false;
    std::thread thread;
};
} // namespace qel_test
