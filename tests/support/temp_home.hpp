// Points HOME and the XDG folders of the process into a fresh temporary folder
// for one test, so nothing touches the real home; restores every variable and
// removes the folder afterwards.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tarvo::test {

// Changes environment variables for the length of a scope and puts them back at its end. ScopedEnv
// notes a variable's old state before its first change; TempHome owns one and uses it to redirect
// the home folders into a directory it creates. The environment belongs to the whole process, so
// make changes while no other thread is reading it.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name) {
        // Keeps the first state seen: a variable that was a, then set to b and c, goes back to a.
        if (saved_.count(name)) return;
        const char* value = std::getenv(name.c_str());
        // An absent variable is stored as nullopt, apart from one set to empty text, so the
        // destructor knows to unset it.
        saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

class TempHome {
public:
    TempHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-home-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so pattern must be a writable string.
        root_ = ::mkdtemp(pattern.data());
        home_ = root_ / "home";
        std::filesystem::create_directories(home_);
        env_.set("HOME", home_.string());
        env_.set("XDG_CONFIG_HOME", (home_ / ".config").string());
        env_.set("XDG_DATA_HOME", (home_ / ".local/share").string());
        // Unset, so that an inherited value cannot lead outside the temporary home.
        env_.unset("XDG_DOCUMENTS_DIR");
        env_.unset("XDG_DESKTOP_DIR");
    }
    ~TempHome() {
        // The error_code overload reports failure without throwing, as a destructor must not
        // throw.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }  // scratch space outside home
    const std::filesystem::path& home() const { return home_; }
    ScopedEnv& env() { return env_; }

private:
    std::filesystem::path root_;
    std::filesystem::path home_;
    // Restored after the destructor body has run, so the variables still name the folder while it
    // is being removed.
    ScopedEnv env_;
};

}  // namespace tarvo::test
