// Helpers the benchmarks share: test tones on disk and order statistics.
#pragma once

#include <QString>
#include <vector>

// A sine tone for a 16-bit WAV file: `hz` on the first channel, `otherHz` on
// the others. Whole-hertz frequencies, so that every second is the same.
struct Tone
{
    int rate = 44100;
    int channels = 1;
    double seconds = 1;
    double peak = 16384; // in 16-bit steps
    int hz = 440;
    int otherHz = 440;
};

bool writeTone(const QString &path, const Tone &tone);

// The value a fraction p of the way from the least (0) to the greatest (1),
// to the nearest sample; 0 for no samples.
double percentile(std::vector<double> v, double p);
double median(std::vector<double> v);
