/*
 * Loads the embedded Inter faces from the asset table on first request and caches one pointer per
 * weight in a process-wide cache that is never freed. makeFont wraps the chosen face in a font of
 * the given height, or falls back to the default font when the face can't load.
 */
#include "ui/look/InterFonts.h"

#include "ui/assets/EmbeddedAssets.h"

namespace Pellucida
{
namespace
{
struct InterCache
{
    juce::Typeface::Ptr regular, medium, bold;
};

InterCache& interCache()
{
    // Created under the language's thread-safe static initialisation, never destroyed: the
    // typefaces may be referenced by fonts that outlive any editor.
    static InterCache* cache = new InterCache();
    return *cache;
}

// An empty asset gives a null pointer instead of an attempt to build a typeface from no data.
juce::Typeface::Ptr load (int number)
{
    const auto asset = EmbeddedAssets::get (number);
    if (asset.isEmpty())
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor (asset.data, asset.size);
}
} // namespace

juce::Typeface::Ptr getInterTypeface (int weight)
{
    auto& cache = interCache();
    // Weights 1 and 2 pick Medium and Bold. Any other value, negative ones included, picks
    // Regular. A face that fails to load stays null and is tried again on the next call.
    switch (weight)
    {
        case 1:
            if (cache.medium == nullptr)
                cache.medium = load (EmbeddedAssets::interMedium);
            return cache.medium;
        case 2:
            if (cache.bold == nullptr)
                cache.bold = load (EmbeddedAssets::interBold);
            return cache.bold;
        default:
            if (cache.regular == nullptr)
                cache.regular = load (EmbeddedAssets::interRegular);
            return cache.regular;
    }
}

juce::Font makeFont (int weight, float height)
{
    auto typeface = getInterTypeface (weight);
    // A null face falls back to the default font, and the height is still applied.
    juce::Font font = typeface != nullptr ? juce::Font (typeface) : juce::Font();
    font.setHeight (height);
    return font;
}
} // namespace Pellucida
