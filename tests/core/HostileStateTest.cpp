// What a damaged project, an edited file or a faulty host may hand the processor, and what it must
// not take as it is: parameter values that are no numbers (in the state, in the inactive A/B slot,
// from the host), nesting deep enough to overflow the stack, text far larger than any state, a
// document type naming another file or declaring an entity, bytes that are not UTF-8 and what else
// XML forbids. The process lives, the audio stays finite, a refused state changes nothing, a later
// save writes numbers only, and a restore costs in proportion to the state's size.
#include "CostMeasure.h"
#include "EngineTestSupport.h"
#include "StateTestSupport.h"

#include "core/processor/PluginStatics.h"

#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>

using namespace Pellucida;
using enginetest::TestProcessor;

namespace
{
const char* const parameterIds[] = { "mode",       "reduction",  "outputgain", "enable_dual_mono", "bypass",       "host_bypass",
                                     "autogain",   "input_trim", "output_trim", "mix",            "autogain_mode" };

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

float plainDefault (PellucidaProcessor& p, const char* id)
{
    auto* parameter = p.valueTreeState.getParameter (id);
    return parameter->convertFrom0to1 (parameter->getDefaultValue());
}

/** Records every parameter change a host would be told of that is not a finite number. */
struct NotificationRecorder : juce::AudioProcessorListener
{
    explicit NotificationRecorder (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~NotificationRecorder() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        if (! std::isfinite (value))
            nonFinite.add (processor.getParameters()[index]->getName (64));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::AudioProcessor& processor;
    juce::StringArray nonFinite;
};

/** A processor with a model whose gain follows the reduction, prepared at 48 kHz, with values
    that differ from the defaults (so that a value kept is told from a default taken). */
struct Subject
{
    explicit Subject (const std::string& models) : t (models, 2)
    {
        for (const auto& [id, value] : { std::pair<const char*, float> { "reduction", 42.0f }, { "mix", 0.7f },
                                         { "output_trim", -3.0f }, { "input_trim", 2.0f }, { "outputgain", 1.5f } })
            test::setPlain (t.processor, id, value);
        t.prepare (48000, 512, false);
    }

    /** Non-finite samples in half a second of noise through the processor, ticks in between; the
        model processes the end of it. */
    int nonFiniteOutput()
    {
        const auto input = std::vector<std::vector<float>> { enginetest::noise (24000, 5), enginetest::noise (24000, 6) };
        const auto run = enginetest::stream (
            input, [this] (juce::AudioBuffer<float>& b) { return t.process (b); }, [] (int) { return 512; },
            [this] (int) { t.tick(); });
        EXPECT_TRUE (run.processed.back());
        int count = 0;
        for (const auto& channel : run.output)
            for (float v : channel)
                count += std::isfinite (v) ? 0 : 1;
        return count;
    }

