#pragma once

#include "platform/FileWriting.h"

#include <juce_graphics/juce_graphics.h>

#include <string>

namespace EditorShot
{
/** Why the picture cannot be written to `path` (as the system resolves it, nothing normalised),
    found before anything is drawn; empty when it can. Through its symbolic links, as the system
    follows them, `path` must name a regular file or nothing yet in a folder that exists and can
    be written: a folder, a device, a socket or a pipe (/dev/stdout into a pipe) is never
    replaced, nor the file the tool's standard output or error goes to, a file without write
    permission for its owner (one its owner made read-only; refused by its mode also when the
    tool runs as root), one this process may not write, or an immutable or append-only one (see
    Pellucida::platform::replacementProblem); nor a relative path when the working folder has been
    removed, or what Pellucida::tools::outputObstacle refuses (a name ending in "/", a folder
    that is a link to nothing, another user's file in a sticky folder, a file whose ACL or
    extended attributes the new one could not keep). */
std::string outputProblem (const std::string& path);

/** Encodes `image` as PNG in memory and replaces the contents of the file `path` names with it
    (see Pellucida::platform::replaceFileContents: through a symbolic link to its target, and
    only once the whole picture is on the disk; a replaced file keeps its permissions, ACL and
    extended attributes), through a temporary file
    ".pellucida-editor-shot-<number>.tmp" beside it, told to `guard` when one is given. False,
    with `error` saying why, when the picture cannot be encoded or written; the file is then as
    it was. */
bool writePng (const juce::Image& image, const std::string& path, std::string& error,
               Pellucida::platform::TemporaryFileGuard* guard = nullptr);
} // namespace EditorShot
