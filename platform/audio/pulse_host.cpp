/*
 * Lists the sources and sinks of a PulseAudio-compatible server and records from a source through
 * libpulse's threaded mainloop. Every host query opens a short-lived connection, copies the
 * server's answers into a snapshot and closes it again; the device objects made from that snapshot
 * hold plain data and no connection. Building an input stream opens another connection, which the
 * stream keeps until it is stopped. The calling thread takes the mainloop lock, sends a request
 * and sleeps until a callback on the mainloop thread signals it or an absolute deadline passes. A
 * built stream starts corked, so data flows only after `play`, and `stop` ends the callbacks by
 * joining the mainloop thread.
 */
#include "platform/audio/pulse_host.hpp"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/audio/callback_guard.hpp"

namespace tarvo::audio {
namespace {

// The context keeps only its latest error, so read it right after the call that failed, with the
// mainloop lock held or on the mainloop thread.
std::string context_error(pa_context* context) {
    return pa_strerror(pa_context_errno(context));
}

std::string millis_text(std::chrono::milliseconds ms) {
    return std::to_string(ms.count()) + " ms";
}

// What a person reads when no server listens: which server is meant and how
// one gets started.
const char* const no_server_text =
    "No PulseAudio-compatible sound server is running; one starts with the desktop session, or by hand with "
    "'pulseaudio --start' (PulseAudio) or 'systemctl --user start pipewire-pulse' (PipeWire)";

// A server that took the connection and then said nothing is stuck (stopped
// or hung); only a restart helps.
std::string no_answer_text(std::chrono::milliseconds allowed) {
    return "The PulseAudio-compatible sound server did not answer within " + millis_text(allowed) +
           "; it may be hung and need a restart";
}

// The moment by which an exchange with the server must be over, on the
// mainloop's clock; `allowed` is the time-out it was set from.
struct Deadline {
    // An absolute instant rather than a duration, so several waits in a row can draw on one
    // time-out.
    pa_usec_t at;
    std::chrono::milliseconds allowed;

