/*
 * Binds the band calibration commands to their rows. The status, save, load and delete rows work
 * on the calibration state, creation works from the page's arguments alone, and starting a
 * calibration works on the capture stream. Arguments are decoded while the row is built, so a body
 * only ever sees complete, typed values.
 */
#include "src/main/command_adapter.hpp"

#include "src/commands/calibration_commands.hpp"
#include "src/commands/states.hpp"

namespace tarvo::main {

void add_calibration_commands(CommandTable& table) {
    // Insert keeps a row that is already there: a command name used twice would leave the earlier
    // adapter in place without an error.
    table.insert({
        {"get_calibration_status",
         [](Params& p) -> CommandBody {
             auto* state = p.state<commands::CalibrationManagerState>("state");
             auto device_name = p.page<std::string>("deviceName");
             return p.answer([=] { return commands::get_calibration_status(*state, device_name); });
         }},
        {"create_band_calibration",
         [](Params& p) -> CommandBody {
             // No state is named here, so this body is not ordered against the others by any
             // state.
             auto device_name = p.page<std::string>("deviceName");
             auto band_rms_squared = p.page<std::vector<double>>("bandRmsSquared");
             auto reference_level_db = p.page<double>("referenceLevelDb");
             auto sample_rate = p.page<double>("sampleRate");
             return p.answer([=] {
                 return commands::create_band_calibration(device_name, band_rms_squared, reference_level_db,
                                                          sample_rate);
             });
         }},
        {"save_band_calibration",
         [](Params& p) -> CommandBody {
             auto* state = p.state<commands::CalibrationManagerState>("state");
             // The whole profile is decoded before the body exists; one that does not decode
             // rejects the call and never reaches the save.
             auto profile = p.page<records::BandCalibrationProfile>("profile");
             return p.answer([=] { return commands::save_band_calibration(*state, profile); });
         }},
        {"load_band_calibration",
         [](Params& p) -> CommandBody {
             auto* state = p.state<commands::CalibrationManagerState>("state");
             auto device_name = p.page<std::string>("deviceName");
             return p.answer([=] { return commands::load_band_calibration(*state, device_name); });
         }},
        {"delete_band_calibration",
         [](Params& p) -> CommandBody {
             auto* state = p.state<commands::CalibrationManagerState>("state");
             auto device_name = p.page<std::string>("deviceName");
             return p.answer([=] { return commands::delete_band_calibration(*state, device_name); });
         }},
        {"start_calibration",
         [](Params& p) -> CommandBody {
             auto* stream = p.state<commands::AudioStreamState>("streamState");
             auto app = p.app_handle();
             auto device_name = p.page<std::string>("deviceName");
             // Without this key the call is rejected with "invalid args `referenceLevelDb` for
             // command `start_calibration`: ..." and durationSeconds is no longer decoded.
             auto reference_level_db = p.page<double>("referenceLevelDb");
             auto duration_seconds = p.page<double>("durationSeconds");
             return p.answer([=] {
                 return commands::start_calibration(*stream, app, device_name, reference_level_db, duration_seconds);
             });
         }},
    });
}

}  // namespace tarvo::main
