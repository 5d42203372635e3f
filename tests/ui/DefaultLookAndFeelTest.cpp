/*
 * Checks that the custom look-and-feel is JUCE's default while at least one PellucidaProcessor
 * exists and is shared by all of them. Installing and removing it happen on the message thread
 * even when a processor is made or destroyed on another thread, so that test pumps the message
 * loop before each state is expected.
 */
#include "UiTestSupport.h"

#include "core/processor/CustomLookAndFeel.h"
#include "core/processor/PellucidaProcessor.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Pellucida;

TEST (DefaultLookAndFeel, OneSharedDefaultWhileAnyProcessorLives)
{
    // Precondition: no processor from an earlier test is still alive, or the count of living
    // processors would be off.
    ASSERT_FALSE (CustomLookAndFeel::isInstalledDefault());
    auto first = std::make_unique<PellucidaProcessor>();
    EXPECT_TRUE (CustomLookAndFeel::isInstalledDefault());
    auto* installed = &juce::LookAndFeel::getDefaultLookAndFeel();

    auto second = std::make_unique<PellucidaProcessor>();
    // The remaining processor keeps the very same default object, not a new one.
    first.reset(); // the other processor (and its open editor) keeps the same default
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), installed);
    second.reset();
    EXPECT_FALSE (CustomLookAndFeel::isInstalledDefault());
}

TEST (DefaultLookAndFeel, ProcessorsMadeOffTheMessageThreadInstallItThere)
{
    std::unique_ptr<PellucidaProcessor> processor;
    std::thread host ([&processor] { processor = std::make_unique<PellucidaProcessor>(); });
    host.join();
    // The install waits for the message loop, so right after the join nothing is installed yet.
    EXPECT_FALSE (CustomLookAndFeel::isInstalledDefault()); // not from the host's thread
    UiTest::pump (50);
    EXPECT_TRUE (CustomLookAndFeel::isInstalledDefault());

    std::thread closer ([&processor] { processor.reset(); });
    closer.join();
    // Destroying the last processor off the message thread likewise leaves the removal to the
    // message loop.
    EXPECT_TRUE (CustomLookAndFeel::isInstalledDefault());
    UiTest::pump (50);
    EXPECT_FALSE (CustomLookAndFeel::isInstalledDefault());
}
