#include "src/commands/band_calibration.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "platform/sys/echo_input.hpp"
#include "platform/sys/log.hpp"
#include "platform/sys/paths.hpp"
#include "platform/sys/text_file.hpp"
#include "platform/sys/whole_file.hpp"

namespace fs = std::filesystem;

namespace tarvo::commands {

namespace {

constexpr std::string_view file_suffix = "_band.json";

// The file a name would have, as the loading line shows it: a long name cut
// short and control characters written as \u{..}, so that no raw control
// character reaches the terminal.
std::string printable_path(const CalibrationManager& manager, std::string_view device_name) {
    return path_text(manager.folder / (echo_input(band_calibration_safe_name(device_name)) + std::string(file_suffix)));
}

// Temporaries of profile saves that a killed process left behind.
void remove_abandoned_profile_temporaries(const fs::path& folder) {
    remove_abandoned_temporaries(folder, [](std::string_view target) { return target.ends_with(file_suffix); });
}

}  // namespace

Result<CalibrationManager> new_calibration_manager() {
    auto home = home_dir();
    if (!home) return fail("Could not find home directory");
    fs::path folder = *home / ".tarvo" / "calibrations";
    // The profiles name the machine's devices.
    if (auto ec = create_private_folder(folder))
        return fail("Failed to create calibration directory: " + os_error_text(ec.value()));
    remove_abandoned_profile_temporaries(folder);
    return CalibrationManager{std::move(folder)};
}

std::string band_calibration_safe_name(std::string_view device_name) {
    std::string safe(device_name);
    for (char& c : safe) {
        switch (c) {
            case '/':
            case '\\':
            case ':':
            case '*':
            case '?':
            case '"':
            case '<':
            case '>':
            case '|':
                c = '_';
                break;
            default:
                break;
        }
    }
    return safe;
}

bool device_name_has_control_character(std::string_view device_name) {
    return has_control_character(device_name);
}

std::optional<fs::path> band_calibration_path(const CalibrationManager& manager, std::string_view device_name) {
    if (device_name_has_control_character(device_name)) return std::nullopt;
    return manager.folder / (band_calibration_safe_name(device_name) + std::string(file_suffix));
}

bool band_calibration_exists(const CalibrationManager& manager, std::string_view device_name) {
    auto path = band_calibration_path(manager, device_name);
    std::error_code ec;
    return path && fs::exists(*path, ec);
}

namespace {

// The profile in the device's file. A file that is there but gives no usable
// factor (unreadable, unparsable, or a factor that is not a positive finite
// number) fails with a text that names the file, so the person can find it.
Result<records::BandCalibrationProfile> read_band_calibration_file(const CalibrationManager& manager,
                                                                   const std::string& device_name) {
    auto path = band_calibration_path(manager, device_name);
    std::error_code ec;
    if (!path || !fs::exists(*path, ec))
        return fail("No band calibration found for device: " + echo_input(device_name));
    const std::string file = " (file \"" + printable_path(manager, device_name) + "\")";
    auto text = read_whole_text_file(*path);
    if (!text.ok()) return fail("Failed to read band calibration file: " + text.error().message + file);
    auto profile = json::from_json_text<records::BandCalibrationProfile>(text.value());
    if (!profile.ok()) return fail("Failed to parse band calibration file: " + profile.error().message + file);
    if (!usable_calibration_factor(profile.value().calibration_factor)) {
        return fail("Unusable band calibration file: the calibration factor " +
                    json::format_double(profile.value().calibration_factor) + " is not a positive finite number" +
                    file);
    }
    return profile;
}

}  // namespace

bool usable_calibration_factor(double factor) {
    return std::isfinite(factor) && factor > 0.0;
}

bool band_calibration_usable(const CalibrationManager& manager, const std::string& device_name) {
    return read_band_calibration_file(manager, device_name).ok();
}

Result<records::BandCalibrationProfile> load_band_calibration_file(const CalibrationManager& manager,
                                                                   const std::string& device_name) {
    log::out("Loading band calibration from: " + printable_path(manager, device_name));
    return read_band_calibration_file(manager, device_name);
}

Status save_band_calibration_file(const CalibrationManager& manager, const records::BandCalibrationProfile& profile) {
    auto path = band_calibration_path(manager, profile.device_id);
    if (!path) return fail("Failed to write band calibration file: the device name holds a control character");
    remove_abandoned_profile_temporaries(manager.folder);
    // As private as the configuration: a profile tells which devices were used where.
    if (auto written = replace_whole_file(*path, json::to_json(profile, true), 0600); !written.ok()) {
        return fail("Failed to write band calibration file: " + written.error().message);
    }
    return {};
}

Status delete_band_calibration_file(const CalibrationManager& manager, std::string_view device_name) {
    auto path = band_calibration_path(manager, device_name);
    std::error_code ec;
    if (!path || !fs::exists(*path, ec)) return {};
    // unlink, not remove: a folder that happens to carry the file's name is
    // no profile and stays, with the system's reason.
    if (::unlink(path->c_str()) != 0) return fail("Failed to delete band calibration file: " + os_error_text(errno));
    return {};
}

}  // namespace tarvo::commands
