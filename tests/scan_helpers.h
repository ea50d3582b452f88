// Looking at scanner output in tests.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "scanner/model.h"

namespace tarnwell::fixture {

inline std::vector<std::string> model_ids(const std::vector<ModelEntry>& models) {
  std::vector<std::string> ids;
  for (const auto& m : models) ids.push_back(m.id);
  return ids;
}
inline std::vector<std::string> model_ids(const ScannerOutput& out) { return model_ids(out.models); }

inline const ModelEntry* find_model(const ScannerOutput& out, std::string_view id) {
  for (const auto& m : out.models)
    if (m.id == id) return &m;
  return nullptr;
}

}  // namespace tarnwell::fixture