    static Deadline after(std::chrono::milliseconds allowed) {
        // The clock counts microseconds: with 2000 ms allowed and the clock at 5,000,000, `at`
        // becomes 7,000,000.
        return {pa_rtclock_now() + static_cast<pa_usec_t>(allowed.count()) * PA_USEC_PER_MSEC, allowed};
    }
};

// One connection to the server, with a mainloop thread of its own on which all
// of its callbacks run.
class Connection {
public:
    // Holds the mainloop lock; the connection's callbacks never run meanwhile.
    class Lock {
    public:
        // Not for use in a callback: those run on the mainloop thread, where libpulse forbids
        // taking this lock.
        explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // Returns a connection that has reached the ready state, or an error. On each early return the
    // destructor takes down whatever had been set up by then.
    static Result<std::unique_ptr<Connection>> open(const PulseOptions& options, const Deadline& deadline) {
        auto connection = std::unique_ptr<Connection>(new Connection());
        auto unreachable = [](std::string text) {
            return fail("Cannot connect to the PulseAudio sound server: " + std::move(text));
        };
        // A refused connection means that nothing listens, so it gets the text that tells how to
        // start a server; other errors keep libpulse's own words.
        auto refused = [&unreachable](pa_context* context) {
            if (pa_context_errno(context) == PA_ERR_CONNECTIONREFUSED) return fail(no_server_text);
            return unreachable(context_error(context));
        };
        connection->loop_ = pa_threaded_mainloop_new();
        if (!connection->loop_) return unreachable("out of memory");
        connection->context_ =
            pa_context_new(pa_threaded_mainloop_get_api(connection->loop_), options.client_name.c_str());
        if (!connection->context_) return unreachable("out of memory");
        // Set before the event thread starts, so no lock is needed yet. The callback gets the loop
        // alone because all it does is wake the waiting thread.
        pa_context_set_state_callback(connection->context_, &Connection::signal_context, connection->loop_);
        if (pa_threaded_mainloop_start(connection->loop_) < 0) return unreachable("cannot start its event thread");
        // Tells the destructor that there is a thread to join; without one it only releases the
        // objects.
        connection->running_ = true;

        // Declared after `connection`, so on an error return it is released first. The destructor
        // then can take the lock itself and join the thread, which must not happen while this
        // thread holds the lock.
        Lock lock(connection->loop_);
        pa_context* context = connection->context_;
        // With a null name libpulse picks its default server.
        const char* server = options.server ? options.server->c_str() : nullptr;
        // NOAUTOSPAWN keeps libpulse from launching a daemon of its own when none is running.
        if (pa_context_connect(context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return refused(context);
        // Stops at the ready state and also at a failed or terminated one, so a refusal is
        // reported at once instead of after the whole time-out.
        bool settled = connection->wait(
            [context] {
                pa_context_state_t s = pa_context_get_state(context);
                return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
            },
            deadline);
        if (!settled) return fail(no_answer_text(deadline.allowed));
        if (pa_context_get_state(context) != PA_CONTEXT_READY) return refused(context);
        return connection;
    }

    // The order matters: callback off, disconnect, join the thread, then release the context and
    // last the loop, whose API the context uses.
    ~Connection() {
        if (running_) {
            {
                Lock lock(loop_);
                // Disconnecting changes the context's state; with the callback cleared first, that
                // change calls nothing.
                pa_context_set_state_callback(context_, nullptr, nullptr);
                pa_context_disconnect(context_);
            }
            pa_threaded_mainloop_stop(loop_);  // joins the event thread
        }
        if (context_) pa_context_unref(context_);
        if (loop_) pa_threaded_mainloop_free(loop_);
    }

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    // With the lock held: waits until `done()` or the deadline; answers `done()`.
    template <class Done>
    bool wait(Done done, const Deadline& deadline) {
        // The answer may already be there, and then no timer is needed.
        if (done()) return true;
        // Lives on this stack frame, so its timer must be freed before the function returns.
        Alarm alarm{loop_};
        // The deadline is absolute, so one that has already passed rings as soon as the loop gets
        // to run, and later steps of a late exchange do not start a new wait.
        pa_time_event* event = pa_context_rttime_new(context_, deadline.at, &Alarm::ring, &alarm);
        if (!event) return false;
        while (!done() && !alarm.rang) pa_threaded_mainloop_wait(loop_);
        // Still under the lock, so `ring` cannot run between the end of the loop and this call and
        // write to a dead `alarm`.
        pa_threaded_mainloop_get_api(loop_)->time_free(event);
        // Asked once more because the answer and the alarm can come in the same wake-up; the
        // answer then wins.
        return done();
    }

    // With the lock held: waits for `operation` to finish; on a time-out it is
    // cancelled, so its callback can no longer touch the caller's data.
    bool finish(pa_operation* operation, const Deadline& deadline) {
        // libpulse returns null when it could not issue the request. Otherwise this function owns
        // the reference and gives it up on both outcomes. True means only that the operation is no
        // longer running; whether it succeeded must come from its own callback, as `play` does
        // with `Outcome`.
        if (!operation) return false;
        bool done = wait([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, deadline);
        if (!done) pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return done;
    }

    // Wakes the thread in `wait`, which tests its condition again, so extra signals do no harm.
    // The 0 means that the mainloop thread does not pause until the waiter has reacted.
    static void signal_context(pa_context*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

private:
    // The time-out of a single `wait`. `rang` is a plain bool because the mainloop thread holds
    // the lock while it runs `ring`, and the waiter reads it under the same lock.
    struct Alarm {
        pa_threaded_mainloop* loop;
        bool rang = false;
        static void ring(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
            auto* alarm = static_cast<Alarm*>(self);
            alarm->rang = true;
            pa_threaded_mainloop_signal(alarm->loop, 0);
        }
    };

    Connection() = default;

    // Null until created, so the destructor can release a connection that was only partly opened.
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool running_ = false;
};

// What the server said about one source or sink.
struct Endpoint {
    std::string name;
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    pa_channel_map channel_map{};
    // Decides the direction of the device: true gives it input only, false output only.
    bool is_source = false;
};

// A default stays empty when the server names none. The name is not checked against the lists
// here; `find_endpoint` does that.
struct Snapshot {
    std::optional<std::string> default_source;
    std::optional<std::string> default_sink;
    std::vector<Endpoint> sources;
    std::vector<Endpoint> sinks;
};

// Collects the answers of the three queries of a snapshot.
struct SnapshotQuery {
    // The query object sits on the stack of `take_snapshot` and is filled by callbacks on the
    // mainloop thread while that function waits with the lock given up.
    pa_threaded_mainloop* loop;
    Snapshot snapshot;
    std::optional<std::string> error;

    // Building a std::string from a null pointer is undefined, so null becomes an empty optional.
    static std::optional<std::string> text_or_none(const char* s) {
        return s ? std::optional<std::string>(s) : std::nullopt;
    }
    static void on_server(pa_context*, const pa_server_info* info, void* self) {
        auto* query = static_cast<SnapshotQuery*>(self);
        // Null when the query failed; the defaults then stay empty.
        if (info) {
            query->snapshot.default_source = text_or_none(info->default_source_name);
            query->snapshot.default_sink = text_or_none(info->default_sink_name);
        }
        pa_threaded_mainloop_signal(query->loop, 0);
    }
    // libpulse calls this once per entry with `eol` 0, then once more with no entry: positive at
    // the end of the list, negative on failure. Each call signals, but the operation keeps running
    // until the last one, so `wait` goes back to sleep in between.
    template <class Info>
    static void add(pa_context* context, const Info* info, int eol, SnapshotQuery* query, std::vector<Endpoint>& into,
                    bool is_source) {
        if (eol < 0) query->error = context_error(context);
        if (info && info->name) {
            // Copied here because libpulse's structure is valid only during the callback.
            into.push_back(
                {info->name, info->sample_spec.rate, info->sample_spec.channels, info->channel_map, is_source});
        }
        pa_threaded_mainloop_signal(query->loop, 0);
    }
    // PulseAudio lists the monitors of its sinks as sources too, and they are kept like the
    // others.
    static void on_source(pa_context* context, const pa_source_info* info, int eol, void* self) {
        auto* query = static_cast<SnapshotQuery*>(self);
        add(context, info, eol, query, query->snapshot.sources, true);
    }
    static void on_sink(pa_context* context, const pa_sink_info* info, int eol, void* self) {
        auto* query = static_cast<SnapshotQuery*>(self);
        add(context, info, eol, query, query->snapshot.sinks, false);
    }
};

// The server's devices and defaults. The connection and the three queries
// share one time-out, so a stuck server costs one wait, not four.
Result<Snapshot> take_snapshot(const PulseOptions& options) {
    const Deadline deadline = Deadline::after(options.timeout);
    auto opened = Connection::open(options, deadline);
    if (!opened.ok()) return fail(opened.error());
    auto& connection = *opened.value();
    // Declared after `opened`, so it is released before the connection is destroyed and its thread
    // joined.
    Connection::Lock lock(connection.loop());
    pa_context* context = connection.context();
    SnapshotQuery query{connection.loop(), {}, {}};
    // The && chain sends a query only after the one before it has finished, and skips the rest
    // after a time-out or a request that could not be sent.
    bool answered =
        connection.finish(pa_context_get_server_info(context, &SnapshotQuery::on_server, &query), deadline) &&
        connection.finish(pa_context_get_source_info_list(context, &SnapshotQuery::on_source, &query), deadline) &&
        connection.finish(pa_context_get_sink_info_list(context, &SnapshotQuery::on_sink, &query), deadline);
    // Checked before `answered`, since the server's own error says more than a missing answer.
    if (query.error) return fail("PulseAudio device query failed: " + *query.error);
    if (!answered) return fail(no_answer_text(options.timeout));
    // The snapshot is a member of a local, which a plain return would copy.
    return std::move(query.snapshot);
}

// NE stands for native byte order, so samples need no swapping. PulseAudio has no unsigned 16-bit
// and no 64-bit float format, hence the empty result for those two.
std::optional<pa_sample_format_t> pulse_format(SampleFormat format) {
    switch (format) {
        case SampleFormat::U8:
            return PA_SAMPLE_U8;
        case SampleFormat::I16:
            return PA_SAMPLE_S16NE;
        case SampleFormat::I32:
            return PA_SAMPLE_S32NE;
        case SampleFormat::F32:
            return PA_SAMPLE_FLOAT32NE;
        case SampleFormat::U16:
        case SampleFormat::F64:
            return std::nullopt;
    }
    return std::nullopt;
}

// A record stream on a connection of its own: its mainloop thread is the
// thread that runs the data and error callbacks.
class PulseInputStream final : public InputStream {
public:
    static Result<std::unique_ptr<InputStream>> open(const PulseOptions& options, const Endpoint& device,
                                                     const StreamConfig& config, DataCallback on_data,
                                                     ErrorCallback on_error) {
        auto format = pulse_format(config.format);
        if (!format) {
            return fail(std::string("PulseAudio cannot deliver ") + sample_format_text(config.format) + " samples");
        }
        // The cast keeps only the low 8 bits: 258 channels would become 2 and pass as valid. That
        // is why the next check compares the uncut `config.channels` with the maximum first.
        pa_sample_spec spec{*format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
        if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
            return fail("Invalid stream configuration: " + std::to_string(config.channels) + " channels at " +
                        std::to_string(config.sample_rate) + " Hz");
        }
        // One budget for connecting to the server and for opening the stream on it.
        const Deadline deadline = Deadline::after(options.stream_timeout);
        auto opened = Connection::open(options, deadline);
        if (!opened.ok()) return fail(opened.error());

        // From here on the stream owns the connection, so a failed `connect` is undone by the
        // stream's destructor through `stop`.
        auto stream = std::unique_ptr<PulseInputStream>(new PulseInputStream(
            std::move(opened).value(), options.stream_timeout, config.format, std::move(on_data), std::move(on_error)));
        auto connected = stream->connect(options, device, spec, deadline);
        if (!connected.ok()) return fail(connected.error());
        return std::unique_ptr<InputStream>(std::move(stream));
    }

    ~PulseInputStream() override { stop(); }

    bool failed() const override { return failed_; }

    Status play() override {
        // Held for the whole call, so a concurrent `stop` cannot destroy the connection in the
        // middle of it. Both functions take this mutex before the mainloop lock; the reverse order
        // could deadlock.
        std::lock_guard<std::mutex> guard(stop_mutex_);
        // After `stop` both `connection_` and `stream_` are null, so this check must come before
        // their first use.
        if (stopped_) return fail("The stream has been stopped");
        Connection::Lock lock(connection_->loop());
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return fail("The stream is no longer connected");
        Outcome outcome{connection_->loop()};
        // A cork value of 0 lets the stream run. Each `play` gets a fresh deadline, independent of
        // the time spent on opening.
        if (!connection_->finish(pa_stream_cork(stream_, 0, &Outcome::on_done, &outcome), Deadline::after(timeout_))) {
            return fail("PulseAudio did not start the stream: " + no_answer_text(timeout_));
        }
        if (!outcome.success)
            return fail("PulseAudio did not start the stream: " + context_error(connection_->context()));
        return {};
    }

    // Repeated calls return at once, which lets the destructor call it without conditions. It must
    // not be called from the data or error callback, because it joins the thread they run on.
    void stop() override {
        std::lock_guard<std::mutex> guard(stop_mutex_);
        if (stopped_) return;
        stopped_ = true;
        {
            // The block ends before the connection is reset: joining the mainloop thread while
            // holding its lock would deadlock.
            Connection::Lock lock(connection_->loop());
            // Null when `connect` failed before the stream was created.
            if (stream_) {
                // Both callbacks go before the disconnect, so the state change it causes does not
                // reach `on_state` and is not reported as a failure.
                pa_stream_set_read_callback(stream_, nullptr, nullptr);
                pa_stream_set_state_callback(stream_, nullptr, nullptr);
                pa_stream_disconnect(stream_);
                pa_stream_unref(stream_);
                stream_ = nullptr;
            }
        }
        connection_.reset();  // joins the callback thread
    }

private:
    // Receives the server's verdict on uncorking. It lives on the stack of `play`; `finish`
    // cancels an operation that timed out, so no late call writes to it.
    struct Outcome {
        pa_threaded_mainloop* loop;
        bool success = false;
        static void on_done(pa_stream*, int success, void* self) {
            auto* outcome = static_cast<Outcome*>(self);
            outcome->success = success != 0;
            pa_threaded_mainloop_signal(outcome->loop, 0);
        }
    };

    PulseInputStream(std::unique_ptr<Connection> connection, std::chrono::milliseconds timeout, SampleFormat format,
                     DataCallback on_data, ErrorCallback on_error)
        : connection_(std::move(connection)),
          timeout_(timeout),
          format_(format),
          sample_bytes_(sample_format_bytes(format)),
          on_data_(std::move(on_data)),
          on_error_(std::move(on_error)) {}

    // Creates the record stream, corked, and waits until the server has accepted it. Errors up to
    // that point are returned to the caller and do not go to the error callback.
    Status connect(const PulseOptions& options, const Endpoint& source, const pa_sample_spec& spec,
                   const Deadline& deadline) {
        Connection::Lock lock(connection_->loop());
        pa_context* context = connection_->context();
        const std::string& device = source.name;
        // The source's own layout: given any other, the server remaps, and
        // channels without a place in it (aux0, aux1... of a multichannel
        // interface) come out as silence.
        pa_channel_map map = source.channel_map;
        // A stream with another channel count than the source cannot use the source's map, such as
        // one channel from a stereo source. It gets a default layout, extended with auxiliary
        // channels where no standard one fits.
        if (map.channels != spec.channels || !pa_channel_map_valid(&map)) {
            pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        }
        std::string stream_name = options.client_name + " input";
        spec_ = spec;
        stream_ = pa_stream_new(context, stream_name.c_str(), &spec, &map);
        if (!stream_) return fail("Cannot create a PulseAudio stream: " + context_error(context));
        pa_stream_set_state_callback(stream_, &PulseInputStream::on_state, this);

        pa_buffer_attr attr;
        // The value -1 leaves a field to the server. The three fields set together on the next
        // line matter only for playback.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        // The wanted size of one delivery. For 10 ms of stereo F32 at 48000 Hz that is 480 frames
        // of 8 bytes, 3840 bytes; ADJUST_LATENCY asks the server to tune the device's latency to
        // it.
        attr.fragsize =
            static_cast<std::uint32_t>(pa_usec_to_bytes(options.buffer_duration.count() * PA_USEC_PER_MSEC, &spec));
        // A measurement must stay on the device it was started on: when that
        // device goes away the stream fails instead of moving elsewhere.
        auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, device.c_str(), &attr, flags) < 0) {
            return fail("Cannot open '" + device + "': " + context_error(context));
        }
        pa_stream* stream = stream_;
        // The state callback set above does the waking. A failed or terminated stream ends the
        // wait as well, and the state check below tells the two apart.
        bool settled = connection_->wait(
            [stream] {
                pa_stream_state_t s = pa_stream_get_state(stream);
                return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
            },
            deadline);
        if (!settled) return fail("Cannot open '" + device + "': " + no_answer_text(deadline.allowed));
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
            return fail("Cannot open '" + device + "': " + context_error(context));
        }
        // Switches `on_state` from merely waking this function to reporting failures. It is set
        // under the lock, so no state change falls between the check and this line.
        ready_ = true;
        pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);
        return {};
    }

