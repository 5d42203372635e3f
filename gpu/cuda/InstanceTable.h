#pragma once

#include "gpu/cuda/CudaInstance.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Pellucida::gpu
{
/** The CUDA backend's instance records, indexed by instance id. Records are appended, reused and
    never moved or removed while the table lives, so a thread that does not hold the backend's
    lock (a state read-back) can look one up while another thread appends. */
class InstanceTable
{
public:
    static constexpr int32_t capacity = 4096;

    InstanceTable() : records (new std::atomic<CudaInstance*>[capacity]) {}
    ~InstanceTable()
    {
        for (int32_t i = 0; i < size(); ++i)
            delete records[i].load();
    }

    InstanceTable (const InstanceTable&) = delete;
    InstanceTable& operator= (const InstanceTable&) = delete;

    int32_t size() const noexcept { return count.load (std::memory_order_acquire); }

    /** The record with this id, or null; safe from any thread. */
    CudaInstance* find (int32_t id) const noexcept
    {
        return id >= 0 && id < size() ? records[id].load (std::memory_order_acquire) : nullptr;
    }

    /** Adds a record and returns its id, or -1 when the table is full. One appending thread
        at a time (the backend's lock). */
    int32_t append (std::unique_ptr<CudaInstance> record)
    {
        const int32_t id = size();
        if (id >= capacity)
            return -1;
        records[id].store (record.release(), std::memory_order_release);
        count.store (id + 1, std::memory_order_release);
        return id;
    }

private:
    std::unique_ptr<std::atomic<CudaInstance*>[]> records;
    std::atomic<int32_t> count { 0 };
};
} // namespace Pellucida::gpu
