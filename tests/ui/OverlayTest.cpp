#include "UiTestSupport.h"

#include "ui/panels/BypassDimOverlay.h"
#include "ui/panels/LoadingOverlay.h"

#include <gtest/gtest.h>

using namespace Pellucida;
using namespace UiTest;

TEST (LoadingOverlay, FadesInAndOut)
{
    LoadingOverlay o;
    o.setSize (880, 394);
    EXPECT_FALSE (o.isVisible());
    o.setShown (true);
    EXPECT_TRUE (o.isVisible());
    EXPECT_FLOAT_EQ (o.getFade(), 0.0f);
    for (int i = 0; i < 13; ++i)
        o.tick();
    EXPECT_FLOAT_EQ (o.getFade(), 1.0f);
    EXPECT_TRUE (hasDetail (render (o), { 400, 150, 80, 100 }));

    o.setShown (false);
    int ticks = 0;
    while (o.isVisible() && ticks < 100)
    {
        o.tick();
        ++ticks;
    }
    EXPECT_EQ (ticks, 13);
    EXPECT_FLOAT_EQ (o.getFade(), 0.0f);

    o.setShown (true);
    o.setSpinnerAngleForTest (355.0f);
    o.tick();
    EXPECT_FLOAT_EQ (o.getSpinnerAngle(), 5.0f);
}

TEST (BypassDimOverlay, TextSizeAndDrawing)
{
    EXPECT_FLOAT_EQ (BypassDimOverlay::textHeightFor (880.0f, 465.0f), 48.4f);
    EXPECT_NEAR (BypassDimOverlay::shadowOffsetFor (48.4f), 2.178f, 1e-5f);
    EXPECT_FLOAT_EQ (BypassDimOverlay::textHeightFor (300.0f, 100.0f), 14.0f);
    EXPECT_FLOAT_EQ (BypassDimOverlay::shadowOffsetFor (14.0f), 1.0f);

    BypassDimOverlay o;
    o.setSize (880, 364);
    const auto drawn = render (o);
    EXPECT_EQ (drawn.getPixelAt (5, 5).getAlpha(), 153);
    EXPECT_TRUE (hasDetail (drawn, { 300, 140, 280, 80 })); // "Bypassed" in the middle
}
