// Runs tarnwell-harness as a child with the given requests and collects its answers by id.
#pragma once
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixture.h"

namespace tarnwell::fixture {

// Feeds the request lines to the harness (the environment is inherited) and returns answers keyed by id.
inline std::map<int, nlohmann::json> run_harness(const std::vector<std::string>& lines) {
  TempHome::write_text(std::filesystem::path(std::getenv("TMPDIR")) / "harness-in.txt", [&] {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
  }());
  std::string cmd = std::string(TARNWELL_HARNESS_PATH) + " < \"" + std::getenv("TMPDIR") + "/harness-in.txt\"";
  std::map<int, nlohmann::json> answers;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return answers;
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  answers[-1] = nlohmann::json(::pclose(p));
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j["id"].is_number_integer()) answers[j["id"].get<int>()] = j;
  }
  return answers;
}

}  // namespace tarnwell::fixture
