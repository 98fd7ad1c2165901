// The program's entry: installs the panic log, loads the configuration,
// registers the managed states and handlers with the host, builds the
// application context and hands the main thread to the window's event loop.
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "app/context.hpp"
#include "platform/audio/pulse_host.hpp"
#include "platform/host/builder.hpp"
#include "platform/host/start_failure.hpp"
#include "platform/sys/fatal.hpp"
#include "src/commands/config_store.hpp"
#include "src/commands/states.hpp"
#include "src/main/dispatch.hpp"
#include "src/main/panic_log.hpp"
#include "src/main/startup.hpp"
#include "src/sync/uploader.hpp"

namespace {

bool has_flag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], flag) == 0) return true;
    }
    return false;
}

int run_program(int argc, char** argv) {
    using namespace tarvo;
    using namespace tarvo::main;
    install_panic_log();
    // Before anything reads or writes the home: a second start on it only
    // brings the running program's window to the front.
    HomeClaim home = claim_home();
    if (home.unheld) host::show_start_failure("Tarvo cannot start", home.unheld->headline + ".", home.unheld->details);
    if (home.end_with) return *home.end_with;

    records::AppConfig config = commands::load_app_config();
    session::SessionManager sessions = configured_session_manager(config);

    host::Builder builder;
    auto stream = std::make_shared<commands::AudioStreamState>(audio::new_audio_stream_state());
    builder.manage(stream).manage(
        std::make_shared<commands::DeviceManagerState>(audio::DeviceManager{std::make_shared<audio::PulseHost>()}));
    auto calibrations = commands::new_calibration_manager();
    if (!calibrations.ok()) panic("Failed to initialize CalibrationManager: " + calibrations.error().message);
    builder.manage(std::make_shared<commands::CalibrationManagerState>(std::move(calibrations).value()))
        .manage(std::make_shared<commands::SessionManagerState>(std::move(sessions)))
        .manage(std::make_shared<commands::AppConfigState>(std::move(config)))
        .manage(std::make_shared<commands::AdminSessionState>());

    // The retry of pending uploads waits for the interrupted sessions to be
    // completed, and leaves those whose report is yet to be made to its saving.
    builder
        .setup([](host::AppHandle app) {
            start_session_recovery(app, [app](std::vector<std::string> left_to_report) {
                start_sync_on_setup(app, [&left_to_report](std::string credential, std::string machine_id) {
                    sync::spawn_startup_sync(std::move(credential), std::move(machine_id), std::move(left_to_report));
                });
            });
        })
        .invoke_handler(dispatch_command)
        .on_window_event(on_window_event);

    app::AppContext context = build_context_on_large_stack(app::embedded_page_files());

    host::RunOptions options;
    options.automation = has_flag(argc, argv, "--automation");
    if (home.lock) {
        options.present_requests = home.lock->requests();
        options.take_present_request = [&lock = *home.lock] { return lock.take_request(); };
    }
    auto host_config = context.host_config();
    Status ran = host_config.ok() ? builder.run(std::move(host_config).value(), options) : Status(host_config.error());
    if (!ran.ok()) panic("error while running the application: " + ran.error().message);
    // The last stream's figures (its longest data callback) are logged as it ends.
    audio::end_stream_at_quit(*stream->lock(), std::chrono::seconds(2));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run_program(argc, argv);
    } catch (const tarvo::Panic&) {
        return 101;
    } catch (...) {
        tarvo::report_escaped_exception(std::current_exception());
        return 101;
    }
    return 0;
}
