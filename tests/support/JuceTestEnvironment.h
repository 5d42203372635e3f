#pragma once

// The framework's message manager for a whole test run: the test thread is the message thread.
// Include this header from exactly one source file of a test executable.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace
{
class JuceTestEnvironment : public testing::Environment
{
public:
    void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

[[maybe_unused]] const auto* juceTestEnvironment = testing::AddGlobalTestEnvironment (new JuceTestEnvironment());
} // namespace
