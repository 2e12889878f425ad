/*
 * Writes sine-tone WAV files to disk and picks order statistics from lists of values. The median
 * is the percentile at 0.5, and both sort their own copy, so the caller's order is kept.
 */
#include "benchsupport.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <sndfile.h>
#include <utility>

// Not every C library defines M_PI in standard C++.
constexpr double kPi = 3.14159265358979323846;

bool writeTone(const QString &path, const Tone &tone)
{
    SF_INFO info{};
    info.samplerate = tone.rate;
    info.channels = tone.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f)
        return false;
    // One second, written again and again, then as much of it as is left.
    std::vector<short> second(std::size_t(tone.rate) * std::size_t(tone.channels));
    for (int i = 0; i < tone.rate; ++i)
        for (int c = 0; c < tone.channels; ++c)
            second[std::size_t(i * tone.channels + c)] =
                short(std::lrint(tone.peak * std::sin(2 * kPi * (c == 0 ? tone.hz : tone.otherHz) * double(i) / tone.rate)));
    bool ok = true;
    // 2.5 seconds at 44100 Hz are written as 44100, 44100 and 22050 frames.
    for (sf_count_t left = std::lround(tone.seconds * tone.rate); left > 0 && ok;) {
        const sf_count_t n = std::min<sf_count_t>(left, tone.rate);
        ok = sf_writef_short(f, second.data(), n) == n;
        left -= n;
    }
    // sf_close stands first so that the file is closed after a failed write too.
    return sf_close(f) == 0 && ok;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Four values and p = 0.5 give index 2, the higher of the middle two, not their mean.
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

double median(std::vector<double> v)
{
    return percentile(std::move(v), 0.5);
}
