/*
 * A non-empty path_ marks ownership of a directory on disk. The constructor sets it, a move
 * empties it in the source, and remove(), shared by the destructor and move assignment, clears it
 * once the tree is gone.
 */
#include "tests/support/scratch_dir.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace testsupport {

ScratchDir::ScratchDir(std::string_view prefix) {
    std::string tmpl = (fs::temp_directory_path() / prefix).string() + ".XXXXXX";
    // mkdtemp overwrites the six X's in place, so tmpl holds the real path afterwards.
    if (mkdtemp(tmpl.data()) == nullptr) {
        throw fs::filesystem_error("cannot make a scratch directory", tmpl,
                                   std::error_code(errno, std::generic_category()));
    }
    path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    remove();
}

ScratchDir::ScratchDir(ScratchDir &&other) noexcept : path_(std::exchange(other.path_, {})) {}

ScratchDir &ScratchDir::operator=(ScratchDir &&other) noexcept {
    if (this != &other) {
        // The old tree must go before its path is overwritten, or nothing would remember it.
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

bool ScratchDir::remove() noexcept {
    std::error_code ec;
    // At most 100 tries 20 ms apart, about 2 s of sleeping; an empty path_ skips the loop and
    // counts as removed.
    for (int attempt = 0; attempt < 100 && !path_.empty(); ++attempt) {
        fs::remove_all(path_, ec);
        if (!ec) {
            path_.clear();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return path_.empty();
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace testsupport
