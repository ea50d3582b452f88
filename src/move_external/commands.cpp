#include "move_external/commands.h"

#include <unordered_set>

#include "move_external/trusted.h"
#include "platform/fs/changes.h"
#include "platform/own_data/folders.h"
#include "platform/own_data/own_records.h"
#include "platform/system/gui_services.h"
#include "platform/text/lossy_path.h"

namespace tarnwell {

namespace {

// Records hold paths as lossy text: one that holds U+FFFD becomes the one name on disk it stands for, and a text
// that stands for no name or for several ends the move before anything is touched.
std::expected<std::vector<std::string>, std::string> paths_on_disk(std::vector<std::string> paths) {
  for (std::string& p : paths) {
    if (!holds_replacement_character(p)) continue;
    auto on_disk = resolve_lossy_path(p);
    if (!on_disk) return std::unexpected(on_disk.error());
    p = on_disk->native();
  }
  return paths;
}

// An Ollama tag's manifest is what makes it a tag: while it is a file, the tag is listed and can be moved or
// trashed again. So it moves last, in a second engine call, and only when every other path of its tag went:
// a tag whose blob could not move keeps its manifest and stays listed.
bool held_back(const ModelEntry& m, std::size_t path_index) {
  return m.source == ModelSource::Ollama && m.allPaths.size() > 1 && path_index == 0;
}

// One engine call over the chosen flattened paths; what it moved is marked in `moved`.
MoveResult move_some(const std::filesystem::path& destination, const std::vector<std::string>& sources,
                     const std::vector<bool>& moved_before, const std::vector<std::size_t>& chosen, bool create_symlink,
                     std::vector<bool>& moved) {
  std::vector<std::string> paths;
  std::vector<bool> before;
  for (std::size_t i : chosen) {
    paths.push_back(sources[i]);
    before.push_back(moved_before[i]);
  }
  MoveResult r = move_model_files(destination, paths, 0, create_symlink, before);
  for (std::size_t k = 0; k < chosen.size() && k < r.sourcesMoved.size(); ++k) moved[chosen[k]] = r.sourcesMoved[k];
  return r;
}

// The models' bytes count as freed only for a model whose every path now lives at the destination: one that
// moved in part, or not at all, frees nothing.
MoveResult move_models(const std::filesystem::path& destination, const std::vector<ModelEntry>& models,
                       bool create_symlink) {
  std::vector<std::string> paths = flatten_model_paths(models);
  auto sources = paths_on_disk(paths);
  const OwnRecords records;
  for (std::size_t i = 0; sources && i < sources->size(); ++i) {
    if (records.holds((*sources)[i]))
      sources = std::unexpected("Refusing to move " + paths[i] + ": " + std::string(kOwnRecordsReason));
  }
  if (!sources) {
    MoveResult r;
    r.error = sources.error();
    return r;
  }
  // A link at a path is what a move that failed halfway left; it counts as moved while its model still has
  // other paths to move. A model that is all links was moved whole, and is refused as before.
  std::vector<bool> moved_before(sources->size());
  std::vector<std::size_t> first, manifests;
  std::size_t at = 0;
  for (const ModelEntry& m : models) {
    const std::size_t begin = at;
    bool any_to_move = false;
    for (std::size_t i = 0; i < m.allPaths.size(); ++i) {
      auto kind = node_kind((*sources)[begin + i], false);
      moved_before[begin + i] = kind && *kind == FileType::Link;
      any_to_move = any_to_move || !moved_before[begin + i];
    }
    for (std::size_t i = 0; i < m.allPaths.size(); ++i, ++at) {
      if (!any_to_move) moved_before[at] = false;
      (held_back(m, i) ? manifests : first).push_back(at);
    }
  }

  // The manifests' own checks (a name two tags share, a name taken at the destination) must stop the batch
  // before any blob moves, as one engine call would.
  if (!manifests.empty()) {
    if (auto problem = move_problem(destination, *sources, moved_before)) {
      MoveResult r;
      r.error = std::move(problem);
      return r;
    }
  }
  std::vector<bool> moved(sources->size());
  MoveResult result = move_some(destination, *sources, moved_before, first, create_symlink, moved);
  std::vector<std::size_t> ready;
  at = 0;
  for (const ModelEntry& m : models) {
    bool others = true;
    for (std::size_t i = 1; i < m.allPaths.size(); ++i) others = others && moved[at + i];
    if (held_back(m, 0) && others) ready.push_back(at);
    at += m.allPaths.size();
  }
  if (!ready.empty()) {
    MoveResult last = move_some(destination, *sources, moved_before, ready, create_symlink, moved);
    result.movedTo.insert(result.movedTo.end(), last.movedTo.begin(), last.movedTo.end());
    result.symlinksCreated.insert(result.symlinksCreated.end(), last.symlinksCreated.begin(),
                                  last.symlinksCreated.end());
    if (!result.error) result.error = last.error;
  }
  result.success = !result.movedTo.empty() && !result.error;
  result.sourcesMoved = moved;
  result.freedBytes = 0;
  at = 0;
  for (const ModelEntry& m : models) {
    bool all = !m.allPaths.empty();
    for (std::size_t i = 0; i < m.allPaths.size(); ++i, ++at) all = all && moved[at];
    if (all) result.freedBytes += m.reclaimableBytes;
  }
  return result;
}

}  // namespace

std::expected<std::filesystem::path, std::string> validate_destination(const std::string& path) {
  auto canonical = canonical_path(std::filesystem::path{path});
  if (!canonical) return std::unexpected("Cannot access destination folder: " + canonical.error());
  auto kind = node_kind(*canonical, true);
  if (!kind || *kind != FileType::Dir) return std::unexpected(std::string("Destination must be a folder"));
  if (inside_own_records(*canonical))
    return std::unexpected("Refusing to move " + path + ": " + std::string(kOwnRecordsReason));
  return *canonical;
}

std::expected<std::filesystem::path, std::string> require_trusted_destination(const std::string& dest_dir,
                                                                              const TrustedMoveDestinations& trusted) {
  auto canonical = validate_destination(dest_dir);
  if (!canonical) return canonical;
  auto member = trusted.try_contains(*canonical);
  if (!member) return std::unexpected(member.error());
  if (!*member)
    return std::unexpected(
        std::string("Choose the move destination with the app's folder picker before moving models"));
  return canonical;
}

std::expected<ModelEntry, std::string> resolve_selected_model(const ScanResult& scan, const std::string& id) {
  for (const ModelEntry& m : scan.models)
    if (m.id == id) return m;
  return std::unexpected("Model was not found in the latest scan: " + id);
}

std::expected<std::vector<ModelEntry>, std::string> resolve_models(
    const std::vector<std::string>& model_ids, bool include_loose, const ScanFn& scan,
    const std::optional<std::vector<std::string>>& primary_paths) {
  if (model_ids.empty()) return std::unexpected(std::string("No models were selected"));
  if (primary_paths && primary_paths->size() != model_ids.size())
    return std::unexpected(std::string("primaryPaths must hold one path per model id"));
  ScanResult fresh = scan(include_loose);
  std::vector<ModelEntry> models;
  models.reserve(model_ids.size());
  for (std::size_t i = 0; i < model_ids.size(); ++i) {
    auto model = resolve_selected_model(fresh, model_ids[i]);
    if (!model) return std::unexpected(model.error());
    if (primary_paths && model->primaryPath != (*primary_paths)[i])
      return std::unexpected("Model " + model_ids[i] + " is no longer at " + (*primary_paths)[i] + "; scan again");
    models.push_back(std::move(*model));
  }
  return models;
}

std::vector<std::string> flatten_model_paths(const std::vector<ModelEntry>& models) {
  std::vector<std::string> paths;
  for (const ModelEntry& m : models) paths.insert(paths.end(), m.allPaths.begin(), m.allPaths.end());
  return paths;
}

std::expected<std::optional<std::string>, std::string> pick_move_destination_folder(GuiServices& gui,
                                                                                    TrustedMoveDestinations& trusted) {
  std::optional<std::string> chosen = gui.pick_folder_dialog(kMoveDestinationTitle);
  if (!chosen) return std::optional<std::string>{};
  auto canonical = validate_destination(*chosen);
  if (!canonical) return std::unexpected(canonical.error());
  if (auto added = trusted.try_insert(*canonical); !added) return std::unexpected(added.error());
  return chosen;
}

std::expected<MoveResult, std::string> move_to_external(const TrustedMoveDestinations& trusted,
                                                        const std::string& dest_dir, const std::string& model_id,
                                                        bool include_loose, bool create_symlink,
                                                        const std::optional<std::string>& primary_path,
                                                        const ScanFn& scan) {
  auto destination = require_trusted_destination(dest_dir, trusted);
  if (!destination) return std::unexpected(destination.error());
  std::optional<std::vector<std::string>> primary_paths;
  if (primary_path) primary_paths = std::vector<std::string>{*primary_path};
  auto models = resolve_models({model_id}, include_loose, scan, primary_paths);
  if (!models) return std::unexpected(models.error());
  return move_models(*destination, *models, create_symlink);
}

std::expected<MoveResult, std::string> move_models_to_external(
    const TrustedMoveDestinations& trusted, const std::string& dest_dir, const std::vector<std::string>& model_ids,
    bool include_loose, bool create_symlink, const std::optional<std::vector<std::string>>& primary_paths,
    const ScanFn& scan) {
  auto destination = require_trusted_destination(dest_dir, trusted);
  if (!destination) return std::unexpected(destination.error());
  auto resolved = resolve_models(model_ids, include_loose, scan, primary_paths);
  if (!resolved) return std::unexpected(resolved.error());
  // An id always resolves to the first model that has it, so a repeated id is one model: moved and counted once.
  std::vector<ModelEntry> models;
  std::unordered_set<std::string> seen;
  for (ModelEntry& m : *resolved)
    if (seen.insert(m.id).second) models.push_back(std::move(m));
  return move_models(*destination, models, create_symlink);
}

}  // namespace tarnwell