    // Hands over what is readable now and no more, so one call's work is
    // bounded by the data that arrived. The newest readable sample was
    // captured about now, so each buffer was captured as long before now as
    // the data queued from its start on lasts: a reader that was held up
    // (a busy machine) still stamps its buffers when they were heard.
    static void on_read(pa_stream* stream, std::size_t, void* self) {
        auto* me = static_cast<PulseInputStream*>(self);
        // Taken once, before any callback runs, so the time a callback takes does not shift the
        // stamps of later buffers.
        const auto arrived = std::chrono::steady_clock::now();
        std::size_t budget = pa_stream_readable_size(stream);
        while (budget > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            // Zero bytes means that the queue is empty, and then there is nothing to drop. A hole
            // differs: no data but a byte count above zero, and it must be dropped like data.
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            // With 7680 bytes readable in stereo F32 at 48000 Hz, a first buffer of 3840 bytes is
            // stamped 20 ms before `arrived`; the budget then falls to 3840 and the second is
            // stamped 10 ms before.
            const auto queued = std::chrono::microseconds(pa_bytes_to_usec(budget, &me->spec_));
            // A hole (no data) stands for samples the server lost: the
            // receiver counts their time, so the samples after it keep theirs.
            const std::size_t samples = bytes / me->sample_bytes_;
            // `samples` counts single values over all channels: 3840 bytes of F32 are 960 samples,
            // or 480 stereo frames.
            me->guard_.run([&] {
                me->on_data_(data ? InputBuffer(me->format_, data, samples, arrived - queued)
                                  : InputBuffer::hole(me->format_, samples));
            });
            // Only after the callback, because `data` points into the stream's own buffer, which
            // is valid until the drop.
            pa_stream_drop(stream);
            // The last buffer can be larger than what is left of the budget; a plain subtraction
            // would wrap around and keep the loop going.
            budget = bytes >= budget ? 0 : budget - bytes;
        }
    }

