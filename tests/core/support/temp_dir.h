// A fresh folder for one test, removed afterwards; optionally the per-user folders point into it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace tesl::testing {

// Gives a test a folder under the system's temporary directory that lives as long as the object,
// and can redirect the per-user configuration and data variables into one. UserFolders owns a
// TempDir, saves both variables before overwriting them, and puts them back in its destructor,
// before the folder itself is removed.
class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tesl-core-XXXXXX").string();
        // mkdtemp fills in the X's in place, so the pattern is the real path only after it
        // succeeds; a failure leaves the path empty.
        path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Points XDG_CONFIG_HOME and XDG_DATA_HOME into a temporary folder for its lifetime.
class UserFolders {
  public:
    UserFolders() {
        Save("XDG_CONFIG_HOME", config_);
        Save("XDG_DATA_HOME", data_);
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    }
    ~UserFolders() {
        Restore("XDG_CONFIG_HOME", config_);
        Restore("XDG_DATA_HOME", data_);
    }
    const TempDir& Dir() const { return dir_; }

  private:
    struct Saved {
        bool set = false;
        std::string value;
    };
    static void Save(const char* name, Saved& saved) {
        const char* v = getenv(name);
        // Unset and set-to-empty are kept apart, so that Restore can unset a variable that was not
        // there before.
        saved.set = v != nullptr;
        if (v != nullptr)
            saved.value = v;
    }
    static void Restore(const char* name, const Saved& saved) {
        if (saved.set) {
            setenv(name, saved.value.c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    TempDir dir_;
    Saved config_;
    Saved data_;
};

}  // namespace tesl::testing
