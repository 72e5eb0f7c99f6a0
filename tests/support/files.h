// Whole-file reads and writes for tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Writes `content` as the whole file, creating missing directories; throws
// std::runtime_error when it cannot.
void WriteFile(const std::filesystem::path& path, std::string_view content);

}  // namespace testsupport
