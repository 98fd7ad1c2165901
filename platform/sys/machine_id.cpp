#include "platform/sys/machine_id.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/sys/digest.hpp"
#include "platform/sys/paths.hpp"
#include "platform/sys/whole_file.hpp"

namespace tarvo {
namespace {

std::string trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n";
    auto begin = text.find_first_not_of(space);
    if (begin == std::string_view::npos) return {};
    return std::string(text.substr(begin, text.find_last_not_of(space) + 1 - begin));
}

std::variant<std::string, Error> read_id_file(const std::filesystem::path& path) {
    auto content = read_whole_file(path);
    if (auto* err = std::get_if<Error>(&content)) return Error{"cannot read " + path_text(path) + ": " + err->message};
    std::string id = trimmed(std::get<std::string>(content));
    // An empty file is a machine whose id was never set up: no identifier.
    if (id.empty()) return Error{path_text(path) + " holds no machine id"};
    return id;
}

std::variant<std::string, Error> system_id(const std::vector<std::filesystem::path>& files) {
    if (files.empty()) return Error{"no machine id source"};
    std::string problems;
    for (const auto& file : files) {
        auto id = read_id_file(file);
        if (auto* text = std::get_if<std::string>(&id)) return std::move(*text);
        if (!problems.empty()) problems += "; ";
        problems += std::get<Error>(id).message;
    }
    return Error{problems};
}

std::variant<std::string, Error> system_host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return Error{std::string("cannot read host name: ") + std::strerror(errno)};
    return std::string(name);
}

}  // namespace

std::variant<std::string, Error> read_machine_id(const MachineIdSources& sources) {
    auto id = system_id(sources.id_files);
    if (auto* error = std::get_if<Error>(&id)) return std::move(*error);
    auto host = sources.host_name ? std::variant<std::string, Error>(*sources.host_name) : system_host_name();
    if (auto* error = std::get_if<Error>(&host)) return std::move(*error);
    return to_hex(hmac_sha256(TARVO_APP_KEY, std::get<std::string>(id) + std::get<std::string>(host)));
}

std::variant<std::string, Error> machine_identifier(const MachineIdSources& sources) {
    auto id = read_machine_id(sources);
    if (auto* error = std::get_if<Error>(&id)) return Error{"Failed to get machine ID: " + error->message};
    return id;
}

std::variant<std::string, Error> machine_identifier() { return machine_identifier(MachineIdSources{}); }

}  // namespace tarvo
