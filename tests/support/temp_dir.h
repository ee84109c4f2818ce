#pragma once

#include <string>

namespace testsupport {

// A fresh directory under /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes a file (mode 0755 when executable) and returns its path.
    std::string write(const std::string& name, const std::string& content,
                      bool executable = false) const;

private:
    std::string path_;
};

}  // namespace testsupport
