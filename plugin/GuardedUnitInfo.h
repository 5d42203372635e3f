/*
 * Forwards each IUnitInfo call to the wrapped object's IUnitInfo, held in units. First it rejects
 * a missing interface, out-of-range unit or list indices, negative program or bus indices and null
 * output buffers. Without units, the count methods report 0, getSelectedUnit reports the root unit
 * and selectUnit returns kResultFalse, so the object looks like one with no units. Derived guards
 * pass the queried interface to the protected constructor and can test offersUnits before offering
 * IUnitInfo.
 */
#pragma once
// The units and program lists of the framework's component or controller, passed on with their
// indices and output pointers checked first.
#include "plugin/Vst3Interfaces.h"

namespace Pellucida::vst3
{
/** IUnitInfo in front of the framework's; the guard that derives from it supplies the FUnknown
    methods. */
class GuardedUnitInfo : public Vst::IUnitInfo
{
public:
    int32 PLUGIN_API getUnitCount() override { return units ? units->getUnitCount() : 0; }
    tresult PLUGIN_API getUnitInfo (int32 unitIndex, Vst::UnitInfo& info) override
    {
        // The unit count is fetched from the framework on each call. With 3 units, for example,
        // indices 0 to 2 pass and 3 is refused.
        if (! units || unitIndex < 0 || unitIndex >= units->getUnitCount())
            return kInvalidArgument;
        return units->getUnitInfo (unitIndex, info);
    }
    int32 PLUGIN_API getProgramListCount() override { return units ? units->getProgramListCount() : 0; }
    tresult PLUGIN_API getProgramListInfo (int32 listIndex, Vst::ProgramListInfo& info) override
    {
        if (! units || listIndex < 0 || listIndex >= units->getProgramListCount())
            return kInvalidArgument;
        return units->getProgramListInfo (listIndex, info);
    }
    tresult PLUGIN_API getProgramName (Vst::ProgramListID listId, int32 programIndex, Vst::String128 name) override
    {
        // Only the sign of programIndex is checked: no list's program count is asked for, so the
        // upper bound is left to the framework.
        if (! units || name == nullptr || programIndex < 0)
            return kInvalidArgument;
        return units->getProgramName (listId, programIndex, name);
    }
    tresult PLUGIN_API getProgramInfo (Vst::ProgramListID listId, int32 programIndex, Vst::CString attributeId,
                                       Vst::String128 attributeValue) override
    {
        if (! units || programIndex < 0 || attributeId == nullptr || attributeValue == nullptr)
            return kInvalidArgument;
        return units->getProgramInfo (listId, programIndex, attributeId, attributeValue);
    }
    tresult PLUGIN_API hasProgramPitchNames (Vst::ProgramListID listId, int32 programIndex) override
    {
        if (! units || programIndex < 0)
            return kInvalidArgument;
        return units->hasProgramPitchNames (listId, programIndex);
    }
    tresult PLUGIN_API getProgramPitchName (Vst::ProgramListID listId, int32 programIndex, int16 midiPitch, Vst::String128 name) override
    {
        if (! units || programIndex < 0 || name == nullptr)
            return kInvalidArgument;
        return units->getProgramPitchName (listId, programIndex, midiPitch, name);
    }
    Vst::UnitID PLUGIN_API getSelectedUnit() override { return units ? units->getSelectedUnit() : Vst::kRootUnitId; }
    tresult PLUGIN_API selectUnit (Vst::UnitID unitId) override { return units ? units->selectUnit (unitId) : kResultFalse; }
    tresult PLUGIN_API getUnitByBus (Vst::MediaType type, Vst::BusDirection dir, int32 busIndex, int32 channel, Vst::UnitID& unitId) override
    {
        // busIndex and channel must be non-negative; the media type and direction are passed on as
        // given.
        if (! units || busIndex < 0 || channel < 0)
            return kInvalidArgument;
        return units->getUnitByBus (type, dir, busIndex, channel, unitId);
    }
    tresult PLUGIN_API setUnitProgramData (int32 listOrUnitId, int32 programIndex, IBStream* data) override
    {
        // Only the stream pointer is checked; listOrUnitId and programIndex reach the framework as
        // given.
        if (! units || data == nullptr)
            return kInvalidArgument;
        return units->setUnitProgramData (listOrUnitId, programIndex, data);
    }

protected:
    // inner may be null, and every method then takes its no-units path.
    explicit GuardedUnitInfo (IPtr<Vst::IUnitInfo> inner) : units (std::move (inner)) {}
    virtual ~GuardedUnitInfo() = default;

    /** Whether the wrapped object offers IUnitInfo at all. */
    bool offersUnits() const noexcept { return units != nullptr; }

private:
    IPtr<Vst::IUnitInfo> units;
};
} // namespace Pellucida::vst3
