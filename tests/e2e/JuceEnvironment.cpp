// Loads and drives plug-ins on the test thread, which runs the message loop.
#include "tests/support/JuceTestEnvironment.h"
