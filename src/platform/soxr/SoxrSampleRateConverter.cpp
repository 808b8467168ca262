/*
 * Resamples interleaved float audio block by block through one libsoxr stream, averaging the
 * channels first when the target is mono and the source is not. Each conversion appends its input
 * to pending_, offers the whole backlog to the resampler and drops what was taken. Both pending_
 * and the resampler carry state between calls, so one object serves one continuous stream, with
 * blocks given in order.
 */
#include "platform/soxr/SoxrSampleRateConverter.h"

#include <soxr.h>

#include <algorithm>

namespace tessarine {

std::unique_ptr<SoxrSampleRateConverter> SoxrSampleRateConverter::make(const AudioFormat& from, const AudioFormat& to) {
    // Written as a negated comparison so that a NaN rate is refused too.
    if (!(from.sampleRate > 0.0) || !(to.sampleRate > 0.0) || from.channelCount == 0 || to.channelCount == 0)
        return nullptr;
    if (to.channelCount != from.channelCount && to.channelCount != 1) return nullptr;

    soxr_error_t error = nullptr;
    // libsoxr's defaults: interleaved 32-bit float in and out, high quality.
    soxr_t resampler = soxr_create(from.sampleRate, to.sampleRate, to.channelCount, &error, nullptr, nullptr, nullptr);
    if (error || !resampler) {
        if (resampler) soxr_delete(resampler);
        return nullptr;
    }
    return std::unique_ptr<SoxrSampleRateConverter>(new SoxrSampleRateConverter(from, to, resampler));
}

SoxrSampleRateConverter::SoxrSampleRateConverter(AudioFormat from, AudioFormat to, soxr* resampler)
    : from_(from), to_(to), resampler_(resampler) {}

SoxrSampleRateConverter::~SoxrSampleRateConverter() { soxr_delete(resampler_); }

bool SoxrSampleRateConverter::convert(const AudioPCMBuffer& input, AudioPCMBuffer& output) {
    if (input.format() != from_ || output.format() != to_) return false;

    const std::size_t outChannels = to_.channelCount;
    const std::size_t inChannels = from_.channelCount;
    const auto in = input.samples();
    const std::size_t frames = input.frameLength();

    const std::size_t start = pending_.size();
    pending_.resize(start + frames * outChannels);
    float* dst = pending_.data() + start;
    if (outChannels == inChannels) {
        std::copy(in.begin(), in.end(), dst);
    } else {
        // Stereo gives a scale of 0.5, so samples 0.2 and 0.6 become 0.4.
        const float scale = 1.0f / static_cast<float>(inChannels);
        for (std::size_t f = 0; f < frames; ++f) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < inChannels; ++c) sum += in[f * inChannels + c];
            dst[f] = sum * scale;
        }
    }

    const std::size_t pendingFrames = pending_.size() / outChannels;
    std::size_t used = 0;
    std::size_t produced = 0;
    const soxr_error_t error = soxr_process(resampler_, pending_.data(), pendingFrames, &used, output.storage().data(),
                                            output.frameCapacity(), &produced);
    if (error) {
        pending_.clear();
        output.setFrameLength(0);
        return false;
    }
    // used counts frames, the vector holds samples: 400 stereo frames taken out of 480 erase 800
    // floats and leave 160.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used * outChannels));
    output.setFrameLength(static_cast<std::uint32_t>(produced));
    return true;
}

}  // namespace tessarine
