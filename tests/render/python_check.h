// Runs a short Python program over texts that velctl wrote, so that an
// independent YAML or TOML reader checks them.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace rendertest {

// Writes each text to a file, runs `python3 -c program file...` and returns
// what the program printed (its errors included).
inline std::string RunPython(const std::string& program, const std::vector<std::string>& texts) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("velctl-render-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  std::filesystem::create_directories(dir);
  std::string command = "python3 -c '" + program + "'";
  for (size_t i = 0; i < texts.size(); ++i) {
    std::filesystem::path file = dir / ("input" + std::to_string(i));
    std::ofstream(file, std::ios::binary) << texts[i];
    command += " " + file.string();
  }
  command += " 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  std::filesystem::remove_all(dir);
  return output;
}

}  // namespace rendertest
