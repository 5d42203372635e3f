#pragma once

namespace Pellucida::gpu
{
class GpuRuntime;

/** Body of the runtime's worker thread: sleeps until a block is published, waits as long as
    the deadline allows for the blocks of other instances due soon, runs all waiting blocks in
    one batched pass grouped by model and length, publishes the results and records the state
    snapshots. Returns when the runtime stops running. */
void gpuWorkerLoop (GpuRuntime& runtime);
} // namespace Pellucida::gpu
