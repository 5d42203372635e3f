/*
 * Writes the four families' model pairs to disk, either as resource files through
 * Pellucida::writeResourceFile or as plain .onnx files. forEachModelFile fixes the file names and
 * order for both kinds. Each writer first makes the folder, then writes each family's hypernetwork
 * and then its effect network in resourceFamilies order. It stops at the first failure, so the
 * files written before it stay on disk.
 */
#include "tools/modelgen/ModelGenerator.h"

#include "core/model/ResourceFile.h"

#include <filesystem>
#include <fstream>

namespace Pellucida::modelgen
{
namespace
{
bool makeFolder (const std::string& folder, std::string& error)
{
    std::error_code ec;
    // The error_code overload does not throw. The later is_directory check also fails a path that
    // exists but is not a folder.
    std::filesystem::create_directories (folder, ec);
    if (ec || ! std::filesystem::is_directory (folder))
    {
        error = "cannot create folder " + folder + (ec ? ": " + ec.message() : std::string());
        return false;
    }
    return true;
}

std::string withoutExtension (const std::string& fileName)
{
    // With no dot, rfind gives npos and the whole name is kept; "table.rsc" becomes "table".
    return fileName.substr (0, fileName.rfind ('.'));
}

// Calls write (file name, model bytes) for each family's hypernetwork and effect network, in
// family order; stops at the first failure.
template <typename WriteFile>
bool forEachModelFile (const std::array<GeneratedPair, 4>& pairs, WriteFile&& write)
{
    for (size_t i = 0; i < resourceFamilies.size(); ++i)
    {
        const auto& family = resourceFamilies[i];
        // The || stops after a failed hypernetwork file, so that family's effect file is not
        // attempted.
        if (! write (std::string (family.hyperFile), pairs[i].hyperModel) || ! write (std::string (family.effectFile), pairs[i].effectModel))
            return false;
    }
    return true;
}
} // namespace

bool writeResourceSet (const std::string& folder, const std::array<GeneratedPair, 4>& pairs, std::string& error)
{
    if (! makeFolder (folder, error))
        return false;

    return forEachModelFile (pairs, [&] (const std::string& file, const std::vector<uint8_t>& bytes)
    {
        const auto path = folder + "/" + file;
        if (Pellucida::writeResourceFile (path, bytes))
            return true;
        error = "cannot write " + path;
        return false;
    });
}

bool writeResourceSet (const std::string& folder, const GeneratedPair& pair, std::string& error)
{
    // Copies the one pair into all four families.
    return writeResourceSet (folder, { pair, pair, pair, pair }, error);
}

bool writeOnnxFiles (const std::string& folder, const std::array<GeneratedPair, 4>& pairs, std::string& error)
{
    if (! makeFolder (folder, error))
        return false;

    return forEachModelFile (pairs, [&] (const std::string& file, const std::vector<uint8_t>& bytes)
    {
        const auto path = folder + "/" + withoutExtension (file) + ".onnx";
        // trunc replaces an older file. Testing the stream after close() catches a failed open,
        // write or flush.
        std::ofstream out (path, std::ios::binary | std::ios::trunc);
        out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
        out.close();
        if (out)
            return true;
        error = "cannot write " + path;
        return false;
    });
}
} // namespace Pellucida::modelgen
