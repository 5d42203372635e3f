#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>

namespace EditorShot
{
/** Why the picture cannot be written to `path`, found before anything is drawn; empty when it
    can. Through its symbolic links, `path` must name a regular file or nothing yet in a folder
    that exists: a folder, a device, a socket or a pipe is never replaced, nor a file without
    write permission for its owner (one its owner made read-only; refused by its mode also when
    the tool runs as root) or one this process may not write. */
std::string outputProblem (const std::string& path);

/** Encodes `image` as PNG in memory and replaces the contents of the file `path` names with it
    (see Pellucida::platform::replaceFileContents: through a symbolic link to its target, and
    only once the whole picture is on the disk). False, with `error` saying why, when the picture
    cannot be encoded or written; the file is then as it was. */
bool writePng (const juce::Image& image, const std::string& path, std::string& error);
} // namespace EditorShot
