/*
 * Creates one folder in the system's temporary directory on the first TempDir call, returns its
 * path on every call and deletes it at normal process exit.
 */
#include "torture_env.h"

#include <chrono>
#include <string>
#include <system_error>

namespace torture {
namespace {

struct Folder {
    Folder() {
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path = std::filesystem::temp_directory_path() / ("qor-torture-" + std::to_string(stamp));
        std::filesystem::create_directories(path);
    }
    ~Folder() {
        std::error_code ec;
        // With ec, a failed removal is not thrown out of the destructor.
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

}  // namespace

const std::filesystem::path& TempDir() {
    static Folder folder;
    return folder.path;
}

}  // namespace torture
