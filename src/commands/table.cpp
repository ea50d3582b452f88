#include "commands/table.h"

#include <array>

#include "trash/commands.h"

namespace tarnwell {
namespace {

using Json = nlohmann::ordered_json;

Answer null_or_failure(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

const std::array kTable = {
    CommandSpec{"move_to_trash", CommandKind::Task,
                [](ArgReader& a, AppContext&) -> Answer {
                  auto modelId = a.string("modelId");
                  if (!modelId) return std::unexpected(a.error());
                  auto modelName = a.string("modelName");
                  if (!modelName) return std::unexpected(a.error());
                  auto source = a.string("source");
                  if (!source) return std::unexpected(a.error());
                  auto sizeBytes = a.u64("sizeBytes");
                  if (!sizeBytes) return std::unexpected(a.error());
                  auto allPaths = a.strings("allPaths");
                  if (!allPaths) return std::unexpected(a.error());
                  return to_json(move_to_trash(*modelId, *modelName, *source, *sizeBytes, *allPaths));
                }},
    CommandSpec{"scan_trash", CommandKind::Task,
                [](ArgReader&, AppContext&) -> Answer {
                  Json list = Json::array();
                  for (const auto& e : scan_trash()) list.push_back(to_json(e));
                  return list;
                }},
    CommandSpec{"restore_from_trash", CommandKind::Task,
                [](ArgReader& a, AppContext&) -> Answer {
                  auto entryId = a.string("entryId");
                  if (!entryId) return std::unexpected(a.error());
                  return null_or_failure(restore_from_trash(*entryId));
                }},
    CommandSpec{"delete_permanently", CommandKind::Task,
                [](ArgReader& a, AppContext&) -> Answer {
                  auto entryId = a.string("entryId");
                  if (!entryId) return std::unexpected(a.error());
                  return null_or_failure(delete_permanently(*entryId));
                }},
};

}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

}  // namespace tarnwell
