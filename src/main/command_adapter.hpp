// What every command adapter is made of: parameters built from the call in
// the order of the command's row, the body run to completion, the call
// settled. Each group of commands adds its rows to the table in a file of its
// own.
#pragma once

#include <functional>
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
#include "platform/sys/error.hpp"

namespace tarvo::main {

// A parameter that could not be built: the call is rejected with this text
// and the body does not run.
struct Rejection {
    std::string text;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

using host::json_string;

// Builds one command's parameters from its call.
class Params {
public:
    explicit Params(host::Call& call) : call_(call) {}

    // A value from the page's argument object under its camelCase key.
    template <class T>
    T page(std::string_view key) {
        const auto* args = std::get_if<json::Value>(&call_.body);
        if (!args) {
            throw invalid(key, "command " + call_.name + " expected a value for key " + std::string(key) +
                                   " but the IPC call used a bytes payload");
        }
        const json::Value* value = args->find(key);
        if (!value) {
            if constexpr (is_optional<T>::value) {
                return T{};
            } else {
                throw invalid(key, "command " + call_.name + " missing required key " + std::string(key));
            }
        }
        auto decoded = json::from_value<T>(*value);
        if (auto* err = std::get_if<Error>(&decoded)) throw invalid(key, err->message);
        return std::get<T>(std::move(decoded));
    }

    // A managed state, found by its type (not locked). `field_in_error` is no
    // lookup key: it only names the body's parameter in the rejection when
    // the state is not managed.
    template <class S>
    S& state(std::string_view field_in_error) {
        auto found = call_.app.states().get<S>();
        if (!found) {
            throw Rejection{"state not managed for field `" + std::string(field_in_error) + "` on command `" + call_.name +
                            "`. You must call `.manage()` before using this command"};
        }
        held_.push_back(found);
        return *found;
    }

    host::AppHandle app_handle() const { return call_.app; }

private:
    Rejection invalid(std::string_view key, const std::string& reason) const {
        return Rejection{"invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + reason};
    }

    host::Call& call_;
    std::vector<std::shared_ptr<void>> held_;  // keeps the states alive for the call
};

// Settling: a body gives a plain result, an error text (optional<string> for
// bodies with no result) or a result-or-error variant, whose result is always
// encoded as a value (a text or null result included).
struct Nothing {};

template <class T>
void settle(host::Call& call, const T& result) {
    call.resolve(json::to_json(result));
}
inline void settle(host::Call& call, Nothing) { call.resolve("null"); }
inline void settle(host::Call& call, const std::optional<std::string>& error) {
    if (error) {
        call.reject(json_string(*error));
    } else {
        call.resolve("null");
    }
}
template <class T>
void settle(host::Call& call, const std::variant<T, Error>& result) {
    if (auto* err = std::get_if<Error>(&result)) {
        call.reject(json_string(err->message));
    } else {
        // Encoded as a value even when it is an optional text.
        call.resolve(json::to_json(std::get<T>(result)));
    }
}

using Adapter = std::function<void(host::Call&, Params&)>;
using CommandTable = std::unordered_map<std::string_view, Adapter>;

// The rows of each command group.
void add_config_commands(CommandTable& table);
void add_admin_commands(CommandTable& table);
void add_capture_commands(CommandTable& table);
void add_calibration_commands(CommandTable& table);

}  // namespace tarvo::main
