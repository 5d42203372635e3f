// The processor's saved state: layout, round trip, and every restore rule.
#include "StateTestSupport.h"

#include "core/processor/PluginStatics.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace juce
{
// The framework's own message pump (the modal run loop is switched off in plug-in builds).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

using namespace Pellucida;
using namespace Pellucida::test;

namespace
{
/** Sets rememberEngine for one test and puts the process's value back afterwards. */
struct RememberEngine
{
    // The initialiser of previous reads prefs, which works only because prefs is declared before
    // previous; members are initialised in declaration order, so swapping the two fields would
    // read an unbound reference. The old value is saved before the new one is set.
    RememberEngine (PellucidaProcessor& p, bool on) : prefs (p.getUiPrefs()), previous (prefs.rememberEngine.load()) { prefs.rememberEngine = on; }
    // The preferences record is shared by every processor, so a value left changed here would
    // carry into every later test in the process.
    ~RememberEngine() { prefs.rememberEngine = previous; }
    UiPrefs& prefs;
    bool previous;
};

// The eight parameter ids, in the order the inactive A/B slot is expected to write them as
// attributes of its element.
const char* const snapshotIds[] = { "mode", "reduction", "outputgain", "enable_dual_mono", "bypass", "input_trim", "output_trim", "mix" };
} // namespace

// A saved state has an 8-byte header and then the text. The header is the four bytes "VC2!" and a
// little-endian length. The text is one-line UTF-8 XML followed by one zero byte.
TEST (SavedState, ContainerAndDocumentLayout)
{
    PellucidaProcessor p;
    RememberEngine remember (p, true);
    p.uiScale = 1.5f;
    p.engineChoice = 0;
    const auto block = saveState (p);

    // Nine bytes is the smallest possible block: the 8-byte header plus the closing zero.
    ASSERT_GE (block.getSize(), 9u);
    const auto* bytes = static_cast<const char*> (block.getData());
    EXPECT_EQ (std::string (bytes, 4), "VC2!");
    // The length field counts only the text, without the header or the trailing zero. For example,
    // a 300-byte block stores 291.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    // The text is read from offset 8 and stops short of the trailing zero, so a stray terminator
    // or line break would fail the checks below.
    const juce::String text = juce::String::fromUTF8 (bytes + 8, static_cast<int> (block.getSize() - 9));
    EXPECT_TRUE (text.startsWith ("<?xml"));
    EXPECT_FALSE (text.containsChar ('\n'));

    auto xml = stateXml (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PARAMETERS"));
    juce::StringArray attributes;
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        attributes.add (xml->getAttributeName (i));
    // The order is compared exactly, so adding or reordering a root attribute breaks this test.
    // With rememberEngine on, engine choice 0 is written as "cpu".
    EXPECT_EQ (attributes, juce::StringArray ({ "uiScale", "advancedOpen", "abSelected", "engine" }));
    EXPECT_EQ (xml->getStringAttribute ("advancedOpen"), "0");
    EXPECT_EQ (xml->getStringAttribute ("abSelected"), "A");
    EXPECT_EQ (xml->getStringAttribute ("engine"), "cpu");
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("uiScale"), 1.5);

    // The inactive slot is the last child: eleven parameter elements come first, then AB_INACTIVE.
    auto* last = xml->getChildElement (xml->getNumChildElements() - 1);
    ASSERT_NE (last, nullptr);
    EXPECT_TRUE (last->hasTagName ("AB_INACTIVE"));
    juce::StringArray snapshotNames;
    for (int i = 0; i < last->getNumAttributes(); ++i)
        snapshotNames.add (last->getAttributeName (i));
    EXPECT_EQ (snapshotNames, juce::StringArray (snapshotIds, 8));
    EXPECT_EQ (xml->getNumChildElements(), 12) << "eleven parameters and the inactive slot";
}

TEST (SavedState, RoundTripIntoAnotherInstance)
{
    PellucidaProcessor source;
    RememberEngine remember (source, true);
    setPlain (source, "reduction", 73.0f);
    setPlain (source, "mode", 1.0f);
    setPlain (source, "mix", 0.4f);
    setPlain (source, "input_trim", -3.5f);
    // After the switch, slot B is live and slot A's snapshot holds the four values set above. Only
    // reduction, output_trim and autogain_mode change in B.
    source.switchAb();                     // slot B, slot A holds the values above
    setPlain (source, "reduction", 21.0f);
    setPlain (source, "output_trim", 2.5f);
    setPlain (source, "autogain_mode", 1.0f);
    source.uiScale = 1.75f;
    source.advancedOpen = true;
    source.engineChoice = 0;
    const auto block = saveState (source);

    PellucidaProcessor target;
    restoreState (target, block);
    // The target ends up with the same live values, the same selected slot and the same inactive
    // snapshot. This holds even though it never saw the switch.
    EXPECT_EQ (parameterValues (target), parameterValues (source));
    EXPECT_FLOAT_EQ (target.uiScale.load(), 1.75f);
    EXPECT_TRUE (target.advancedOpen.load());
    EXPECT_TRUE (target.abSelected.load());
    EXPECT_TRUE (target.getAbInactiveState().isEquivalentTo (source.getAbInactiveState()));
    EXPECT_FLOAT_EQ (static_cast<float> (target.getAbInactiveState()["reduction"]), 73.0f);
    EXPECT_EQ (target.engineChoice.load(), 0);
    EXPECT_FALSE (target.engine.gpuEnabled.load());
    EXPECT_EQ (target.engine.autoGainMode.load(), 1);
    EXPECT_FLOAT_EQ (target.engine.inputTrimDb.load(), -3.5f) << "slot B keeps slot A's input trim: it was not changed in B";

    // And back: the restored instance saves the same state.
    EXPECT_EQ (saveState (target), block);

    // Written as the framework writes XML on one line (what earlier versions saved).
    juce::MemoryBlock framework;
    // Re-encoding the parsed XML with the framework's own binary writer gives identical bytes. The
    // plug-in's container is therefore the framework's format.
    juce::AudioProcessor::copyXmlToBinary (*stateXml (block), framework);
    EXPECT_EQ (block, framework);
}

// The framework's bare state carries parameters but none of the plug-in's root attributes. The
// restore then keeps uiScale and engineChoice. It resets advancedOpen and the slot to A, and
// snapshots the restored values into the inactive slot.
TEST (SavedState, StateWrittenByTheFrameworkAlone)
{
    PellucidaProcessor source;
    setPlain (source, "reduction", 35.0f);
    juce::MemoryBlock bare;
    juce::AudioProcessor::copyXmlToBinary (*source.valueTreeState.copyState().createXml(), bare);

    PellucidaProcessor target;
    RememberEngine remember (target, true);
    target.uiScale = 2.0f;
    target.advancedOpen = true;
    // Slot B and engine choice 1 are set first, so the checks below can tell a reset from a value
    // that was left alone.
    target.switchAb();
    target.engineChoice = 1;
    restoreState (target, bare);

    EXPECT_FLOAT_EQ (plain (target, "reduction"), 35.0f);
    EXPECT_FLOAT_EQ (target.uiScale.load(), 2.0f) << "unchanged";
    EXPECT_FALSE (target.advancedOpen.load());
    EXPECT_FALSE (target.abSelected.load());
    EXPECT_FLOAT_EQ (static_cast<float> (target.getAbInactiveState()["reduction"]), 35.0f) << "a fresh snapshot of the restored values";
    EXPECT_EQ (target.engineChoice.load(), 1) << "left alone";
}

TEST (SavedState, SlotAttributeAndEngineRules)
{
    // Only an exact "B" selects slot B. The engine text is taken only while rememberEngine is on,
    // and only "gpu" (1) or "cpu" (0) count. Otherwise a fresh instance's -1 stays.
    struct Case { const char* abSelected; bool rememberEngine; const char* engine; bool slotB; int engineChoice; };
    const Case cases[] = {
        { "B", true, "gpu", true, 1 },
        { "b", true, "cpu", false, 0 },   // lower case is not slot B
        { "A", false, "gpu", false, -1 }, // not remembered: ignored
        { "B", true, "GPU", true, -1 },   // other texts change nothing
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.abSelected) + " " + c.engine);
        PellucidaProcessor p;
        RememberEngine remember (p, c.rememberEngine);
        // The document has no PARAM children, so only the two root attributes can have any effect.
        restoreState (p, containerFor (juce::String ("<PARAMETERS abSelected=\"") + c.abSelected + "\" engine=\"" + c.engine + "\"/>"));
        EXPECT_EQ (p.abSelected.load(), c.slotB);
        EXPECT_EQ (p.engineChoice.load(), c.engineChoice);
    }
}

