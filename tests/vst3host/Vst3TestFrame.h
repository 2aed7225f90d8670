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
#include <utility>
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
        if (handler == nullptr)
            return kInvalidArgument;
        handler->addRef();
        const std::lock_guard<std::mutex> lock (mutex);
        watched.emplace_back (handler, fd);
        return kResultTrue;
    }

    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        std::vector<Linux::IEventHandler*> gone;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            for (auto it = watched.begin(); it != watched.end();)
            {
                if (it->first == handler)
                {
                    gone.push_back (it->first);
                    it = watched.erase (it);
                }
                else
                    ++it;
            }
        }
        for (auto* h : gone)
            h->release();
        return kResultTrue;
    }

    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
    {
        if (handler == nullptr)
            return kInvalidArgument;
        handler->addRef();
        const std::lock_guard<std::mutex> lock (mutex);
        timers.push_back ({ handler, std::chrono::milliseconds (std::max<Linux::TimerInterval> (1, milliseconds)), Clock::now() });
        return kResultTrue;
    }

    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        std::vector<Linux::ITimerHandler*> gone;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            for (auto it = timers.begin(); it != timers.end();)
            {
                if (it->handler == handler)
                {
                    gone.push_back (it->handler);
                    it = timers.erase (it);
                }
                else
                    ++it;
            }
        }
        for (auto* h : gone)
            h->release();
        return kResultTrue;
    }

    /** One turn of the host's run loop on its UI thread: waits up to timeoutMs for a watched
        descriptor to become readable, and calls the handlers of those that are, and the timers
        that are due. */
    void pump (int timeoutMs)
    {
        std::vector<std::pair<Linux::IEventHandler*, Linux::FileDescriptor>> now;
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
        for (const auto& [handler, fd] : now)
            fds.push_back ({ fd, POLLIN, 0 });
        if (! fds.empty() && ::poll (fds.data(), (nfds_t) fds.size(), timeoutMs) > 0)
        {
            for (size_t i = 0; i < fds.size(); ++i)
                if ((fds[i].revents & POLLIN) != 0 && stillWatched (now[i].first, now[i].second))
                    now[i].first->onFDIsSet (now[i].second);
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

    struct Timer
    {
        Linux::ITimerHandler* handler;
        Clock::duration interval;
        Clock::time_point last;
    };

    bool stillWatched (Linux::IEventHandler* handler, Linux::FileDescriptor fd)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return std::find (watched.begin(), watched.end(), std::make_pair (handler, fd)) != watched.end();
    }

    std::mutex mutex;
    std::vector<std::pair<Linux::IEventHandler*, Linux::FileDescriptor>> watched;
    std::vector<Timer> timers;
};
} // namespace vst3host