    TestProcessor t;
    PellucidaProcessor& p = t.processor;
};

/** Every parameter holds a finite value, and the saved state holds only numbers where it holds
    a parameter's value (the parameters and the inactive slot). */
void expectFiniteEverywhere (PellucidaProcessor& p)
{
    for (const auto& [id, value] : test::parameterValues (p))
        EXPECT_TRUE (std::isfinite (value)) << id;
    const auto xml = test::stateXml (test::saveState (p));
    ASSERT_NE (xml, nullptr);
    for (auto* child : xml->getChildIterator())
    {
        if (child->hasAttribute ("value"))
        {
            EXPECT_TRUE (std::isfinite (child->getDoubleAttribute ("value"))) << child->toString().toStdString();
        }
        if (child->hasTagName ("AB_INACTIVE"))
        {
            for (int i = 0; i < child->getNumAttributes(); ++i)
                EXPECT_TRUE (std::isfinite (child->getAttributeValue (i).getDoubleValue())) << child->toString().toStdString();
        }
    }
}

/** The state text of `p` as it saves it, changed by `change`. */
template <typename Change>
std::string changedStateText (PellucidaProcessor& p, Change&& change)
{
    auto xml = test::stateXml (test::saveState (p));
    change (*xml);
    return xml->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
}

void setParameterValue (juce::XmlElement& state, const char* id, const juce::String& value)
{
    if (auto* param = state.getChildByAttribute ("id", id))
        param->setAttribute ("value", value);
}
} // namespace

class HostileState : public ::testing::Test
{
protected:
    void SetUp() override { enginetest::loadRuntime(); }
    const enginetest::ModelFolder models { enginetest::gainPair() };
};

// A stored value that is no number counts as absent: the parameter takes its default, the host is
// told of numbers only, the audio stays finite, and the next save writes the default. The same
// for a value of the inactive A/B slot, which a switch then brings in.
TEST_F (HostileState, StoredValuesThatAreNoNumbersTakeTheDefault)
{
    struct Case
    {
        juce::String id;
        const char* text;
        bool inSlot;
    };
    std::vector<Case> cases;
    for (const char* id : parameterIds)
        cases.push_back ({ id, "nan", false });
    for (const char* id : { "reduction", "mix", "output_trim" })
    {
        for (const char* text : { "inf", "-inf" })
            cases.push_back ({ id, text, false });
        for (const char* text : { "nan", "inf", "-inf" })
            cases.push_back ({ id, text, true });
    }
    // Text that a lenient reading takes for 0 (Mix 0 %, Reduction 0).
    for (const char* text : { "abc", "0x10", "" })
        cases.push_back ({ "reduction", text, false });
    for (const char* text : { "abc", "0x10" })
        cases.push_back ({ "mix", text, true });

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.inSlot ? "slot " : "") + c.id + "=" + c.text);
        Subject s (models.path());
        const auto text = changedStateText (s.p, [&] (juce::XmlElement& xml) {
            if (c.inSlot)
                xml.getChildByName ("AB_INACTIVE")->setAttribute (c.id, c.text);
            else
                setParameterValue (xml, c.id.toRawUTF8(), c.text);
        });
        NotificationRecorder recorder (s.p);
        test::restoreState (s.p, test::containerOfText (text));
        if (c.inSlot)
        {
            EXPECT_FLOAT_EQ (static_cast<float> (s.p.getAbInactiveState()[juce::Identifier (c.id)]), plainDefault (s.p, c.id.toRawUTF8()));
            s.p.switchAb();
        }
        EXPECT_FLOAT_EQ (test::plain (s.p, c.id.toRawUTF8()), plainDefault (s.p, c.id.toRawUTF8()));
        EXPECT_TRUE (recorder.nonFinite.isEmpty()) << recorder.nonFinite.joinIntoString (", ");
        EXPECT_EQ (s.nonFiniteOutput(), 0);
        expectFiniteEverywhere (s.p);
    }
}

// A value that is no number, set as a host sets it (its automation, a normalised value it sends):
// the parameter keeps the value it has.
TEST_F (HostileState, HostValuesThatAreNoNumbersAreRefused)
{
    for (const char* id : parameterIds)
    {
        SCOPED_TRACE (id);
        Subject s (models.path());
        auto* parameter = s.p.valueTreeState.getParameter (id);
        const float before = parameter->getValue();
        for (const float value : { notANumber, infinity, -infinity })
        {
            parameter->setValueNotifyingHost (value);
            EXPECT_EQ (parameter->getValue(), before) << value;
            static_cast<juce::AudioProcessorParameter*> (parameter)->setValue (value);
            EXPECT_EQ (parameter->getValue(), before) << value;
            EXPECT_EQ (s.nonFiniteOutput(), 0) << value;
        }
        expectFiniteEverywhere (s.p);
    }
}

