#include "src/main/dispatch.hpp"

#include <exception>
#include <memory>

#include "platform/sys/fatal.hpp"
#include "platform/sys/ordered_jobs.hpp"
#include "src/main/command_adapter.hpp"

namespace tarvo::main {

namespace {

const CommandTable& command_table() {
    static const CommandTable table = [] {
        CommandTable t;
        t.emplace("greet", [](Params& p) -> CommandBody {
            auto name = p.page<std::string>("name");
            return p.answer([=] { return greet(name); });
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

// The program's one line of command bodies.
OrderedJobs& command_jobs() {
    static OrderedJobs jobs;
    return jobs;
}

// Runs the body; a body that panics (a failed check, a poisoned state) or
// throws answers its call with an error instead of leaving the page waiting.
// The panic hook has logged a panic; anything else is reported here first.
void run_body(const CommandBody& body, host::Call& call) noexcept {
    std::string reason;
    try {
        body(call);
        return;
    } catch (const Panic& p) {
        reason = p.what();
    } catch (const std::exception& e) {
        report_escaped_exception(std::current_exception());
        reason = e.what();
    } catch (...) {
        report_escaped_exception(std::current_exception());
        reason = "<unknown>";
    }
    call.reject(json_string("Internal error in command `" + call.name + "`: " + reason));
}

// Builds the call's parameters; a refused call is settled and has no body.
template <class Run>
bool build_and_run(host::Call& call, Run&& run) {
    const auto& table = command_table();
    auto it = table.find(call.name);
    if (it == table.end()) return false;
    Params params(call);
    CommandBody body = it->second(params);
    if (params.rejected()) {
        call.reject(json_string(*params.rejection()));
        return true;
    }
    run(std::move(body), params);
    return true;
}

}  // namespace

std::map<std::string, CommandDescription> describe_commands(json::TypeScriptTypes& types) {
    std::map<std::string, CommandDescription> described;
    for (const auto& [name, row] : command_table()) {
        CommandDescription& d = described[std::string(name)];
        Params params(types, d);
        row(params);
    }
    return described;
}

std::string greet(const std::string& name) {
    return "Hello, " + name + "! Welcome to Sonvara!";
}

bool invoke_handler(host::Call& call) {
    return build_and_run(call, [&](CommandBody body, const Params&) { run_body(body, call); });
}

bool dispatch_command(host::Call& call) {
    return build_and_run(call, [&](CommandBody body, const Params& params) {
        auto taken = std::make_shared<host::Call>(std::move(call));
        command_jobs().post(params.state_keys(),
                            [taken, body = std::move(body), held = params.held()] { run_body(body, *taken); });
    });
}

}  // namespace tarvo::main
