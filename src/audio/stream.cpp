#include "src/audio/stream.hpp"

#include <uuid/uuid.h>

#include <algorithm>
#include <future>
#include <thread>

#include "platform/sys/echo_input.hpp"
#include "platform/sys/log.hpp"
#include "src/audio/analyser_warnings.hpp"
#include "src/audio/capture_callback.hpp"
#include "src/audio/stream_link.hpp"

namespace tarvo::audio {

std::string new_stream_id() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

AudioStream new_audio_stream_state() {
    return AudioStream{};
}

namespace {

// What the capture thread of one stream is given.
struct CaptureRequest {
    StreamLink link;
    std::shared_ptr<Managed<DeviceManager>> devices;
    std::shared_ptr<CaptureSignal> signal;
    // The analyser, or why the stream could not start.
    std::promise<Result<AnalyzerHandle>> handover;
    std::optional<std::string> device_name;
    std::optional<double> calibration_factor;
    records::OctaveValues offsets_a{};
    records::OctaveValues offsets_c{};
    StreamTimings timings;
};

std::shared_ptr<audio::Host> audio_host(const std::shared_ptr<Managed<DeviceManager>>& devices) {
    if (!devices) return nullptr;
    return devices->lock()->host;
}

// A failed enumeration is the answer: it tells why there is no device (no
// sound server, or one that does not answer), which is not a device missing.
// It comes first even for the default device, so that a layer that cannot
// answer is waited for once.
Result<audio::DevicePtr> choose_device(audio::Host* host, const std::optional<std::string>& name) {
    const std::string not_found = name ? "Device '" + echo_input(*name) + "' not found" : "No input device available";
    if (!host) return fail(not_found);
    auto listed = host->input_devices();
    if (!listed.ok()) return fail(input_enumeration_failure(listed.error().message));
    if (!name) {
        audio::DevicePtr device = host->default_input_device();
        if (!device) return fail(not_found);
        return device;
    }
    for (const auto& device : listed.value()) {
        auto device_name = device->name();
        if (device_name.ok() && device_name.value() == *name) return device;
    }
    return fail(not_found);
}

void stream_error_callback(const StreamLink& link, const audio::StreamError& error) {
    if (!link.is_current()) return;
    log::err("Stream error: " + error.text);
    link.report_lost(error.server_gone ? "server_lost" : "stream_error");
}

// Reports "no_samples" when no buffer has come for too long; ends at the stop.
// A wake that comes late (the whole program was held still) finds the sound
// of the hold still waiting at the sound server, not yet delivered by the
// callback thread: it judges the silence only up to when it was due, and the
// next wake, on time, judges the rest.
void stream_watchdog(const StreamLink& link, const CaptureSignal& signal, const StreamTimings& timings) {
    auto woke = timings.watchdog_clock();
    while (!signal.wait_stop_for(timings.watchdog_interval)) {
        if (!link.running()) return;
        const auto due = woke + timings.watchdog_interval;
        woke = timings.watchdog_clock();  // before the buffers' time: a hold in between only shortens the silence
        const auto silent = std::min(woke, due) - link.cells().last_data();
        if (silent <= timings.no_samples_after) continue;
        link.report_lost("no_samples");
    }
}

using DeviceStream = std::unique_ptr<audio::InputStream>;

// Builds and plays a device stream whose buffers go to a context of their
// own, so that after a reconnection blocks and their timestamps count from the
// new stream's first buffer. A failure of the stream wakes the capture thread.
Result<DeviceStream> open_device_stream(audio::Device& device, const audio::StreamConfig& config,
                                        const CaptureRequest& r, const AnalyzerHandle& analyzer,
                                        bool takes_over = false) {
    auto context = std::make_shared<CaptureContext>(r.link, analyzer, config.channels, config.sample_rate);
    if (takes_over) context->not_before = r.link.cells().heard_until();
    auto on_data = data_callback_for(config.format, context);
    if (!on_data) return fail("Unsupported sample format");
    auto on_error = [link = r.link, signal = r.signal](const audio::StreamError& error) {
        stream_error_callback(link, error);
        signal->fail();
    };
    auto built = device.build_input_stream(config, std::move(*on_data), std::move(on_error));
    if (!built.ok()) return fail("Failed to build input stream: " + built.error().message);
    DeviceStream stream = std::move(built).value();
    if (auto played = stream->play(); !played.ok()) return fail("Failed to play stream: " + played.error().message);
    return stream;
}

// Opens the device again after its stream failed for good (the device was
// unplugged, the sound server restarted), pausing longer after each failed
// attempt. None when the stop came first.
DeviceStream reopen_device_stream(const CaptureRequest& r, const std::optional<std::string>& name,
                                  const audio::StreamConfig& config, const AnalyzerHandle& analyzer,
                                  std::chrono::milliseconds& pause) {
    const std::string which = name ? "'" + *name + "'" : std::string("the default input device");
    std::string reported;
    for (;; pause = std::min(pause * 2, r.timings.reconnect_longest)) {
        if (r.signal->wait_stop_for(pause)) return nullptr;
        auto host = audio_host(r.devices);
        auto chosen = choose_device(host.get(), name);
        Result<DeviceStream> opened = chosen.ok() ? open_device_stream(*chosen.value(), config, r, analyzer, true)
                                                  : Result<DeviceStream>(chosen.error());
        if (opened.ok()) {
            log::err("Audio stream reconnected to " + which);
            return std::move(opened).value();
        }
        // One line per kind of failure, not one per attempt all night.
        const std::string& text = opened.error().message;
        if (text != reported) log::err("Audio stream cannot reconnect to " + which + ": " + text);
        reported = text;
    }
}

Status run_audio_stream(CaptureRequest& r) {
    auto host = audio_host(r.devices);
    auto chosen = choose_device(host.get(), r.device_name);
    if (!chosen.ok()) return fail(chosen.error());
    audio::DevicePtr device = chosen.value();

    auto read_config = device->default_input_config();
    if (!read_config.ok()) return fail("Failed to get default input config: " + read_config.error().message);
    const audio::StreamConfig config = read_config.value();

    r.link.stream_format(config.sample_rate, config.channels);

    Analyzer built(static_cast<double>(config.sample_rate));
    log_bands_beyond_nyquist(built);
    built.set_calibration_factor(r.calibration_factor);
    built.set_offsets_a(r.offsets_a);
    built.set_offsets_c(r.offsets_c);
    auto analyzer = std::make_shared<Managed<Analyzer>>(std::move(built));
    r.handover.set_value(analyzer);

    auto opened = open_device_stream(*device, config, r, analyzer);
    if (!opened.ok()) return fail(opened.error());
    DeviceStream stream = std::move(opened).value();
    // A reconnection asks for the device that was opened, by name when it has
    // one, and with the same configuration, so the analyser stays valid.
    std::optional<std::string> reopen_name = r.device_name;
    if (!reopen_name) {
        if (auto name = device->name(); name.ok()) reopen_name = name.value();
    }

    std::thread watchdog = spawn_thread(
        [link = r.link, signal = r.signal, timings = r.timings] { stream_watchdog(link, *signal, timings); });
    // Joined also when a panic unwinds from here; the stop has been sent by then.
    struct Joiner {
        std::thread& thread;
        ~Joiner() {
            if (thread.joinable()) thread.join();
        }
    } joiner{watchdog};

    // Until the stop, a stream that failed for good is replaced; an error
    // after which buffers still come leaves it as it is.
    auto pause = r.timings.reconnect_first;
    auto opened_at = std::chrono::steady_clock::now();
    while (r.signal->wait() == CaptureSignal::Event::failure) {
        if (!stream->failed()) continue;
        // Buffers came since the last reconnection: the device is worth a quick retry.
        if (r.link.cells().last_data() > opened_at) pause = r.timings.reconnect_first;
        stream->stop();  // joins the failed stream's callback thread
        stream = reopen_device_stream(r, reopen_name, config, analyzer, pause);
        if (!stream) break;
        opened_at = std::chrono::steady_clock::now();
    }
    // "stopped" comes after every second the stream handed over: the
    // callback thread is joined first, so no second it completes in the
    // meantime lands after the stop.
    watchdog.join();
    if (stream) stream->stop();
    stream.reset();
    r.link.report_stopped();
    return {};
}

void capture_thread(CaptureRequest request, std::shared_ptr<OneShot> ended) {
    // Runs also when a panic unwinds the thread, so that neither the running
    // flag nor a waiting start is left behind.
    struct EndOfStream {
        CaptureRequest& request;
        OneShot& ended;
        ~EndOfStream() {
            request.link.end();
            request.handover = std::promise<Result<AnalyzerHandle>>();  // closes the hand-over channel
            // The sink records everything the stream handed it before it
            // goes; only then has the stream ended.
            request.link.drop_sink();
            ended.raise();
        }
    } end_of_stream{request, *ended};
    if (auto run = run_audio_stream(request); !run.ok()) {
        log::err("Audio stream error: " + run.error().message);
        try {
            request.handover.set_value(fail(run.error()));
        } catch (const std::future_error&) {
            // The analyser was handed over: the start has answered already.
        }
    }
}

// `running` is cleared first: a buffer that comes while the capture thread
// reports "stopped" can then never report the input back.
void send_stop(AudioStream& state) {
    state.cells->flags.stop();
    if (state.stop_sender) {
        state.stop_sender->send();
        state.stop_sender.reset();
    }
}

}  // namespace

Result<std::string> start_stream(AudioStream& state, const StreamPeers& peers, std::optional<std::string> device_name,
                                 std::optional<double> calibration_factor, std::uint64_t global_integration,
                                 std::uint64_t per_band_integration, std::uint64_t secondary_integration,
                                 const records::OctaveValues& offsets_a, const records::OctaveValues& offsets_c) {
    StreamCells& cells = *state.cells;
    if (cells.flags.running()) {
        send_stop(state);
        std::this_thread::sleep_for(state.timings.restart_pause);
    }
    // The old stream's threads must be gone before the new one shares the
    // cells; its generation keeps it silent should it outlast the wait.
    if (state.capture_ended) state.capture_ended->wait_for(state.timings.previous_stream_limit);

    cells.touch_last_data();
    const std::uint64_t generation = cells.flags.begin();
    auto signal = std::make_shared<CaptureSignal>();
    state.stop_sender = StopSender(signal);
    std::promise<Result<AnalyzerHandle>> handover;
    std::future<Result<AnalyzerHandle>> handed = handover.get_future();
    state.device_name = device_name;
    state.stream_id = new_stream_id();
    cells.global_integration.store(global_integration);
    cells.per_band_integration.store(per_band_integration);
    cells.secondary_integration.store(secondary_integration);
    auto ended = std::make_shared<OneShot>();
    state.capture_ended = ended;

    CaptureRequest request{StreamLink(peers.app, peers.sink, state.cells, generation),
                           peers.devices,
                           signal,
                           std::move(handover),
                           std::move(device_name),
                           calibration_factor,
                           offsets_a,
                           offsets_c,
                           state.timings};
    spawn_thread([request = std::move(request), ended]() mutable {
        capture_thread(std::move(request), ended);
    }).detach();

    Result<AnalyzerHandle> analyzer = fail("");
    try {
        analyzer = handed.get();
    } catch (const std::future_error&) {
        // The capture thread ended without a word (a panic unwound it).
        cells.flags.end(generation);
        return fail("Audio stream failed to initialize");
    }
    if (!analyzer.ok()) {
        cells.flags.end(generation);
        return fail("Audio stream failed to initialize: " + analyzer.error().message);
    }
    state.analyzer = std::move(analyzer).value();
    return state.stream_id;
}

void stop_stream(AudioStream& state) {
    if (!state.running()) return;
    send_stop(state);
    std::this_thread::sleep_for(state.timings.stop_pause);
}

void end_stream_at_quit(AudioStream& state, std::chrono::milliseconds limit) {
    stop_stream(state);
    if (state.capture_ended) (void)state.capture_ended->wait_for(limit);
}

namespace {

template <class Fn>
Status with_analyzer(AudioStream& state, Fn fn) {
    if (!state.analyzer) return fail("Analyzer not available");
    auto analyzer = state.analyzer->lock();
    fn(*analyzer);
    return {};
}

}  // namespace

Status set_analyzer_offsets_a(AudioStream& state, const records::OctaveValues& offsets) {
    return with_analyzer(state, [&](Analyzer& a) { a.set_offsets_a(offsets); });
}

Status set_analyzer_offsets_c(AudioStream& state, const records::OctaveValues& offsets) {
    return with_analyzer(state, [&](Analyzer& a) { a.set_offsets_c(offsets); });
}

Status reset_analyzer(AudioStream& state) {
    return with_analyzer(state, [](Analyzer& a) { a.clear_frames(); });
}

}  // namespace tarvo::audio
