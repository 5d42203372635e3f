#pragma once
// The parameter changes of a host's block as the framework's wrapper sees them: their count bounded
// by the parameters there are, and the changes of a block that could not be processed (it met a
// reconfiguration) handed on with the next block, so that no host automation is lost.
#include "plugin/Vst3Interfaces.h"

#include <vector>

namespace Pellucida::vst3
{
/** IParameterChanges in front of the host's, for the audio thread only: allocates nothing, waits
    for nothing, and asks the host's list for at most `bound` queues whatever count it claims. */
class ParameterChangeRelay final : public Vst::IParameterChanges
{
public:
    /** `bound`: how many parameters the plug-in takes changes for (control thread, before any
        block; it sizes the store of held changes). */
    explicit ParameterChangeRelay (int32 bound);

    /** A block that is not processed: the last value of each of its parameters' queues is kept
        (a later value of the same parameter replaces an earlier one) for the next block. */
    void hold (Vst::IParameterChanges* hostChanges) noexcept;

    /** What the framework is given for a block in place of the host's changes: this relay, with
        the held changes before the host's (so that the host's newer values win), or null when
        there is nothing at all. */
    Vst::IParameterChanges* relay (Vst::IParameterChanges* hostChanges) noexcept;

    /** After the block that `relay` served: the held changes are handed on. */
    void handedOn() noexcept { heldCount = 0; }

    int32 PLUGIN_API getParameterCount() override { return heldCount + hostCount; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override;
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32& index) override
    {
        index = -1;
        return nullptr; // the changes a host sends are read, never added to
    }

    tresult PLUGIN_API queryInterface (const TUID wantedIid, void** object) override;
    // A member of its component, which outlives every block.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    /** One held change: a queue of one point at the start of the block. */
    class HeldChange final : public Vst::IParamValueQueue
    {
    public:
        Vst::ParamID id = 0;
        Vst::ParamValue value = 0;

        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return 1; }
        tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& pointValue) override;
        tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32& index) override
        {
            index = -1;
            return kResultFalse;
        }
        tresult PLUGIN_API queryInterface (const TUID wantedIid, void** object) override;
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }
    };

    /** The host's claimed count, within 0 and the bound. */
    int32 boundedCount (Vst::IParameterChanges& changes) const noexcept;

    const int32 bound;
    std::vector<HeldChange> held; // bound entries, the first heldCount in use
    int32 heldCount = 0;
    Vst::IParameterChanges* host = nullptr;
    int32 hostCount = 0;
};
} // namespace Pellucida::vst3
