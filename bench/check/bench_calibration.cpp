// How close calibration.wav comes to the level it is made for, as written in
// 16 bits: the error of its RMS for levels from quiet to loud at common
// rates, the peaks held at full scale, and the time to make it.
// Run: bench_calibration

#include "calibration.h"

#include <QElapsedTimer>
#include <cmath>
#include <cstdio>

int main()
{
    std::printf("%8s %8s %12s %12s %8s %8s\n", "rate", "dBFS", "written", "error dB", "held", "ms");
    for (const int rate : {16000, 22050, 44100, 48000}) {
        for (const double level : {-60.0, -40.0, -30.0, -23.0, -16.0, -12.0, -11.0, -10.0}) {
            QElapsedTimer clock;
            clock.start();
            const CalibrationSound noise = calibrationNoise(level, rate, 2);
            const qint64 ms = clock.elapsed();
            if (!noise.ok()) {
                std::printf("%8d %8.1f %12s %12s %8s %8lld  %s\n", rate, level, "-", "-", "-", ms,
                            "refused (too loud)");
                continue;
            }
            double worst = 0;
            for (int c = 0; c < 2; ++c)
                worst = std::max(worst, std::fabs(channelRmsDbfs(noise.samples, 2, c) - level));
            std::printf("%8d %8.1f %12.4f %12.4f %8d %8lld\n", rate, level, channelRmsDbfs(noise.samples, 2, 0), worst,
                        noise.limitedPeaks / 2, ms);
        }
    }
    return 0;
}
