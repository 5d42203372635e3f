/*
 * Looks up each activation tensor's channel multiplier and level in fixed tables indexed by the
 * Tensor enum; an index outside 0 to 27 gives 0.
 */
#include "gpu/cuda/CudaModel.h"

namespace Pellucida::gpu
{
int64_t CudaModel::tensorChannels (int i, int64_t j) noexcept
{
    static constexpr int16_t perJ[tensorCount] = { 0, 0, 1, 1, 2, 2, 4, 4, 8, 8, 16, 1, 8, 8,
                                                    8, 4, 4, 4, 2, 2, 2, 1, 1, 1, 16, 8, 4, 2 };
    if (i < 0 || i >= tensorCount)
        return 0;
    // The network input and output have one channel whatever j.
    return i < 2 ? 1 : perJ[i] * j;
}

int CudaModel::tensorLevel (int i) noexcept
{
    static constexpr int8_t level[tensorCount] = { 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4, 3, 3,
                                                   3, 2, 2, 2, 1, 1, 1, 0, 0, 0, 3, 2, 1, 0 };
    return i < 0 || i >= tensorCount ? 0 : level[i];
}
} // namespace Pellucida::gpu
