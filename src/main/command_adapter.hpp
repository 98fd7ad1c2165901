// What every command adapter is made of: parameters built from the call in
// the order of the command's row, then the body, which runs to completion and
// settles the call. Each group of commands adds its rows to the table in a
// file of its own.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/host/app_handle.hpp"
#include "platform/json/record.hpp"
#include "platform/json/typescript.hpp"
#include "platform/sys/ordered_jobs.hpp"
#include "platform/sys/result.hpp"

namespace tarvo::main {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

using host::json_string;

// What a row tells of itself without a call: the keys and types of its
// arguments and the type of its answer, in their TypeScript form.
struct CommandDescription {
    struct Argument {
        std::string key;
        std::string type;
        bool optional = false;
    };
    std::vector<Argument> arguments;
    std::string answer = "null";
};

template <class T>
struct is_result : std::false_type {};
template <class T, class E>
struct is_result<Result<T, E>> : std::true_type {
    using answered = T;
};

struct Nothing {};

// A command's body with its parameters bound: runs the command and settles
// the call it is given (or takes it over to settle later).
using CommandBody = std::function<void(host::Call&)>;

// Settling: a body gives a plain result, nothing, or a Result; a Result's
// value is always encoded as a value (a text or null value included), and a
// Status settles with null.
template <class T>
void settle(host::Call& call, const T& result) {
    call.resolve(json::to_json(result));
}
inline void settle(host::Call& call, Nothing) {
    call.resolve("null");
}
template <class T>
void settle(host::Call& call, const Result<T>& result) {
    if (!result.ok()) {
        call.reject(json_string(result.error().message));
    } else if constexpr (std::is_void_v<T>) {
        call.resolve("null");
    } else {
        // Encoded as a value even when it is an optional text.
        call.resolve(json::to_json(result.value()));
    }
}

// The TypeScript form of what a body settles a call with (see settle).
template <class T>
std::string answer_form(json::TypeScriptTypes& types) {
    if constexpr (std::is_void_v<T> || std::is_same_v<T, Nothing>) {
        return "null";
    } else if constexpr (is_result<T>::value) {
        return answer_form<typename is_result<T>::answered>(types);
    } else {
        return types.of<T>();
    }
}

// Builds one command's parameters from its call, in the order of the row. The
// first parameter that cannot be built rejects the call with its text: the
// ones after it are not built (`rejected()`), the body the row returns never
// runs, and the dispatcher settles the call with `rejection()`.
class Params {
public:
    explicit Params(host::Call& call) : call_(&call) {}

    // Describing a row instead of building a call: every key is noted with
    // its type, no state is looked up and the body is never run.
    Params(json::TypeScriptTypes& types, CommandDescription& description)
        : describing_(Describing{&types, &description}) {}

    // A value from the page's argument object under its camelCase key; a
    // default value once the call is rejected.
    template <class T>
    T page(std::string_view key) {
        if (describing_) {
            describing_->out->arguments.push_back(
                {std::string(key), describing_->types->of<T>(), is_optional<T>::value});
            return T{};
        }
        if (rejected()) return T{};
        const host::Call& call = *call_;
        const auto* args = std::get_if<json::Value>(&call.body);
        if (!args) {
            return reject<T>(invalid(key, "command " + call.name + " expected a value for key " + std::string(key) +
                                              " but the IPC call used a bytes payload"));
        }
        const json::Value* value = args->find(key);
        if (!value) {
            if constexpr (is_optional<T>::value) {
                return T{};
            } else {
                return reject<T>(invalid(key, "command " + call.name + " missing required key " + std::string(key)));
            }
        }
        auto decoded = json::from_value<T>(*value);
        if (!decoded.ok()) return reject<T>(invalid(key, decoded.error().message));
        return std::move(decoded).value();
    }

    // How a body uses a managed state, for the order in which bodies run: a
    // body that works on it waits for every earlier body naming it, and later
    // ones wait for it; a body that only copies something out of it at its
    // start waits for the earlier ones and holds up no later one.
    enum class Use { works_on, first_look };

