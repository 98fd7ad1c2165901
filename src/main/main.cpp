// The program's entry: installs the panic log, loads the configuration,
// registers the managed states and handlers with the host, builds the
// application context and hands the main thread to the window's event loop.
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/context.hpp"
#include "platform/audio/pulse_host.hpp"
#include "platform/host/builder.hpp"
#include "platform/sys/fatal.hpp"
#include "src/commands/config_store.hpp"
#include "src/commands/states.hpp"
#include "src/main/dispatch.hpp"
#include "src/main/panic_log.hpp"
#include "src/main/startup.hpp"

namespace {

bool has_flag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], flag) == 0) return true;
    }
    return false;
}

void run_program(int argc, char** argv) {
    using namespace tarvo;
    using namespace tarvo::main;
    install_panic_log();

    records::AppConfig config = commands::load_app_config();
    session::SessionManager sessions = configured_session_manager(config);

    host::Builder builder;
    builder.manage(std::make_shared<commands::AudioStreamState>(audio::new_audio_stream_state()))
        .manage(
            std::make_shared<commands::DeviceManagerState>(audio::DeviceManager{std::make_shared<audio::PulseHost>()}));
    auto calibrations = commands::new_calibration_manager();
    if (auto* err = std::get_if<Error>(&calibrations)) panic("Failed to initialize CalibrationManager: " + err->message);
    builder
        .manage(std::make_shared<commands::CalibrationManagerState>(
            std::get<commands::CalibrationManager>(std::move(calibrations))))
        .manage(std::make_shared<commands::SessionManagerState>(std::move(sessions)))
        .manage(std::make_shared<commands::AppConfigState>(std::move(config)))
        .manage(std::make_shared<commands::AdminSessionState>());

    // The upload retry is not part of this build: a stored credential is read
    // and nothing is started.
    builder.setup([](host::AppHandle app) { start_sync_on_setup(app, UploadRetryStarter{}); })
        .invoke_handler(invoke_handler)
        .on_window_event(on_window_event);

    app::AppContext context = build_context_on_large_stack(app::embedded_page_files());

    host::RunOptions options;
    options.automation = has_flag(argc, argv, "--automation");
    try {
        builder.run(context.host_config(), options);
    } catch (const std::runtime_error& e) {
        panic(std::string("error while running the application: ") + e.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        run_program(argc, argv);
    } catch (const tarvo::Panic&) {
        return 101;
    } catch (...) {
        tarvo::report_escaped_exception(std::current_exception());
        return 101;
    }
    return 0;
}
