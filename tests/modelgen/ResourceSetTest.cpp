/*
 * Tests writing generated model pairs to disk. It covers the resource writer's eight enciphered
 * files in both the per-family and shared-pair forms, plain ONNX output, failure on an unusable
 * folder, and the command-line tool's exit codes and file counts. The fixture gives each test its
 * own temporary folder, emptied before the test and removed after it. readDeciphered derives each
 * file's secret from its base name, then returns the deciphered bytes for byte-exact comparison
 * with the generated models.
 */
#include "core/model/ResourceFile.h"
#include "tools/modelgen/ModelGenerator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

using namespace Pellucida::modelgen;
namespace fs = std::filesystem;

namespace
{
class ResourceSet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and process id keep folders of different tests and concurrent runs apart.
        folder = fs::temp_directory_path() / (std::string ("pellucida_modelgen_") + info->name() + "_" + std::to_string (::getpid()));
        // Removing the folder first keeps a leftover folder from an earlier run from adding files
        // to the counts.
        fs::remove_all (folder);
    }

    void TearDown() override { fs::remove_all (folder); }

    static std::vector<uint8_t> readDeciphered (const fs::path& path)
    {
        // A zeroed buffer that perFileSecret fills from the file's base name alone.
        char secret[Pellucida::secretBufferSize] = {};
        Pellucida::perFileSecret (Pellucida::resourceBaseName (path.string()), secret);
        const auto data = Pellucida::readResourceFile (path.string(), secret);
        // A failed read gives an empty vector, which then fails the byte comparison instead of
        // crashing.
        return data.data ? std::vector<uint8_t> (data.data.get(), data.data.get() + data.size) : std::vector<uint8_t>();
    }

    static std::vector<uint8_t> readPlain (const fs::path& path)
    {
        std::ifstream in (path, std::ios::binary);
        return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    }

    static std::set<std::string> filesIn (const fs::path& dir)
    {
        std::set<std::string> names;
        // Only direct entries are listed; subfolders are not descended.
        for (const auto& entry : fs::directory_iterator (dir))
            names.insert (entry.path().filename().string());
        return names;
    }

    fs::path folder;
};

// Eight files, one hypernetwork file and one effect file for each of the four families.
const std::set<std::string> resourceNames { "common1.rsc", "table.rsc", "common2.rsc", "style.rsc",
                                            "sec1.rsc", "paramAtt.rsc", "sec2.rsc", "paramRel.rsc" };
} // namespace

TEST_F (ResourceSet, EachFamilysPairDeciphersFromItsOwnFiles)
{
    std::array<GeneratedPair, 4> pairs;
    // Seeds 100 to 103 give each family a different pair, so a file written for the wrong family
    // would fail its comparison.
    for (size_t i = 0; i < pairs.size(); ++i)
        pairs[i] = makeRandomPair (coverageOptions (0), uint32_t (100 + i));

    std::string error;
    // The nested subfolder does not exist yet, so the writer has to create it.
    ASSERT_TRUE (writeResourceSet ((folder / "nested").string(), pairs, error)) << error;
    EXPECT_EQ (filesIn (folder / "nested"), resourceNames);

    for (size_t i = 0; i < pairs.size(); ++i)
    {
        // Family i's two files must decipher to pair i.
        SCOPED_TRACE (resourceFamilies[i].sampleRate);
        EXPECT_EQ (readDeciphered (folder / "nested" / resourceFamilies[i].hyperFile), pairs[i].hyperModel);
        EXPECT_EQ (readDeciphered (folder / "nested" / resourceFamilies[i].effectFile), pairs[i].effectModel);
    }
}

TEST_F (ResourceSet, OnePairServesEveryFamily)
{
    const auto pair = makeGainPair();
    std::string error;
    ASSERT_TRUE (writeResourceSet (folder.string(), pair, error)) << error;
    EXPECT_EQ (filesIn (folder), resourceNames);
    for (const auto& family : resourceFamilies)
    {
        EXPECT_EQ (readDeciphered (folder / family.hyperFile), pair.hyperModel);
        EXPECT_EQ (readDeciphered (folder / family.effectFile), pair.effectModel);
    }
}

TEST_F (ResourceSet, PlainModelsAreWrittenAsOnnxFiles)
{
    const auto pair = makePassthroughPair();
    std::string error;
    // The same pair fills all four family positions, so this checks only that the plain bytes are
    // written unchanged.
    ASSERT_TRUE (writeOnnxFiles (folder.string(), { pair, pair, pair, pair }, error)) << error;
    EXPECT_EQ (filesIn (folder).size(), 8u);
    EXPECT_EQ (readPlain (folder / "common1.onnx"), pair.hyperModel);
    EXPECT_EQ (readPlain (folder / "paramRel.onnx"), pair.effectModel);
}

TEST_F (ResourceSet, AFolderThatCannotBeMadeIsReported)
{
    fs::create_directories (folder);
    // A regular file named "file" occupies the path where a directory is expected.
    std::ofstream (folder / "file") << "x";

    std::string error;
    EXPECT_FALSE (writeResourceSet ((folder / "file").string(), makePassthroughPair(), error));
    EXPECT_FALSE (error.empty());
    error.clear();
    // A path below a regular file can never become a folder.
    EXPECT_FALSE (writeOnnxFiles ((folder / "file" / "sub").string(), {}, error));
    EXPECT_FALSE (error.empty());
}

TEST_F (ResourceSet, ToolWritesTheResourceFiles)
{
    struct Case
    {
        std::string arguments;
        int exitCode;
        size_t files;
    };
    // Exit code 2 marks argument errors (unknown model, missing value, trained without weights).
    // Exit code 1 marks a failure after parsing (variant 5, unreadable weights). --onnx adds plain
    // files, giving 16.
    const Case cases[] = {
        { "", 0, 8 },
        { "--model passthrough --io-channels 2", 0, 8 },
        { "--model random --seed 9 --variant 1 --onnx", 0, 16 },
        { "--model nonsense", 2, 0 },
        { "--seed", 2, 0 },
        { "--model random --variant 5", 1, 0 },
        { std::string ("--model trained --weights '") + PELLUCIDA_TRAINED_WEIGHTS + "'", 0, 8 },
        { "--model trained", 2, 0 },
        { "--model trained --weights /nonexistent", 1, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments);
        fs::remove_all (folder);
        // The folder is quoted for the shell, and stderr is discarded to keep the test output
        // clean.
        const auto command = std::string (PELLUCIDA_MODELGEN_TOOL) + " " + c.arguments + " '" + folder.string() + "' 2>/dev/null";
        const auto status = std::system (command.c_str());
        // WIFEXITED fails the test if the tool ended by a signal rather than a normal exit.
        ASSERT_TRUE (WIFEXITED (status));
        EXPECT_EQ (WEXITSTATUS (status), c.exitCode);
        // A folder that was never created counts as zero files.
        EXPECT_EQ (fs::exists (folder) ? filesIn (folder).size() : 0u, c.files);
    }

    // The default is the gain model.
    fs::remove_all (folder);
    // With no options, the tool must succeed.
    ASSERT_EQ (std::system ((std::string (PELLUCIDA_MODELGEN_TOOL) + " '" + folder.string() + "'").c_str()), 0);
    // style.rsc must hold exactly the gain pair's effect model.
    EXPECT_EQ (readDeciphered (folder / "style.rsc"), makeGainPair().effectModel);
}
