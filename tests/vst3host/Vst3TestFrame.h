#pragma once

// The frame a host gives a plug-in's view on Linux: where the view asks to be resized, and the
// host's run loop (IRunLoop), through which a plug-in has its file descriptors watched and its
// timers called on the host's UI thread once its view is attached. The test's thread that attaches
// the view is that UI thread; it runs the loop with pump().

#include "vst3host/Vst3TestHost.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace vst3host
{
class Frame : public IPlugFrame, public Linux::IRunLoop
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
        {
            *obj = static_cast<Linux::IRunLoop*> (this);
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual (iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *obj = static_cast<IPlugFrame*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API resizeView (IPlugView*, ViewRect*) override
    {
        ++resizes;
        return kResultTrue;
    }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        return add (watched, { handler, fd });
    }

    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override { return removeAll (watched, handler); }

    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
    {
        return add (timers, { handler, std::chrono::milliseconds (std::max<Linux::TimerInterval> (1, milliseconds)), Clock::now() });
    }

    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override { return removeAll (timers, handler); }

    /** One turn of the host's run loop on its UI thread: waits up to timeoutMs for a watched
        descriptor to become readable, and calls the handlers of those that are, and the timers
        that are due. */
    void pump (int timeoutMs)
    {
        std::vector<Watch> now;
        std::vector<Linux::ITimerHandler*> due;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            now = watched;
            for (auto& timer : timers)
                if (Clock::now() - timer.last >= timer.interval)
                {
                    timer.last = Clock::now();
                    due.push_back (timer.handler);
                }
        }
        std::vector<pollfd> fds;
        for (const auto& watch : now)
            fds.push_back ({ watch.fd, POLLIN, 0 });
        if (! fds.empty() && ::poll (fds.data(), (nfds_t) fds.size(), timeoutMs) > 0)
        {
            for (size_t i = 0; i < fds.size(); ++i)
                if ((fds[i].revents & POLLIN) != 0 && stillWatched (now[i]))
                    now[i].handler->onFDIsSet (now[i].fd);
        }
        for (auto* timer : due)
            timer->onTimer();
    }

    /** Whether the plug-in watches any descriptor through this loop. */
    bool watchesAny()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return ! watched.empty();
    }

    std::atomic<int> resizes { 0 };

private:
    using Clock = std::chrono::steady_clock;

    struct Watch
    {
        Linux::IEventHandler* handler;
        Linux::FileDescriptor fd;
    };

    struct Timer
    {
        Linux::ITimerHandler* handler;
        Clock::duration interval;
        Clock::time_point last;
    };

    // The loop keeps a reference to each handler the plug-in registers, until it is unregistered.
    template <typename Entry>
    tresult add (std::vector<Entry>& entries, const Entry& entry)
    {
        if (entry.handler == nullptr)
            return kInvalidArgument;
        entry.handler->addRef();
        const std::lock_guard<std::mutex> lock (mutex);
        entries.push_back (entry);
        return kResultTrue;
    }

    template <typename Entry, typename Handler>
    tresult removeAll (std::vector<Entry>& entries, Handler* handler)
    {
        std::vector<Handler*> gone;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            for (auto it = entries.begin(); it != entries.end();)
            {
                if (it->handler != handler)
                {
                    ++it;
                    continue;
                }
                gone.push_back (it->handler);
                it = entries.erase (it);
            }
        }
        for (auto* h : gone)
            h->release();
        return kResultTrue;
    }

    bool stillWatched (const Watch& watch)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return std::any_of (watched.begin(), watched.end(), [&] (const Watch& w) { return w.handler == watch.handler && w.fd == watch.fd; });
    }

    std::mutex mutex;
    std::vector<Watch> watched;
    std::vector<Timer> timers;
};
} // namespace vst3host