    static void on_state(pa_stream* stream, void* self) {
        auto* me = static_cast<PulseInputStream*>(self);
        // Comes before the early return, since `connect` needs the wake-up while `ready_` is still
        // false.
        pa_threaded_mainloop_signal(me->connection_->loop(), 0);
        // Goes on only for the first bad state after opening, so the error callback is called at
        // most once for a stream.
        if (!me->ready_ || me->failure_reported_ || PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return;
        me->failure_reported_ = true;
        // Set before the error callback, so `failed()` already answers true inside it.
        me->failed_ = true;
        // The server's end fails the connection before its streams; a device
        // that went away fails the stream alone.
        pa_context* context = pa_stream_get_context(stream);
        // The second field is true when the whole connection is lost and false when only this
        // stream failed, for example because its source was unplugged.
        StreamError error{"PulseAudio stream failed: " + context_error(context),
                          !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))};
        me->guard_.run([&] { me->on_error_(error); });
    }

    std::unique_ptr<Connection> connection_;
    std::chrono::milliseconds timeout_;
    pa_stream* stream_ = nullptr;
    // Kept from `connect` so that `on_read` can turn byte counts into time.
    pa_sample_spec spec_{};
    SampleFormat format_;
    std::size_t sample_bytes_;
    DataCallback on_data_;
    ErrorCallback on_error_;
    // Touched only under the mainloop lock.
    bool ready_ = false;
    bool failure_reported_ = false;
    CallbackGuard guard_;
    // Read from any thread: the server killed the stream or went away.
    std::atomic<bool> failed_{false};