// While the shared preference is off, no engine attribute is written at all. Turning it on for the
// same instance makes the very next save write choice 1 as "gpu".
TEST (SavedState, EngineIsNotWrittenWhileNotRemembered)
{
    PellucidaProcessor p;
    RememberEngine remember (p, false);
    p.engineChoice = 1;
    EXPECT_FALSE (stateXml (saveState (p))->hasAttribute ("engine"));
    p.getUiPrefs().rememberEngine = true;
    EXPECT_EQ (stateXml (saveState (p))->getStringAttribute ("engine"), "gpu");
}

TEST (SavedState, SnapValueOnRestore)
{
    // An agSnap value is taken only when it is a finite number from -15 to 15 dB inclusive and the
    // restored mode is Snap (2). Taking it asks for a restore of that value. A missing or rejected
    // value asks for a fresh capture instead. A stored mode of 3 is read as 2 but asks for
    // nothing, and Track (0) asks for nothing.
    struct Case { const char* attributes; const char* autoGainMode; bool restore; float restoreDb; bool capture; int mode; };
    const Case cases[] = {
        { "", "2", false, 0.0f, true, 2 },                   // Snap without a value: a new capture
        { "agSnap=\"-2.5\"", "2", true, -2.5f, false, 2 },   // the stored value, no capture
        { "agSnap=\"nan\"", "2", false, 0.0f, true, 2 },     // a value that is no number is not taken
        { "agSnap=\"inf\"", "2", false, 0.0f, true, 2 },
        { "agSnap=\"abc\"", "2", false, 0.0f, true, 2 },
        { "agSnap=\"0x10\"", "2", false, 0.0f, true, 2 },
        { "agSnap=\"1e300\"", "2", false, 0.0f, true, 2 },  // beyond the 15 dB a held value may have
        { "agSnap=\"-15.5\"", "2", false, 0.0f, true, 2 },
        { "agSnap=\"-15\"", "2", true, -15.0f, false, 2 },
        { "agSnap=\"1.5\"", "3", false, 0.0f, false, 2 },    // stored as 3: Snap, but nothing asked
        { "agSnap=\"1.5\"", "0", false, 0.0f, false, 0 },    // Track
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.attributes) + " mode " + c.autoGainMode);
        PellucidaProcessor p;
        // Cleared first so that a true value afterwards can only come from the restore.
        p.engine.captureRequested = false;
        restoreState (p, containerFor (juce::String ("<PARAMETERS ") + c.attributes + ">"
                                       "<PARAM id=\"autogain\" value=\"1\"/>"
                                       "<PARAM id=\"autogain_mode\" value=\"" + c.autoGainMode + "\"/></PARAMETERS>"));
        EXPECT_EQ (p.engine.autoGainMode.load(), c.mode);
        EXPECT_TRUE (p.engine.autoGainEnabled.load());
        EXPECT_EQ (p.engine.snapRestoreRequested.load(), c.restore);
        if (c.restore)
        {
            EXPECT_FLOAT_EQ (p.engine.snapRestoreDb.load(), c.restoreDb);
        }
        EXPECT_EQ (p.engine.captureRequested.load(), c.capture);
    }
}