    // A managed state, found by its type (not locked); none once the call is
    // rejected. `field_in_error` is no lookup key: it only names the body's
    // parameter in the rejection when the state is not managed.
    template <class S>
    S* state(std::string_view field_in_error, Use use = Use::works_on) {
        if (describing_ || rejected()) return nullptr;
        const host::Call& call = *call_;
        auto found = call.app.states().get<S>();
        if (!found) {
            return reject<S*>("state not managed for field `" + std::string(field_in_error) + "` on command `" +
                              call.name + "`. You must call `.manage()` before using this command");
        }
        (use == Use::works_on ? keys_.exclusive : keys_.after).push_back(found.get());
        held_.push_back(found);
        return found.get();
    }

    // The states the body names, by how it uses them.
    const OrderedJobs::Keys& state_keys() const { return keys_; }
    // Keeps the states alive for as long as the body may run.
    std::vector<std::shared_ptr<void>> held() const { return held_; }

    host::AppHandle app_handle() const { return call_ ? call_->app : host::AppHandle(nullptr, {}); }

    // The body that settles the call with what `run` returns (see settle).
    template <class Run>
    CommandBody answer(Run run) {
        using Answer = std::invoke_result_t<Run&>;
        if (describing_) describing_->out->answer = answer_form<Answer>(*describing_->types);
        return [run](host::Call& c) mutable {
            if constexpr (std::is_void_v<Answer>) {
                run();
                settle(c, Nothing{});
            } else {
                settle(c, run());
            }
        };
    }

    // A body that takes the call over and settles it later with an Answer.
    template <class Answer, class Body>
    CommandBody answer_later(Body body) {
        if (describing_) describing_->out->answer = answer_form<Answer>(*describing_->types);
        return body;
    }

    bool rejected() const { return rejection_.has_value(); }
    const std::optional<std::string>& rejection() const { return rejection_; }

private:
    std::string invalid(std::string_view key, const std::string& reason) const {
        return "invalid args `" + std::string(key) + "` for command `" + call_->name + "`: " + reason;
    }
    template <class T>
    T reject(std::string text) {
        rejection_ = std::move(text);
        return T{};
    }

    struct Describing {
        json::TypeScriptTypes* types;
        CommandDescription* out;
    };
    host::Call* call_ = nullptr;
    std::optional<Describing> describing_;
    std::vector<std::shared_ptr<void>> held_;  // keeps the states alive for the call
    OrderedJobs::Keys keys_;
    std::optional<std::string> rejection_;
};

// A row of the table: builds the parameters and answers the body. Once the
// call is rejected the body it answers is never run.
using Adapter = std::function<CommandBody(Params&)>;
using CommandTable = std::unordered_map<std::string_view, Adapter>;

// A row whose only parameter is the managed state S under `state`.
template <class S, class Query>
Adapter state_query(Query query) {
    return [query](Params& p) -> CommandBody {
        auto* state = p.state<S>("state");
        return p.answer([=] { return query(*state); });
    };
}

// Runs `work`, which answers `call`. Work that panics (a failed check, a
// poisoned state) or throws answers it with "Internal error in command
// `{name}`: {message}" instead of leaving the page waiting; the panic hook has
// logged a panic, anything else is reported through it here. A call the work
// had taken over (moved) is not answered here.
void answer_failure(host::Call& call, const std::function<void()>& work) noexcept;

// Every row of the table described, by command name.
std::map<std::string, CommandDescription> describe_commands(json::TypeScriptTypes& types);

// The rows of each command group.
void add_config_commands(CommandTable& table);
void add_admin_commands(CommandTable& table);
void add_capture_commands(CommandTable& table);
void add_calibration_commands(CommandTable& table);
void add_report_commands(CommandTable& table);
void add_session_commands(CommandTable& table);

}  // namespace tarvo::main
