/*
 * Judges one accuracy attempt at a gain. The measurement's result code is examined first, then the
 * HS error, then the HR error. Only the first failure found is written into the details, and the
 * step is then marked Fatal.
 */
#include "calibration/accuracy_verdict.h"

#include "calibration/cal_table.h"
#include "calibration/measurement.h"
#include "sequencer/text.h"

namespace {

// Floats, as the errors are: the double 0.1 is below 0.1f, so an error of
// exactly 0.1f would fail against it.
constexpr float kLimits[cal::kGains] = {0.01f, 0.01f, 0.02f, 0.1f};

}  // namespace

float accuracyLimit(int gain) { return kLimits[gain]; }

// gain must be 0 to 3, since kLimits has no other entries. When hr is not a number, hr > limit is
// false, so that attempt is judged on HS alone.
bool accuracyAttemptFailed(TestContext* context, std::int32_t result, int gain, float hs, float hr) {
    const float limit = kLimits[gain];
    if (result == measure::kMeterTimedOut) {
        text::format(context->details, "Acc Err: HP Timed Out, Gain %i", gain);
    } else if (result == measure::kBadParameters) {
        text::format(context->details, "Acc Err: Gain %i bad parameters", gain);
    } else if (result != measure::kDone) {
        text::format(context->details, "Acc Err: Comm Error: (%i) Gain %i", result, gain);
    } else if (hs > limit) {
        text::format(context->details, "Acc Err: HS %i %0.03f, %0.03f", gain, double{hs}, double{limit});
    } else if (hr > limit) {
        text::format(context->details, "Acc Err: HR %i %0.03f, %0.03f", gain, double{hr}, double{limit});
    } else {
        return false;
    }
    context->resultState = Fatal;
    return true;
}