// A state that goes far beyond anything the plug-in writes, or is not XML (a document type, bytes
// that are not UTF-8, an attribute given twice), is refused whole, and quickly: the plug-in keeps
// everything it had. Each of these states made from the plug-in's own would also set the reduction
// to 5 if it were taken. One just within the size limit is taken.
TEST_F (HostileState, StatesBeyondTheBoundsOrNotXmlAreRefusedWhole)
{
    const auto dtd = juce::File (test::TestHome::temporary()).getChildFile ("state.dtd");
    ASSERT_TRUE (dtd.replaceWithText ("<!ENTITY reduction \"5\">"));
    constexpr size_t limit = 4 * 1024 * 1024;

    struct Case
    {
        const char* name;
        std::function<std::string (const std::string& own)> make; // from the state's own text, reduction 5
        bool refused;
    };
    auto nested = [] (int depth) {
        return [depth] (const std::string& own) {
            std::string levels;
            for (int i = 0; i < depth; ++i)
                levels += "<a>";
            for (int i = 0; i < depth; ++i)
                levels += "</a>";
            auto text = own;
            return text.replace (text.find ("<AB_INACTIVE"), 0, levels);
        };
    };
    auto paddedTo = [] (size_t size) {
        return [size] (const std::string& own) {
            auto text = own;
            const auto at = text.find ("<PARAMETERS") + 11;
            const std::string attribute = " padding=\"\"";
            return text.insert (at, " padding=\"" + std::string (size - own.size() - attribute.size(), 'x') + "\"");
        };
    };
    // Text of the state's own with `inserted` put in before the inactive slot or at the end of the
    // root's start tag.
    auto beforeSlot = [] (std::string inserted) {
        return [inserted] (const std::string& own) {
            auto text = own;
            return text.insert (text.find ("<AB_INACTIVE"), inserted);
        };
    };
    auto onTheRoot = [] (std::string attribute) {
        return [attribute] (const std::string& own) {
            auto text = own;
            return text.insert (text.find ("<PARAMETERS") + 11, " " + attribute);
        };
    };
    // Overlong forms of '<', '>', '&', '?' and '-', which a reader that decodes them takes for markup.
    const std::string lt = "\xC0\xBC", gt = "\xC0\xBE", amp = "\xC0\xA6", question = "\xC0\xBF", dash = "\xC0\xAD";
    std::string overlongNesting;
    for (int i = 0; i < 50000; ++i)
        overlongNesting += lt + "a" + gt;

    const Case cases[] = {
        { "nested 33 deep", nested (32), true }, // 32 levels inside the root
        { "nested 10 000 deep", nested (10000), true },
        { "one byte over 4 MB", paddedTo (limit + 1), true },
        { "4 MB", paddedTo (limit), false },
        { "a document type naming a file",
          [&] (const std::string& own) {
              auto text = own;
              return text.insert (text.find ("?>") + 2, "<!DOCTYPE PARAMETERS SYSTEM \"" + dtd.getFullPathName().toStdString() + "\">");
          },
          true },
        { "1025 different names",
          [] (const std::string& own) {
              std::string children;
              for (int i = 0; i < 1025; i += 205)
              {
                  children += "<x" + std::to_string (i);
                  for (int k = i; k < i + 205; ++k)
                      children += " n" + std::to_string (k) + "=\"\"";
                  children += "/>";
              }
              auto text = own;
              return text.replace (text.find ("<AB_INACTIVE"), 0, children);
          },
          true },
        { "a self-referring entity behind an overlong '?>' (the 94-byte state)",
          [&] (const std::string&) {
              return "<?x " + question + gt + "<!DOCTYPE PARAMETERS [<!ENTITY a \"&xa;\">]><?y ?><PARAMETERS>" + amp + "a;</PARAMETERS>";
          },
          true },
        { "50 000 elements of overlong '<' and '>' (250 KB)", beforeSlot (overlongNesting), true },
        { "a comment ended by an overlong '-->'", beforeSlot ("<!--" + dash + dash + gt + "<PARAM id=\"mix\" value=\"0.03\"/>-->"), true },
        { "an internal entity that expands into a parameter",
          [&] (const std::string& own) {
              auto text = beforeSlot ("&p;") (own);
              return text.insert (text.find ("?>") + 2, "<!DOCTYPE PARAMETERS [<!ENTITY p \"<PARAM id='mix' value='0.03'/>\">]>");
          },
          true },
        { "an attribute given twice in the inactive slot",
          [] (const std::string& own) {
              auto text = own;
              return text.insert (text.find ("<AB_INACTIVE") + 12, " mix=\"0.2\"");
          },
          true },
        { "a reference to character 1", onTheRoot ("note=\"&#1;\""), true },
        { "an overlong '<' in an attribute", onTheRoot ("note=\"" + lt + "\""), true },
        { "an encoded surrogate", onTheRoot ("note=\"\xED\xA0\x80\""), true },
        { "a code point beyond U+10FFFF", onTheRoot ("note=\"\xF4\x90\x80\x80\""), true },
        { "a continuation byte alone", onTheRoot ("note=\"\x80\""), true },
        { "a sequence cut short", onTheRoot ("note=\"\xE2\x82\""), true },
        { "a five-byte form", onTheRoot ("note=\"\xF8\x88\x80\x80\x80\""), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Subject s (models.path());
        const auto before = test::saveState (s.p);
        const auto own = changedStateText (s.p, [] (juce::XmlElement& xml) { setParameterValue (xml, "reduction", "5"); });
        const auto data = test::containerOfText (c.make (own));

        const auto start = std::chrono::steady_clock::now();
        test::restoreState (s.p, data);
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (5));

        if (c.refused)
        {
            EXPECT_EQ (test::saveState (s.p), before);
        }
        else
        {
            EXPECT_FLOAT_EQ (test::plain (s.p, "reduction"), 5.0f);
        }
        EXPECT_EQ (s.nonFiniteOutput(), 0);
        expectFiniteEverywhere (s.p);
    }
}