// The window scale is taken only when it is a number within the editor's 50 % to 300 %; otherwise
// the instance keeps its own, and its next save writes that. A scale outside the range (a host may
// size the window so) is saved as the nearest one in it.
TEST (SavedState, WindowScaleOnlyWithinItsRange)
{
    // Only values from 0.5 to 3 inclusive are taken. Everything else, including zero, negatives,
    // hex and overflow, leaves the preset 2.0.
    struct Case { const char* stored; float restored; };
    const Case cases[] = {
        { "1.25", 1.25f }, { "0.5", 0.5f }, { "3", 3.0f },
        { "1e300", 2.0f }, { "inf", 2.0f }, { "nan", 2.0f }, { "abc", 2.0f }, { "0x10", 2.0f },
        { "0.25", 2.0f },  { "3.5", 2.0f }, { "0", 2.0f },   { "-1", 2.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        PellucidaProcessor p;
        p.uiScale = 2.0f;
        restoreState (p, containerFor (juce::String ("<PARAMETERS uiScale=\"") + c.stored + "\"/>"));
        EXPECT_EQ (p.uiScale.load(), c.restored);
        // The next save writes whichever scale the instance kept, so a rejected value never
        // reaches the saved state.
        EXPECT_EQ (stateXml (saveState (p))->getDoubleAttribute ("uiScale"), c.restored);
    }

    // On save, a finite scale is clamped into range: 0.4 becomes "0.5", and both 3.2 and 1e30
    // become "3.0". Infinity and NaN write no uiScale attribute at all.
    struct Saved { float scale; const char* written; };
    const Saved saved[] = { { 0.4f, "0.5" }, { 3.2f, "3.0" }, { 1.0e30f, "3.0" }, { std::numeric_limits<float>::infinity(), nullptr },
                            { std::numeric_limits<float>::quiet_NaN(), nullptr } };
    for (const auto& c : saved)
    {
        SCOPED_TRACE (c.scale);
        PellucidaProcessor p;
        p.uiScale = c.scale;
        const auto xml = stateXml (saveState (p));
        if (c.written == nullptr)
        {
            EXPECT_FALSE (xml->hasAttribute ("uiScale"));
        }
        else
        {
            EXPECT_EQ (xml->getStringAttribute ("uiScale"), c.written);
        }
    }
}

TEST (SavedState, SnapValueOnSave)
{
    PellucidaProcessor p;
    setPlain (p, "autogain_mode", 2.0f);
    auto& e = p.engine;

    struct Case { int mode; bool held; bool capturing; bool pending; const char* expected; };
    // agSnap is written in Snap mode when a value is held and no capture is running; that writes
    // the published 3.25. A restore still pending overrides this and writes -4.5, whether or not
    // an older value is held.
    const Case cases[] = {
        { 2, true, false, false, "3.25" },
        { 2, true, true, false, nullptr },    // a capture is running
        { 2, false, false, false, nullptr },  // nothing held
        { 0, true, false, false, nullptr },   // not Snap
        { 2, false, false, true, "-4.5" },    // restored, not yet taken by the audio thread
        { 2, true, false, true, "-4.5" },     // the pending value wins over the old held one
    };
    for (const auto& c : cases)
    {
        // One instance serves every case, so every engine field that matters is set again on each
        // pass; otherwise a case would inherit the previous case's flags.
        e.autoGainMode = c.mode;
        e.publishedSnapHeld = c.held;
        e.autoGainCapturing = c.capturing;
        e.publishedSnapDb = 3.25f;
        e.snapRestoreDb = -4.5f;
        e.snapRestoreRequested = c.pending;
        const auto xml = stateXml (saveState (p));
        if (c.expected == nullptr)
        {
            EXPECT_FALSE (xml->hasAttribute ("agSnap"));
        }
        else
        {
            EXPECT_EQ (xml->getStringAttribute ("agSnap"), c.expected);
        }
    }

    e.snapRestoreRequested = false;
    e.publishedSnapHeld = true;
    e.autoGainCapturing = false;
    // A held make-up that is NaN writes nothing, even though every other condition for writing
    // agSnap is met.
    e.publishedSnapDb = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE (stateXml (saveState (p))->hasAttribute ("agSnap")) << "a make-up that is no number is not saved";
}

TEST (SavedState, RestoreClearsUndoAndFollowsTheRestoredValues)
{
    PellucidaProcessor p;
    setPlain (p, "reduction", 10.0f);
    // The A/B switch leaves an undoable step, which the restore is then expected to clear.
    p.switchAb();
    ASSERT_TRUE (p.undoManager.canUndo());

    PellucidaProcessor source;
    setPlain (source, "input_trim", 6.0f);
    setPlain (source, "autogain", 1.0f);
    setPlain (source, "mode", 1.0f);
    setPlain (source, "reduction", 60.0f);
    // The restore both clears the undo history and pushes the restored values to the engine. In
    // the restored state auto gain is on, so the static make-up follows the table for mode 1 at
    // reduction 60.
    restoreState (p, saveState (source));
    EXPECT_FALSE (p.undoManager.canUndo());
    EXPECT_FLOAT_EQ (p.engine.inputTrimDb.load(), 6.0f);
    EXPECT_TRUE (p.engine.autoGainEnabled.load());
    EXPECT_NEAR (p.engine.staticMakeupDb.load(), PellucidaProcessor::staticAutoGainDb (1, 60.0f), 1e-5f);
}

TEST (SavedState, UnusableDataChangesNothing)
{
    PellucidaProcessor p;
    setPlain (p, "reduction", 42.0f);
    p.uiScale = 1.25f;
    p.advancedOpen = true;
    p.switchAb();
    // The state before any damage is kept twice. One copy, before, is the reference each attempt
    // is compared against; the other, valid, is the source the damaged variants are cut from.
    const auto before = saveState (p);
    const auto valid = before;

    auto withBytes = [&] (std::function<void (juce::MemoryBlock&)> change) {
        juce::MemoryBlock copy (valid);
        change (copy);
        return copy;
    };
    // This builds a container by hand: four magic bytes, the length written by the stream's
    // little-endian writeInt, and the text written as UTF-8 with a closing zero. The length field
    // can then be made to disagree with the text.
    auto container = [] (const char* magic, uint32_t length, const juce::String& text) {
        juce::MemoryOutputStream out;
        out.write (magic, 4);
        out.writeInt (static_cast<int> (length));
        out.writeString (text);
        return out.getMemoryBlock();
    };
    const juce::String otherRoot = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SETTINGS reduction=\"1\"/>";
    const juce::String valueOnly = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PARAMETERS><PARAM id=\"reduction\" value=\"5\"/></PARAMETERS>";

    // Each block is rejected at a different stage: size, magic, length (zero or above the signed
    // range), root tag, XML parse, or UTF-8 decode. The last case is random bytes over the whole
    // block.
    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases {
        { "empty", juce::MemoryBlock() },
        { "8 bytes", juce::MemoryBlock (valid.getData(), 8) },
        { "truncated text", juce::MemoryBlock (valid.getData(), valid.getSize() / 2) },
        { "wrong magic", withBytes ([] (juce::MemoryBlock& b) { static_cast<char*> (b.getData())[0] = 'W'; }) },
        { "length 0", container ("VC2!", 0, valueOnly) },
        { "length with sign bit", container ("VC2!", 0x80000010u, valueOnly) },
        { "other root", container ("VC2!", static_cast<uint32_t> (otherRoot.getNumBytesAsUTF8() + 1), otherRoot) },
        { "not XML", container ("VC2!", 20, "this is no xml text!") },
        { "not UTF-8", withBytes ([] (juce::MemoryBlock& b) { static_cast<unsigned char*> (b.getData())[20] = 0xff; }) },
        { "garbage", withBytes ([] (juce::MemoryBlock& b) { juce::Random r (7); r.fillBitsRandomly (b.getData(), b.getSize()); }) },
    };
    // A rejected block must leave everything as it was: the saved bytes, slot B, the open advanced
    // panel and the undo history.
    for (const auto& [name, data] : cases)
    {
        SCOPED_TRACE (name);
        restoreState (p, data);
        EXPECT_EQ (saveState (p), before);
        EXPECT_TRUE (p.abSelected.load());
        EXPECT_TRUE (p.advancedOpen.load());
        EXPECT_TRUE (p.undoManager.canUndo()) << "the undo history stays too";
    }
    // A null pointer with a non-zero size is also ignored rather than read.
    p.setStateInformation (nullptr, 100);
    EXPECT_EQ (saveState (p), before);
}

TEST (SavedState, PresetPathComesBackWithTheState)
{
    PellucidaProcessor p;
    // presetPath is bound to the preset manager's current path. The unknown attribute custom is
    // kept in the tree.
    restoreState (p, containerFor ("<PARAMETERS presetPath=\"Drums/Kick\" custom=\"1\"/>"));
    EXPECT_EQ (p.presetManager->currentPresetPath.toString(), "Drums/Kick");
    auto xml = stateXml (saveState (p));
    // On save, the tree's own properties come before the attributes the processor adds.
    EXPECT_EQ (xml->getAttributeName (0), "presetPath") << "the tree's own properties come first";
    EXPECT_EQ (xml->getStringAttribute ("custom"), "1") << "unknown attributes stay";

    // A restore on another thread rebinds the preset path on the message thread.
    const auto other = containerFor ("<PARAMETERS presetPath=\"Bass\"/>");
    // The restore runs on a separate thread. The preset path reaches the preset manager through a
    // message, which lands only when the queue is pumped below.
    std::thread host ([&] { restoreState (p, other); });
    host.join();
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
    EXPECT_EQ (p.presetManager->currentPresetPath.toString(), "Bass");
}

namespace
{
/** The preset "Read" holding the children `children`, loaded into `p`; whether it loaded. */
bool loadPresetOf (PellucidaProcessor& p, const std::string& children)
{
    // The file goes into the real preset folder and is loaded by name without its extension. It is
    // deleted whether or not the load worked, and a failed write reports false without loading.
    const auto file = presetRootFolder.getChildFile ("Read.preset");
    const auto text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PARAMETERS>" + children + "</PARAMETERS>";
    if (! file.replaceWithData (text.data(), text.size()))
        return false;
    const bool loaded = p.presetManager->loadPresetFile ("Read");
    file.deleteFile();
    return loaded;
}
} // namespace

// A parameter whose element a text gives twice takes the value of the first, in a state and in a
// preset alike, and a state's Snap request follows the auto-gain mode the parameter took.
TEST (SavedState, AParameterGivenTwiceIsReadAsItsFirstByEveryReader)
{
    // The first PARAM for an id wins in both readers, and elements with another tag are ignored. A
    // missing mix falls back to 1. The agSnap of -3 is restored only when the first autogain_mode
    // is Snap (2); with Track (0) nothing is asked.
    struct Case
    {
        const char* children;
        float mix;
        float autoGainMode;
        bool snapRestored; // the stored Snap value (-3 dB) asked for
    };
    const Case cases[] = {
        { "<PARAM id=\"mix\" value=\"0.1\"/><PARAM id=\"mix\" value=\"0.9\"/>", 0.1f, 2.0f, true },
        { "<PARAM id=\"mix\" value=\"0.1\"/><OTHER id=\"mix\" value=\"0.9\"/>", 0.1f, 2.0f, true },
        { "<PARAM id=\"autogain_mode\" value=\"2\"/><PARAM id=\"autogain_mode\" value=\"0\"/>", 1.0f, 2.0f, true },
        { "<PARAM id=\"autogain_mode\" value=\"0\"/><PARAM id=\"autogain_mode\" value=\"2\"/>", 1.0f, 0.0f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.children);
        PellucidaProcessor state;
        // captureRequested must stay false in every case. A valid stored value never asks for a
        // capture, and Track asks for none.
        state.engine.captureRequested = false;
        restoreState (state, containerOfText (std::string ("<PARAMETERS agSnap=\"-3\"><PARAM id=\"autogain\" value=\"1\"/>") + c.children
                                              + "</PARAMETERS>"));
        EXPECT_FLOAT_EQ (plain (state, "mix"), c.mix);
        EXPECT_FLOAT_EQ (plain (state, "autogain_mode"), c.autoGainMode);
        EXPECT_EQ (state.engine.autoGainMode.load(), static_cast<int> (c.autoGainMode));
        EXPECT_EQ (state.engine.snapRestoreRequested.load(), c.snapRestored);
        EXPECT_FALSE (state.engine.captureRequested.load());

        // A preset keeps the live auto-gain mode, and takes the same Mix.
        PellucidaProcessor preset;
        ASSERT_TRUE (loadPresetOf (preset, c.children));
        EXPECT_FLOAT_EQ (plain (preset, "mix"), c.mix);
    }
}

// Whether a stored value is a number, and which, does not depend on the host's locale: only ASCII
// white space around the ASCII number the plug-in writes is taken. An ideographic space (U+3000)
// or an em space (U+2003), white space to the C library under a UTF-8 locale, makes no number
// under every locale: a state gives the default, a preset keeps the value the control has.
TEST (SavedState, StoredNumbersReadTheSameUnderEveryLocale)
{
    // A plain ASCII number, even with ASCII spaces around it, reads the same under both locales.
    // Non-ASCII white space or digits give no number.
    struct Case
    {
        const char* stored;
        std::optional<float> number;
    };
    const Case cases[] = {
        { "33", 33.0f },
        { " 33 ", 33.0f },
        { "33\xE3\x80\x80", std::nullopt },
        { "\xE2\x80\x83" "33", std::nullopt },
        { "3\xD9\xA3", std::nullopt }, // an Arabic-Indic digit three
    };
    for (const char* locale : { "C", "C.UTF-8" })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (locale) + " " + juce::String::fromUTF8 (c.stored));
            // The locale holds only for this case's scope. The test stops if the system lacks the
            // locale, since a skipped locale would hide the difference being tested.
            ScopedLocale scoped (locale);
            ASSERT_TRUE (scoped.available());
            const auto children = std::string ("<PARAM id=\"reduction\" value=\"") + c.stored + "\"/>";

            PellucidaProcessor p;
            setPlain (p, "reduction", 42.0f);
            restoreState (p, containerOfText ("<PARAMETERS>" + children + "</PARAMETERS>"));
            // With no number in the state, reduction falls back to its default of 60 rather than
            // keeping the 42 set just before.
            EXPECT_FLOAT_EQ (plain (p, "reduction"), c.number.value_or (60.0f)) << "a state";

            setPlain (p, "reduction", 42.0f);
            ASSERT_TRUE (loadPresetOf (p, children));
            // A preset with no number keeps the value the control already has, 42, instead of
            // falling back to the default.
            EXPECT_FLOAT_EQ (plain (p, "reduction"), c.number.value_or (42.0f)) << "a preset";
        }
}