    // Guards `stopped_` and makes `play` and `stop` exclude each other. The callbacks do not take
    // it, so `stop` can join their thread while holding it.
    std::mutex stop_mutex_;
    bool stopped_ = false;
};

// Describes an endpoint as it was when the snapshot was taken. Later changes on the server do not
// show here; a source that has since vanished shows up as an error when a stream is built.
class PulseDevice final : public Device {
public:
    PulseDevice(PulseOptions options, Endpoint endpoint)
        : options_(std::move(options)), endpoint_(std::move(endpoint)) {}

    Result<std::string> name() const override { return endpoint_.name; }

    Result<std::vector<SupportedConfigRange>> supported_input_configs() const override {
        return endpoint_.is_source ? native_ranges() : std::vector<SupportedConfigRange>{};
    }
    Result<std::vector<SupportedConfigRange>> supported_output_configs() const override {
        return endpoint_.is_source ? std::vector<SupportedConfigRange>{} : native_ranges();
    }
    Result<StreamConfig> default_input_config() const override {
        if (!endpoint_.is_source) return fail("'" + endpoint_.name + "' has no input");
        return native_config();
    }
    Result<StreamConfig> default_output_config() const override {
        if (endpoint_.is_source) return fail("'" + endpoint_.name + "' has no output");
        return native_config();
    }

