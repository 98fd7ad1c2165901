/*
 * Maps each sample format to its text for messages and to the bytes one sample takes, which sizes
 * buffers of raw samples.
 */
#include "platform/audio/audio_host.hpp"

namespace tarvo::audio {

const char* sample_format_text(SampleFormat format) {
    switch (format) {
        case SampleFormat::U8:
            return "u8";
        case SampleFormat::I16:
            return "i16";
        case SampleFormat::U16:
            return "u16";
        case SampleFormat::I32:
            return "i32";
        case SampleFormat::F32:
            return "f32";
        case SampleFormat::F64:
            return "f64";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn about an unhandled new format.
    return "unknown";
}

std::size_t sample_format_bytes(SampleFormat format) {
    switch (format) {
        case SampleFormat::U8:
            return 1;
        case SampleFormat::I16:
        case SampleFormat::U16:
            return 2;
        case SampleFormat::I32:
        case SampleFormat::F32:
            return 4;
        case SampleFormat::F64:
            return 8;
    }
    return 0;
}

}  // namespace tarvo::audio
