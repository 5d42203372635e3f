#include "ui/assets/FrameSetCache.h"

#include <atomic>
#include <thread>

namespace Pellucida
{
namespace
{
/** The process-wide holder: a weak reference behind an atomic-flag spin lock. */
struct CacheHolder
{
    std::atomic<bool> locked { false };
    std::weak_ptr<FrameSetCache> cache;

    void lock() noexcept
    {
        // One attempt, up to 20 more without pausing, then yield the time slice between attempts.
        for (int attempt = 0;; ++attempt)
        {
            bool expected = false;
            if (locked.compare_exchange_strong (expected, true, std::memory_order_acquire))
                return;
            if (attempt >= 20)
                std::this_thread::yield();
        }
    }
    void unlock() noexcept { locked.store (false, std::memory_order_release); }
};

CacheHolder& holder()
{
    static CacheHolder instance;
    return instance;
}
} // namespace

FrameSet::Ptr FrameSetCache::getOrCreate (const void* blob, uint64_t blobSize)
{
    auto found = sets.find (blob);
    if (found != sets.end())
        return found->second;
    FrameSet::Ptr set (new FrameSet (blob, blobSize));
    sets.emplace (blob, set);
    return set;
}

std::shared_ptr<FrameSetCache> FrameSetCache::acquire()
{
    auto& h = holder();
    h.lock();
    auto cache = h.cache.lock();
    if (cache == nullptr)
    {
        cache = std::make_shared<FrameSetCache>();
        h.cache = cache;
    }
    h.unlock();
    return cache;
}
} // namespace Pellucida
