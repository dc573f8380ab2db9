// The verdict on one attempt of "Test AIn Accuracy" at one gain: its
// measurement's result and its worst errors against the gain's limit.
#pragma once

#include "sequencer/test_context.h"

#include <cstdint>

// Percent of the span, per gain, in the precision the errors are computed in.
float accuracyLimit(int gain);

// Whether the attempt failed; when it did, the step is Fatal with the
// reason in its details. hs and hr are the worst errors in percent (hr not
// a number without the high-resolution converter); an error equal to its
// limit passes.
bool accuracyAttemptFailed(TestContext* context, std::int32_t result, int gain, float hs, float hr);
