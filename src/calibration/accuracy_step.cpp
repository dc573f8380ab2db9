// "Test AIn Accuracy": each calibrated gain against the meter, up to three
// attempts a gain; the summary goes to the calibration log.
#include "calibration/accuracy.h"
#include "calibration/accuracy_verdict.h"
#include "calibration/cal_table.h"
#include "calibration/measurement.h"
#include "device/registers.h"
#include "meter/meter.h"
#include "sequencer/console_io.h"
#include "sequencer/station_flags.h"
#include "sequencer/steps.h"

#include <algorithm>

namespace {

// Volts at the reference source, per gain.
constexpr float kGainPoints[cal::kGains][7] = {
    {7.51f, 7.5f, 7.49f, 0.0f, -7.49f, -7.5f, -7.51f},
    {0.751f, 0.75f, 0.249f, 0.0f, -0.249f, -0.75f, -0.751f},
    {1.65f, 1.64f, 0.548f, 0.0f, -0.548f, -1.64f, -1.65f},  // through the jig's divider
    {0.16522f, 0.165f, 0.0548f, 0.0f, -0.0548f, -0.165f, -0.16522f},
};
constexpr int kAttempts = 3;
constexpr std::int32_t kRangeUnlock = 48005;

AccuracyParams paramsFor(int gain, bool isPro) {
    AccuracyParams p{};
    p.doHR = isPro ? 1 : 0;
    p.gain = gain;
    p.meterReadings = 2;
    p.hsCount = 16;
    p.hrCount = 4;
    p.settling = 100;
    std::copy(std::begin(kGainPoints[gain]), std::end(kGainPoints[gain]), p.points);
    p.lowRange = gain >= 2 ? 1 : 0;
    return p;
}

// Whether an attempt at gain failed; when it did, the step is Fatal with
// the reason in its details (a later attempt that passes replaces both).
}  // namespace

std::int32_t testAinAccuracyStep(TestContext* context) {
    Meter meter;
    if (meter.Init() != Meter::kFound) {
        context->resultState = Fatal;
        text::copy(context->details, "HP34401A not found");
        return 1;
    }
    if ((context->stationFlags & flags::kTestJig) != 0) writeF32(context->handle, measure::kReferenceSetPoint, 0.0f);
    writeU16(context->handle, kRangeUnlock, 1);
    print("Acc Step:");

    int retries = 0;
    float hs[cal::kGains] = {};
    float hr[cal::kGains] = {};
    AccuracyParams params[cal::kGains] = {};
    for (int g = 0; g < cal::kGains; ++g) {
        params[g] = paramsFor(g, context->isPro);
        for (int attempt = 0;; ++attempt) {
            print(" %i", g);
            // A measurement that failed fails its attempt, whatever maxima it left.
            const std::int32_t result = measureAccuracy(meter, context->handle, params[g]);
            hs[g] = params[g].maxHsError * 100;
            hr[g] = params[g].maxHrError * 100;
            if (!accuracyAttemptFailed(context, result, g, hs[g], hr[g])) break;
            if (attempt == kAttempts - 1) {
                meter.Release();
                return 0;
            }
            retries = std::max(retries, attempt);
        }
    }
    meter.Release();
    context->resultState = Passed;
    if (context->isPro) {
        text::format(context->details, "%i %0.03f,%0.03f,%0.03f,%0.03f,%0.03f,%0.03f", retries, double{hs[0]},
                     double{hs[1]}, double{hs[2]}, double{hs[3]}, double{hr[0]}, double{hr[3]});
    } else {
        text::format(context->details, "%i %0.03f,%0.03f,%0.03f,%0.03f", retries, double{hs[0]}, double{hs[1]},
                     double{hs[2]}, double{hs[3]});
    }
    text::copy(accResultText, context->details);
    return 0;
}
