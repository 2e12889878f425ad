#include "soundfeed.h"

#include <algorithm>
#include <cstring>

void SoundBin::push(FedSound *s)
{
    s->nextRetired = top_.load(std::memory_order_relaxed);
    while (!top_.compare_exchange_weak(s->nextRetired, s, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

void SoundBin::freeAll()
{
    FedSound *s = top_.exchange(nullptr, std::memory_order_acquire);
    while (s) {
        FedSound *next = s->nextRetired;
        delete s;
        s = next;
    }
}

SoundFeed::SoundFeed(int channels, std::size_t replayWithin, std::size_t settle, PlayProgress *progress,
                     SoundBin *bin)
    : channels_(std::size_t(channels)), replayWithin_(replayWithin), settle_(settle), progress_(progress), bin_(bin)
{
}

SoundFeed::~SoundFeed()
{
    delete current_;
    delete pending_.load();
}

namespace {

// A sound without samples has nothing to wait for.
void endEmpty(PlayProgress *progress, std::uint64_t generation)
{
    progress->firstFed.store(generation, std::memory_order_release);
    progress->reached.store(generation, std::memory_order_release);
    progress->finished.store(generation, std::memory_order_release);
}

} // namespace

void SoundFeed::begin(FedSound *sound, std::size_t leadIn, std::size_t queued)
{
    current_ = sound;
    leadIn_ = leadIn;
    sinceStart_ = 0;
    queued_ = queued;
    if (sound->frames == 0)
        endEmpty(progress_, sound->generation);
}

FedSound *SoundFeed::handOver(FedSound *sound)
{
    return pending_.exchange(sound, std::memory_order_acq_rel);
}

FedSound *SoundFeed::takeCurrent()
{
    FedSound *s = current_;
    current_ = nullptr;
    return s;
}

FedSound *SoundFeed::takeUnfed()
{
    if (FedSound *s = pending_.exchange(nullptr, std::memory_order_acq_rel))
        return s;
    if (current_ && current_->position == 0 &&
        progress_->firstFed.load(std::memory_order_relaxed) < current_->generation)
        return takeCurrent();
    return nullptr;
}

void SoundFeed::retireAll()
{
    if (FedSound *s = takeCurrent())
        bin_->push(s);
    if (FedSound *s = pending_.exchange(nullptr, std::memory_order_acq_rel))
        bin_->push(s);
}

// The device asks for a buffer once it has room for it: by then it has
// taken every frame up to `written_ - queued_`.
void SoundFeed::noteReached(FedSound *s)
{
    if (s->position > 0 && written_ > queued_ + s->firstAt)
        progress_->reached.store(s->generation, std::memory_order_release);
}

// A sound has ended once its last sample is fed, the device has taken its
// first, and a restart can no longer play it again; then its samples go.
void SoundFeed::finishIfPast(FedSound *s)
{
    if (s->frames == 0 || s->position < s->frames || sinceStart_ <= replayWithin_ ||
        progress_->reached.load(std::memory_order_relaxed) < s->generation)
        return;
    progress_->finished.store(s->generation, std::memory_order_release);
    bin_->push(s);
    current_ = nullptr;
}

void SoundFeed::fill(std::int16_t *out, std::size_t count, bool underflow)
{
    if (underflow) {
        progress_->underflows.fetch_add(1, std::memory_order_relaxed);
        // The restart threw away what was queued, the start of a sound that
        // began within that span with it: play it again, whole.
        if (FedSound *s = current_; s && s->position > 0 && sinceStart_ <= replayWithin_) {
            s->position = 0;
            sinceStart_ = 0;
        }
        if (current_ && current_->position == 0)
            leadIn_ = std::max(leadIn_, settle_);
    }
    if (FedSound *next = pending_.exchange(nullptr, std::memory_order_acq_rel)) {
        if (current_)
            bin_->push(current_);
        current_ = next;
        sinceStart_ = 0;
        if (next->frames == 0)
            endEmpty(progress_, next->generation);
    }
    // A sound the window gave up on is never played late.
    if (current_ && current_->generation <= progress_->abandoned.load(std::memory_order_acquire)) {
        progress_->finished.store(current_->generation, std::memory_order_release);
        bin_->push(current_);
        current_ = nullptr;
    }
    if (current_)
        noteReached(current_);

    std::size_t done = std::min(leadIn_, count);
    std::memset(out, 0, done * channels_ * sizeof(std::int16_t));
    leadIn_ -= done;
    FedSound *s = current_;
    if (s && done < count && s->position < s->frames) {
        if (s->position == 0) {
            s->firstAt = written_ + done;
            progress_->firstFed.store(s->generation, std::memory_order_release);
        }
        const std::size_t n = std::min(s->frames - s->position, count - done);
        std::memcpy(out + done * channels_, s->decoded.samples.data() + s->position * channels_,
                    n * channels_ * sizeof(std::int16_t));
        s->position += n;
        done += n;
    }
    std::memset(out + done * channels_, 0, (count - done) * channels_ * sizeof(std::int16_t));
    if (s && s->position > 0)
        sinceStart_ += count;
    written_ += count;
    if (s)
        finishIfPast(s);
}
