/*
 * Creates a unique directory with mkdtemp, which fills in the XXXXXX of the pattern in place, and
 * deletes the whole tree on destruction with errors ignored. write creates or truncates a file,
 * then sets its mode.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
    char pattern[] = "/tmp/talvoren-test-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content,
                           bool executable) const {
    const std::string target = file(name);
    {
        // The inner block closes the stream, so the content is complete before the path is
        // returned.
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << content;
    }
    ::chmod(target.c_str(), executable ? 0755 : 0644);
    return target;
}

}  // namespace testsupport
