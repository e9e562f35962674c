// Test support: a private temporary directory that removes itself, and whole
// files read and written in one call.
#ifndef TESTS_SUPPORT_SCRATCH_DIR_H
#define TESTS_SUPPORT_SCRATCH_DIR_H

#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

// A new directory below the system's temporary directory, named after
// prefix, created 0700; removed with everything in it by the destructor.
// Throws std::filesystem::filesystem_error when it cannot be made. A moved
// directory belongs to its new owner.
class ScratchDir {
  public:
    explicit ScratchDir(std::string_view prefix = "zoq");
    ~ScratchDir();
    ScratchDir(ScratchDir &&other) noexcept;
    ScratchDir &operator=(ScratchDir &&other) noexcept;

    const std::filesystem::path &path() const { return path_; }
    std::string str() const { return path_.string(); }
    // The path of name inside the directory.
    std::string file(std::string_view name) const { return (path_ / name).string(); }

    // Removes the directory now; true when it is gone. A process that was
    // writing in it may still be finishing, so a failed removal is tried
    // again for a while.
    bool remove() noexcept;

  private:
    std::filesystem::path path_;
};

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::string &path);
// Replaces the file's contents with text.
void write_file(const std::string &path, std::string_view text);

}  // namespace testsupport

#endif  // TESTS_SUPPORT_SCRATCH_DIR_H
