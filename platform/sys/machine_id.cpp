/*
 * Builds a keyed digest that identifies the host from an id file and the host name. The files are
 * tried in turn, and one that cannot be read or is blank just adds its message to a list, which is
 * returned when no file gives an id. The host name comes from the caller if set, else from the
 * system. Failures pass up as results, and machine_identifier puts its own prefix before them.
 */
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
    // The line break that ends an id file must not reach the digest: "ab12\n" has its last kept
    // character at 3, so 3 + 1 - 0 = 4 characters are taken.
    return std::string(text.substr(begin, text.find_last_not_of(space) + 1 - begin));
}

Result<std::string> read_id_file(const std::filesystem::path& path) {
    auto content = read_whole_file(path);
    if (!content.ok()) return fail("cannot read " + path_text(path) + ": " + content.error().message);
    std::string id = trimmed(content.value());
    // An empty file is a machine whose id was never set up: no identifier.
    if (id.empty()) return fail(path_text(path) + " holds no machine id");
    return id;
}

Result<std::string> system_id(const std::vector<std::filesystem::path>& files) {
    if (files.empty()) return fail("no machine id source");
    std::string problems;
    for (const auto& file : files) {
        auto id = read_id_file(file);
        if (id.ok()) return std::move(id).value();
        if (!problems.empty()) problems += "; ";
        problems += id.error().message;
    }
    return fail(problems);
}

Result<std::string> system_host_name() {
    // Zero-filled and passed one byte short, so even a name cut to fit ends in a NUL.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return fail(std::string("cannot read host name: ") + std::strerror(errno));
    return std::string(name);
}

}  // namespace

Result<std::string> read_machine_id(const MachineIdSources& sources) {
    auto id = system_id(sources.id_files);
    if (!id.ok()) return fail(id.error());
    auto host = sources.host_name ? Result<std::string>(*sources.host_name) : system_host_name();
    if (!host.ok()) return fail(host.error());
    return to_hex(hmac_sha256(TARVO_APP_KEY, id.value() + host.value()));
}

Result<std::string> machine_identifier(const MachineIdSources& sources) {
    auto id = read_machine_id(sources);
    // Only the message is carried over; the kind of the new error is 0.
    if (!id.ok()) return fail("Failed to get machine ID: " + id.error().message);
    return id;
}

Result<std::string> machine_identifier() {
    return machine_identifier(MachineIdSources{});
}

}  // namespace tarvo
