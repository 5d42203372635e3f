#pragma once
// The cases pellucida-vst3-probe runs, one per process: each prints what it saw as lines of
// "key value" for the test that started it, and ends with the line "done".
#include "tests/vst3/RawHost.h"

#include <string>
#include <vector>

namespace Pellucida::rawhost
{
/** The name of a VST3 result ("ok", "false", "invalid-argument", ...). */
std::string resultName (tresult result);

/** Prints one "key value" line at once (a case that crashes has its lines so far printed). */
void report (const std::string& key, const std::string& value);
void report (const std::string& key, tresult result);

/** Runs the editor case: `count` instances' editors open in one host run loop, closed one at a
    time in every order (or, with `rotationsOnly`, each editor first in both directions round the
    others); prints how many clicks and repaints the editors still open missed. */
int runEditorCase (Module& module, int count, bool rotationsOnly);

/** Two editors on one run loop; the first one's view is told removed() twice: the second editor
    must keep its registration of the run loop and take a click. */
int runRemovedTwiceCase (Module& module);
} // namespace Pellucida::rawhost
