#pragma once
// Keeps a component's reconfiguration calls (setActive, setupProcessing, setProcessing, bus
// changes) and its audio calls apart: a reconfiguration waits for the block in progress to end;
// a block that meets a reconfiguration does not wait, it is told to go without processing.
#include <mutex>

namespace Pellucida::vst3
{
class ProcessGate
{
public:
    /** Held for one reconfiguration call, on a host's control thread: waits for the audio call in
        progress. A reconfiguration that the host makes from inside its own reconfiguration call
        (some hosts react to a latency change that way) enters again. */
    class Reconfiguration
    {
    public:
        explicit Reconfiguration (ProcessGate& g) : gate (g)
        {
            gate.mutex.lock();
            ++gate.reconfigurations;
        }
        ~Reconfiguration()
        {
            --gate.reconfigurations;
            gate.mutex.unlock();
        }
        /** Whether the call comes from inside an audio call on the same thread: the framework's
            buffers are in use, so it must be refused. */
        bool fromInsideABlock() const noexcept { return gate.processing; }

        Reconfiguration (const Reconfiguration&) = delete;
        Reconfiguration& operator= (const Reconfiguration&) = delete;

    private:
        ProcessGate& gate;
    };

    /** Held for one audio call, on the host's audio thread: never waits (it only tries the lock,
        no allocation). False when a reconfiguration is under way. */
    class Block
    {
    public:
        explicit Block (ProcessGate& g) : gate (g), entered (g.mutex.try_lock())
        {
            if (entered && gate.reconfigurations > 0)
            {
                // The audio call came from inside a reconfiguration on the same thread.
                gate.mutex.unlock();
                entered = false;
            }
            if (entered)
                gate.processing = true;
        }
        ~Block()
        {
            if (entered)
            {
                gate.processing = false;
                gate.mutex.unlock();
            }
        }
        explicit operator bool() const noexcept { return entered; }

        Block (const Block&) = delete;
        Block& operator= (const Block&) = delete;

    private:
        ProcessGate& gate;
        bool entered;
    };

private:
    std::recursive_mutex mutex;
    // Both only read and written while `mutex` is held.
    int reconfigurations = 0;
    bool processing = false;
};
} // namespace Pellucida::vst3
