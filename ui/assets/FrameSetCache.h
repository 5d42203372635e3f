#pragma once

#include "ui/assets/FrameSet.h"

#include <map>
#include <memory>

namespace Pellucida
{
/** One FrameSet per blob address, shared by every editor of the host process. Entries stay
    while the cache lives; a refused blob keeps its (empty) entry so it is validated only once.
    Message thread only. */
class FrameSetCache
{
public:
    /** The set of that address: the existing one (the size is then ignored) or a new one. */
    FrameSet::Ptr getOrCreate (const void* blob, uint64_t blobSize);

    /** The process-wide cache: the live one while any holder keeps it, else a fresh empty one.
        The holder keeps only a weak reference, guarded by a spin lock. */
    static std::shared_ptr<FrameSetCache> acquire();

private:
    std::map<const void*, FrameSet::Ptr> sets;
};
} // namespace Pellucida