// A parameter tree that holds a value that is no number, as replacing the parameter state with a
// loaded file's tree puts it there: the parameter refuses it and keeps its value, and a save
// writes that value, not the text the tree holds.
TEST_F (HostileState, ASaveWritesTheParametersOwnValues)
{
    Subject s (models.path());
    auto tree = s.p.valueTreeState.copyState();
    tree.getChildWithProperty ("id", "mix").setProperty ("value", "nan", nullptr);
    s.p.valueTreeState.replaceState (tree);
    EXPECT_FLOAT_EQ (test::plain (s.p, "mix"), 0.7f);
    EXPECT_EQ (s.nonFiniteOutput(), 0);
    expectFiniteEverywhere (s.p);
    EXPECT_NEAR (test::stateXml (test::saveState (s.p))->getChildByAttribute ("id", "mix")->getDoubleAttribute ("value"), 0.7, 1e-6);
}

// A state the plug-in takes is saved again as one it takes: content it does not know, which a
// restore keeps, may grow past the bounds when it is written back (a quote in an attribute
// becomes "&quot;"; the plug-in adds its own attributes to the root), and then the unknown content
// is left out rather than the save made unreadable with the instance's settings in it. Content
// that stays within the bounds is kept.
TEST_F (HostileState, ASaveIsAlwaysAStateTheNextRestoreTakes)
{
    Subject s (models.path());
    const std::string manyQuotes = " notes='" + std::string (700000, '"') + "'";
    std::string manyAttributes;
    for (int i = 0; i < 255; ++i)
        manyAttributes += " x" + std::to_string (i) + "=\"" + std::to_string (i) + "\"";
    const struct
    {
        const char* name;
        std::string rootAttributes; // added to the root as a later version or another program wrote them
        const char* child;
        bool keptWhole;
    } cases[] = {
        { "an attribute of 700 000 quotes (4.2 MB once escaped)", manyQuotes, "", false },
        { "255 unknown attributes on the root: 257 with the two the plug-in always adds", manyAttributes, "", false },
        { "a small unknown attribute and child", " notes='kept \" &amp; &lt;as&gt; it\tis &#233;&#128512;&#127;'", "<FUTURE a=\"1\"><B c=\"&#10;\"/></FUTURE>", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The plug-in's own root attributes are left for the save to add.
        auto xml = test::stateXml (test::saveState (s.p));
        ASSERT_NE (xml, nullptr);
        for (const char* own : { "uiScale", "advancedOpen", "abSelected" })
            xml->removeAttribute (own);
        auto text = xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString();
        text.insert (text.find ("<PARAMETERS") + 11, c.rootAttributes);
        text.insert (text.find ("<AB_INACTIVE"), c.child);
        ASSERT_LE (text.size(), size_t (4 * 1024 * 1024));

        PellucidaProcessor restored;
        test::restoreState (restored, test::containerOfText (text));
        ASSERT_FLOAT_EQ (test::plain (restored, "reduction"), 42.0f) << "the state was not taken";

        const auto saved = test::saveState (restored);
        PellucidaProcessor reopened;
        test::setPlain (reopened, "mix", 0.2f);
        test::restoreState (reopened, saved);
        EXPECT_FLOAT_EQ (test::plain (reopened, "reduction"), 42.0f) << "the saved state was refused";
        EXPECT_FLOAT_EQ (test::plain (reopened, "mix"), 0.7f);
        EXPECT_FLOAT_EQ (test::plain (reopened, "output_trim"), -3.0f);
        const auto again = test::stateXml (test::saveState (reopened));
        ASSERT_NE (again, nullptr);
        EXPECT_EQ (again->hasAttribute ("notes"), c.keptWhole);
        EXPECT_EQ (again->getChildByName ("FUTURE") != nullptr, c.keptWhole);
        EXPECT_NE (again->getChildByName ("AB_INACTIVE"), nullptr);
        if (c.keptWhole)
        {
            // Written as the framework writes XML on one line, unknown content too.
            juce::MemoryBlock framework;
            juce::AudioProcessor::copyXmlToBinary (*test::stateXml (saved), framework);
            EXPECT_EQ (saved, framework);
        }
    }
}

// A state the plug-in takes is saved as a state it takes again, whatever it carried, and the
// instance reopened from that save has the settings of the one that saved it. Each state below
// was taken (Reduction 33, the inactive slot's Reduction 20) and saved as one the next restore
// refused, every setting lost: content of the parameters' own elements that a save writes back
// larger (DEL as "&#127;", U+3000 as "&#12288;") or with the names the save adds (past the 1024
// a restore takes), and a parameter's element given again and again, up to just below the 4 MB.
TEST (HostileStateReopen, AStateTakenIsSavedAsOneTheNextReopenTakes)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PARAMETERS>";
    const std::string own = "<PARAM id=\"reduction\" value=\"33\"/><AB_INACTIVE reduction=\"20\"/>";
    const std::string end = "</PARAMETERS>";
    std::string ideographicSpaces;
    for (int i = 0; i < 600000; ++i)
        ideographicSpaces += "\xE3\x80\x80"; // U+3000, which iswspace takes for white space under a UTF-8 locale
    struct Case
    {
        const char* what;
        std::string text;
        bool utf8Locale;
    };
    const Case cases[] = {
        { "a parameter's element with an attribute of 700 000 DEL characters (4.2 MB as written back)",
          head + "<PARAM id=\"output_trim\" value=\"-3\" note=\"" + std::string (700000, '\x7f') + "\"/>" + own + end, false },
        { "exactly 1024 different names, most of them on the parameters' own elements", [&] {
              // With PARAMETERS, PARAM, id, value, AB_INACTIVE and reduction: 1024.
              std::string text = head;
              int name = 0;
              for (const char* id : { "mix", "output_trim", "input_trim", "outputgain", "mode" })
              {
                  text += std::string ("<PARAM id=\"") + id + "\" value=\"0\"";
                  for (int i = 0; i < 254 && name < 1018; ++i)
                      text += " x" + std::to_string (name++) + "=\"\"";
                  text += "/>";
              }
              return text + own + end;
          }(),
          false },
        { "a parameter's element given again, up to 64 bytes below 4 MB", [&] {
              std::string text = head;
              const std::string again = "<PARAM id=\"mix\" value=\"0.5\"/>";
              const size_t size = 4 * 1024 * 1024 - 64;
              while (text.size() + again.size() + own.size() + end.size() <= size)
                  text += again;
              text += own + end;
              return text.insert (text.size() - end.size(), std::string (size - text.size(), ' '));
          }(),
          false },
        { "under a UTF-8 locale, a value of \"0.5\" and 600 000 U+3000",
          head + "<PARAM id=\"mix\" value=\"0.5" + ideographicSpaces + "\"/>" + own + end, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_LE (c.text.size(), size_t (4 * 1024 * 1024));
        test::ScopedLocale locale (c.utf8Locale ? "C.UTF-8" : "C");
        ASSERT_TRUE (locale.available());

        PellucidaProcessor restored;
        test::restoreState (restored, test::containerOfText (c.text));
        ASSERT_TRUE (restored.lastStateTaken());
        ASSERT_FLOAT_EQ (test::plain (restored, "reduction"), 33.0f);

        const auto saved = test::saveState (restored);
        PellucidaProcessor reopened;
        test::setPlain (reopened, "reduction", 10.0f);
        test::setPlain (reopened, "output_trim", 5.0f);
        test::restoreState (reopened, saved);
        EXPECT_TRUE (reopened.lastStateTaken()) << "a save of " << saved.getSize() << " bytes refused";
        EXPECT_EQ (test::parameterValues (reopened), test::parameterValues (restored));
        EXPECT_FLOAT_EQ (static_cast<float> (reopened.getAbInactiveState()["reduction"]), 20.0f);
        EXPECT_EQ (test::saveState (reopened), saved) << "saved again as it was";
    }
}

// A stored number means one thing everywhere: the number the check reads is the number applied.
// "0e400" is 0 (a zero with a large exponent), never an infinity that a second reading by the
// framework would make of it (Gain and Output Trim at their maximum, Input Trim at its minimum),
// in a state, in a preset and in the inactive A/B slot. A number too small for a double
// ("1e-400") is none, in each of them: a state and a slot then give the default, a preset keeps
// the value the control has.
TEST_F (HostileState, AStoredNumberMeansOneThingInAStateAPresetAndASlot)
{
    const char* const ids[] = { "reduction", "outputgain", "input_trim", "output_trim", "mix" };
    struct Case
    {
        const char* stored;
        bool isNumber; // the number 0 (signed or not), or none
    };
    const Case cases[] = { { "0e400", true }, { "-0e400", true }, { "0e-400", true }, { "1e-400", false } };
    for (const auto& c : cases)
        for (const char* where : { "state", "preset", "slot" })
        {
            SCOPED_TRACE (juce::String (where) + " " + c.stored);
            Subject s (models.path());
            test::setPlain (s.p, "input_trim", -2.0f);
            const auto before = test::parameterValues (s.p);
            const std::string place = where;
            if (place == "preset")
            {
                std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PARAMETERS>";
                for (const char* id : ids)
                    text += std::string ("<PARAM id=\"") + id + "\" value=\"" + c.stored + "\"/>";
                text += "</PARAMETERS>";
                const auto file = presetRootFolder.getChildFile ("Zero.preset");
                ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
                ASSERT_TRUE (s.p.presetManager->loadPresetFile ("Zero"));
                file.deleteFile();
            }
            else
            {
                const auto text = changedStateText (s.p, [&] (juce::XmlElement& xml) {
                    for (const char* id : ids)
                    {
                        if (place == "slot")
                            xml.getChildByName ("AB_INACTIVE")->setAttribute (id, c.stored);
                        else
                            setParameterValue (xml, id, c.stored);
                    }
                });
                test::restoreState (s.p, test::containerOfText (text));
                if (place == "slot")
                    s.p.switchAb();
            }
            for (const char* id : ids)
            {
                const float expected = c.isNumber ? 0.0f : place == "preset" ? before.at (id) : plainDefault (s.p, id);
                EXPECT_FLOAT_EQ (test::plain (s.p, id), expected) << id;
            }
            EXPECT_EQ (s.nonFiniteOutput(), 0);
        }
}

namespace
{
std::string repeated (const std::string& piece, size_t times)
{
    std::string text;
    text.reserve (piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

/** A state text of `bytes` bytes (within a few) made of `head`, `piece` as often as it fits, and
    `tail`. */
std::string stateOfSize (const std::string& head, const std::string& piece, const std::string& tail, size_t bytes)
{
    return head + repeated (piece, (bytes - head.size() - tail.size()) / piece.size()) + tail;
}

constexpr size_t smallState = 256 * 1024;
constexpr size_t largeState = 4 * 1024 * 1024 - 4096;
} // namespace

// A restore costs in proportion to the state's size whatever the text holds. Each kind of state
// (one the plug-in takes: its reduction is 5, with much unknown content) is restored at 256 KB and
// at 4 MB, the limit, beside a plain state of the same sizes whose unknown content is one long
// attribute: a byte of each kind costs about as much at 4 MB as at 256 KB (16 times as much for a
// cost that grows with the square of the size), less what a byte of the plain state gained.
TEST (HostileStateCost, RestoreTimeFollowsTheSize)
{
    test::keepFreedMemory();
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PARAMETERS";
    const std::string tail = "<PARAM id=\"reduction\" value=\"5\"/></PARAMETERS>";
    std::string manyAttributes = "<u";
    for (int i = 0; i < 256; ++i)
        manyAttributes += " a" + std::to_string (i) + "=\"1\"";
    manyAttributes += "/>";

    struct Kind
    {
        const char* what;
        std::function<std::string (size_t bytes)> make;
    };
    const Kind kinds[] = {
        { "plain: one long attribute", [&] (size_t bytes) { return stateOfSize (head + " x=\"", "x", "\">" + tail, bytes); } },
        { "entity references in one attribute value", [&] (size_t bytes) { return stateOfSize (head + " x=\"", "&lt;", "\">" + tail, bytes); } },
        { "character references in text", [&] (size_t bytes) { return stateOfSize (head + ">", "&#60;", tail, bytes); } },
        { "elements of 256 attributes each", [&] (size_t bytes) { return stateOfSize (head + ">", manyAttributes, tail, bytes); } },
        { "empty elements", [&] (size_t bytes) { return stateOfSize (head + ">", "<u/>", tail, bytes); } },
    };
    std::vector<juce::MemoryBlock> states;
    std::vector<std::function<double()>> restores;
    for (const auto& kind : kinds)
        for (const size_t size : { smallState, largeState })
            states.push_back (test::containerOfText (kind.make (size)));
    for (const auto& state : states)
        restores.push_back ([&state] {
            PellucidaProcessor p;
            const double seconds = test::threadSecondsOf ([&] { test::restoreState (p, state); });
            EXPECT_FLOAT_EQ (test::plain (p, "reduction"), 5.0f) << "taken at " << state.getSize() << " bytes";
            return seconds;
        });
    const auto seconds = test::leastOfRuns (restores, 3);
    for (size_t k = 1; k < std::size (kinds); ++k)
    {
        const auto figures = test::costFollowsTheSize (seconds[2 * k], seconds[2 * k + 1], seconds[0], seconds[1], double (largeState) / double (smallState));
        std::cout << "[ restore ] " << kinds[k].what << ": " << figures.message() << "\n";
        EXPECT_TRUE (figures) << kinds[k].what;
    }
}

// A save costs in proportion to the state's size. The state restored is one the plug-in takes
// (Reduction 33) made of a parameter's element given again and again and unknown children of
// 1016 different names, so that the names a save adds take it past the 1024 a restore takes and
// part of the unknown content must be left out; it is saved at 1, 2 and 4 MB, and at 256 KB to
// compare with, beside a plain state of the same sizes (one long unknown attribute). Every save
// reopens with Reduction 33.
TEST (HostileStateCost, SaveTimeFollowsTheSize)
{
    test::keepFreedMemory();
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PARAMETERS";
    const std::string tail = "<PARAM id=\"reduction\" value=\"33\"/></PARAMETERS>";
    std::string blocks;
    for (int i = 0; i < 1016; ++i)
        blocks += "<PARAM id=\"mix\" value=\"0.5\"/><n" + std::to_string (i) + " a=\"1\"/>";
    const std::function<std::string (size_t)> kinds[] = {
        [&] (size_t bytes) { return stateOfSize (head + " note=\"", "x", "\">" + tail, bytes); },
        [&] (size_t bytes) { return stateOfSize (head + ">", blocks, tail, bytes); },
    };
    const size_t sizes[] = { smallState, 1024 * 1024, 2 * 1024 * 1024, largeState };
    std::vector<std::unique_ptr<PellucidaProcessor>> processors;
    for (const auto& kind : kinds)
        for (const size_t size : sizes)
        {
            processors.push_back (std::make_unique<PellucidaProcessor>());
            test::restoreState (*processors.back(), test::containerOfText (kind (size)));
            ASSERT_FLOAT_EQ (test::plain (*processors.back(), "reduction"), 33.0f) << "not taken at " << size << " bytes";
        }
    std::vector<std::function<double()>> saves;
    for (auto& processor : processors)
        saves.push_back ([&processor] {
            juce::MemoryBlock saved;
            const double seconds = test::threadSecondsOf ([&] { processor->getStateInformation (saved); });
            PellucidaProcessor reopened;
            test::restoreState (reopened, saved);
            EXPECT_FLOAT_EQ (test::plain (reopened, "reduction"), 33.0f) << "a save of " << saved.getSize() << " bytes refused";
            return seconds;
        });
    const auto seconds = test::leastOfRuns (saves, 3);
    constexpr size_t n = std::size (sizes);
    for (size_t i = 1; i < n; ++i)
    {
        const auto figures = test::costFollowsTheSize (seconds[n], seconds[n + i], seconds[0], seconds[i], double (sizes[i]) / double (sizes[0]));
        std::cout << "[ save    ] " << sizes[i] << " bytes against " << sizes[0] << ": " << figures.message() << "\n";
        EXPECT_TRUE (figures) << sizes[i] << " bytes";
    }
}
