#include "src/main/dispatch.hpp"

#include "src/main/command_adapter.hpp"

namespace tarvo::main {

namespace {

const CommandTable& command_table() {
    static const CommandTable table = [] {
        CommandTable t;
        t.emplace("greet", [](host::Call& c, Params& p) {
            auto name = p.page<std::string>("name");
            if (p.rejected()) return;
            settle(c, greet(name));
        });
        add_config_commands(t);
        add_admin_commands(t);
        add_capture_commands(t);
        add_calibration_commands(t);
        add_report_commands(t);
        add_session_commands(t);
        return t;
    }();
    return table;
}

}  // namespace

std::string greet(const std::string& name) { return "Hello, " + name + "! Welcome to Sonvara!"; }

bool invoke_handler(host::Call& call) {
    const auto& table = command_table();
    auto it = table.find(call.name);
    if (it == table.end()) return false;
    Params params(call);
    it->second(call, params);
    if (params.rejected()) call.reject(json_string(*params.rejection()));
    return true;
}

}  // namespace tarvo::main