    Result<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, DataCallback on_data,
                                                            ErrorCallback on_error) override {
        // The requested configuration is not compared with the listed ranges, since the server
        // converts rate, format and channels on its own.
        if (!endpoint_.is_source) return fail("'" + endpoint_.name + "' has no input");
        return PulseInputStream::open(options_, endpoint_, config, std::move(on_data), std::move(on_error));
    }

private:
    StreamConfig native_config() const { return {endpoint_.channels, endpoint_.rate, SampleFormat::F32}; }

    // The native rate is given as both ends of the range, so only unconverted rates are offered: a
    // 48000 Hz source lists 48000 to 48000 four times, once per format.
    std::vector<SupportedConfigRange> native_ranges() const {
        std::vector<SupportedConfigRange> ranges;
        for (SampleFormat format : {SampleFormat::F32, SampleFormat::I16, SampleFormat::I32, SampleFormat::U8}) {
            ranges.push_back({endpoint_.channels, endpoint_.rate, endpoint_.rate, format});
        }
        return ranges;
    }

    PulseOptions options_;
    Endpoint endpoint_;
};

// Answers null both when the server names no default and when the named one is not in the list, so
// callers need a single check.
DevicePtr find_endpoint(const PulseOptions& options, const std::vector<Endpoint>& endpoints,
                        const std::optional<std::string>& name) {
    if (!name) return nullptr;
    for (const Endpoint& endpoint : endpoints) {
        if (endpoint.name == *name) return std::make_shared<PulseDevice>(options, endpoint);
    }
    return nullptr;
}

std::vector<DevicePtr> wrap(const PulseOptions& options, const std::vector<Endpoint>& endpoints) {
    std::vector<DevicePtr> devices;
    for (const Endpoint& endpoint : endpoints) devices.push_back(std::make_shared<PulseDevice>(options, endpoint));
    return devices;
}

}  // namespace

// Any failure, even a server that is not running, looks the same as having no default device;
// `input_devices` is the call that reports the reason.
DevicePtr PulseHost::default_input_device() {
    auto snapshot = take_snapshot(options_);
    if (snapshot.ok()) return find_endpoint(options_, snapshot.value().sources, snapshot.value().default_source);
    return nullptr;
}

DevicePtr PulseHost::default_output_device() {
    auto snapshot = take_snapshot(options_);
    if (snapshot.ok()) return find_endpoint(options_, snapshot.value().sinks, snapshot.value().default_sink);
    return nullptr;
}

// An empty list is a success, the answer of a server without sources; an error means that the
// server could not be asked.
Result<std::vector<DevicePtr>> PulseHost::input_devices() {
    auto snapshot = take_snapshot(options_);
    if (!snapshot.ok()) return fail(snapshot.error());
    return wrap(options_, snapshot.value().sources);
}

// Each call asks the server afresh, so the result follows devices that come and go, at the price
// of a new connection every time.
Result<std::vector<DevicePtr>> PulseHost::output_devices() {
    auto snapshot = take_snapshot(options_);
    if (!snapshot.ok()) return fail(snapshot.error());
    return wrap(options_, snapshot.value().sinks);
}

}  // namespace tarvo::audio
