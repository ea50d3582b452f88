#include "trash/log.h"

#include <limits>

namespace tarnwell {
namespace {

// Reads the log with nlohmann's SAX interface, so that duplicate keys, fractions and out-of-range numbers are
// seen as they are written rather than after the library has converted them.
class StrictReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<TrashEntry> entries;
  bool finished = false;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t v) override {
    if (ignoring()) return scalar();
    if (state_ == State::StampValue) return v == 0 && stamp_number(0);  // "-0"
    if (state_ != State::Value) return false;
    if (field_ == Field::TrashedAt) return set(entry_.trashedAt, v);
    if (field_ == Field::SizeBytes && v == 0) return set(entry_.sizeBytes, 0);  // "-0"
    return false;
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (ignoring()) return scalar();
    if (state_ == State::StampValue) return stamp_number(v);
    if (state_ != State::Value) return false;
    if (field_ == Field::SizeBytes) return set(entry_.sizeBytes, v);
    if (field_ == Field::TrashedAt && v <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
      return set(entry_.trashedAt, static_cast<std::int64_t>(v));
    return false;
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t& v) override {
    if (ignoring()) return scalar();
    if (state_ == State::List) {
      list_->push_back(v);
      return true;
    }
    if (state_ == State::StampValue) {
      if (stamp_field_ != StampField::DeletionDate) return false;
      stamp_.deletionDate = v;
      state_ = State::Stamp;
      return true;
    }
    if (state_ != State::Value) return false;
    switch (field_) {
      case Field::Id: return set(entry_.id, v);
      case Field::ModelName: return set(entry_.modelName, v);
      case Field::Source: return set(entry_.source, v);
      default: return false;
    }
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (ignoring()) return start_skipping();
    if (state_ == State::Top) {
      state_ = State::Entry;
      entry_ = {};
      seen_ = 0;
      return true;
    }
    if (state_ == State::Stamps) {
      state_ = State::Stamp;
      stamp_ = {};
      stamp_seen_ = 0;
      return true;
    }
    return false;
  }
  bool key(string_t& k) override {
    if (skip_) return true;
    if (state_ == State::Stamp) return stamp_key(k);
    if (state_ != State::Entry) return false;
    static constexpr std::pair<const char*, Field> kKeys[] = {{"id", Field::Id},
                                                              {"modelName", Field::ModelName},
                                                              {"originalPaths", Field::OriginalPaths},
                                                              {"trashedPaths", Field::TrashedPaths},
                                                              {"trashedAt", Field::TrashedAt},
                                                              {"sizeBytes", Field::SizeBytes},
                                                              {"source", Field::Source},
                                                              {"trashedStamps", Field::TrashedStamps}};
    field_ = Field::Other;
    for (const auto& [name, f] : kKeys) {
      if (k == name) field_ = f;
    }
    if (field_ != Field::Other) {
      unsigned bit = 1u << static_cast<unsigned>(field_);
      if (seen_ & bit) return false;  // each key exactly once
      seen_ |= bit;
    }
    state_ = State::Value;
    return true;
  }
  bool end_object() override {
    if (skip_) return end_skipped();
    if (state_ == State::Stamp) {
      if (stamp_seen_ != kAllStampSeen) return false;
      entry_.trashedStamps->push_back(std::move(stamp_));
      state_ = State::Stamps;
      return true;
    }
    if (state_ != State::Entry || (seen_ & kAllSeen) != kAllSeen) return false;
    entries.push_back(std::move(entry_));
    state_ = State::Top;
    return true;
  }
  bool start_array(std::size_t) override {
    if (ignoring()) return start_skipping();
    if (state_ == State::Start) {
      state_ = State::Top;
      return true;
    }
    if (state_ != State::Value) return false;
    if (field_ == Field::OriginalPaths || field_ == Field::TrashedPaths) {
      list_ = field_ == Field::OriginalPaths ? &entry_.originalPaths : &entry_.trashedPaths;
      state_ = State::List;
      return true;
    }
    if (field_ == Field::TrashedStamps) {
      entry_.trashedStamps.emplace();
      state_ = State::Stamps;
      return true;
    }
    return false;
  }
  bool end_array() override {
    if (skip_) return end_skipped();
    if (state_ == State::List || state_ == State::Stamps) {
      state_ = State::Entry;
      return true;
    }
    if (state_ == State::Top) {
      state_ = State::Done;
      finished = true;
      return true;
    }
    return false;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override { return false; }

 private:
  // Stamps is the list of trashedStamps, Stamp one object in it, StampValue the value of one of its keys.
  enum class State { Start, Top, Entry, Value, List, Stamps, Stamp, StampValue, Done };
  enum class Field : unsigned {
    Id,
    ModelName,
    OriginalPaths,
    TrashedPaths,
    TrashedAt,
    SizeBytes,
    Source,
    TrashedStamps,
    Other
  };
  enum class StampField : unsigned { Device, Inode, DeletionDate, Other };
  static constexpr unsigned kAllSeen = (1u << 7) - 1;  // the seven keys every entry has; trashedStamps is optional
  static constexpr unsigned kAllStampSeen = (1u << 3) - 1;

  bool stamp_key(const string_t& k) {
    static constexpr std::pair<const char*, StampField> kKeys[] = {
        {"device", StampField::Device}, {"inode", StampField::Inode}, {"deletionDate", StampField::DeletionDate}};
    stamp_field_ = StampField::Other;
    for (const auto& [name, f] : kKeys) {
      if (k == name) stamp_field_ = f;
    }
    if (stamp_field_ != StampField::Other) {
      unsigned bit = 1u << static_cast<unsigned>(stamp_field_);
      if (stamp_seen_ & bit) return false;
      stamp_seen_ |= bit;
    }
    state_ = State::StampValue;
    return true;
  }
  bool stamp_number(number_unsigned_t v) {
    if (stamp_field_ == StampField::Device) stamp_.device = v;
    else if (stamp_field_ == StampField::Inode) stamp_.inode = v;
    else return false;
    state_ = State::Stamp;
    return true;
  }

  template <class T, class V>
  bool set(T& slot, V&& v) {
    slot = std::forward<V>(v);
    state_ = State::Entry;
    return true;
  }
  bool ignoring() const {
    return skip_ > 0 || (state_ == State::Value && field_ == Field::Other) ||
           (state_ == State::StampValue && stamp_field_ == StampField::Other);
  }
  // The object an ignored value stands in: an entry or a stamp.
  State owner() const { return state_ == State::StampValue ? State::Stamp : State::Entry; }
  // A scalar is only fine as the value of an ignored key.
  bool scalar() {
    if (skip_) return true;
    if (ignoring()) {
      state_ = owner();
      return true;
    }
    return false;
  }
  bool start_skipping() {
    if (skip_++ == 0) resume_ = owner();
    return true;
  }
  bool end_skipped() {
    if (--skip_ == 0) state_ = resume_;
    return true;
  }

  State state_ = State::Start;
  Field field_ = Field::Other;
  unsigned seen_ = 0;
  int skip_ = 0;  // nesting depth inside the value of an ignored key
  State resume_ = State::Entry;
  StampField stamp_field_ = StampField::Other;
  unsigned stamp_seen_ = 0;
  ItemStamp stamp_;
  TrashEntry entry_;
  std::vector<std::string>* list_ = nullptr;
};

bool usable(std::string_view text) { return parse_trash_log(text).has_value(); }

DataFile& store() {
  static DataFile file("trash_log.json", usable);
  return file;
}

}  // namespace

Json to_json(const TrashEntry& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["modelName"] = e.modelName;
  j["originalPaths"] = e.originalPaths;
  j["trashedPaths"] = e.trashedPaths;
  j["trashedAt"] = e.trashedAt;
  j["sizeBytes"] = e.sizeBytes;
  j["source"] = e.source;
  return j;
}

std::optional<std::vector<TrashEntry>> parse_trash_log(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  StrictReader reader;
  try {
    if (!nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true, false))
      return std::nullopt;
  } catch (const nlohmann::json::exception&) { return std::nullopt; }
  if (!reader.finished) return std::nullopt;
  return std::move(reader.entries);
}

std::string format_trash_log(const std::vector<TrashEntry>& entries) {
  // Written directly, in the layout nlohmann's dump(2) gives: a log of many entries is rewritten on every change.
  if (entries.empty()) return "[]";
  std::string out = "[\n";
  out.reserve(entries.size() * 256);
  auto string = [&](std::string_view s) {
    out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  auto list = [&](const std::vector<std::string>& items) {
    if (items.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
      out += "      ";
      string(items[i]);
      out += i + 1 < items.size() ? ",\n" : "\n";
    }
    out += "    ]";
  };
  auto stamps = [&](const std::vector<ItemStamp>& items) {
    if (items.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
      out += "      {\n        \"device\": " + std::to_string(items[i].device);
      out += ",\n        \"inode\": " + std::to_string(items[i].inode);
      out += ",\n        \"deletionDate\": ";
      string(items[i].deletionDate);
      out += i + 1 < items.size() ? "\n      },\n" : "\n      }\n";
    }
    out += "    ]";
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TrashEntry& e = entries[i];
    out += "  {\n    \"id\": ";
    string(e.id);
    out += ",\n    \"modelName\": ";
    string(e.modelName);
    out += ",\n    \"originalPaths\": ";
    list(e.originalPaths);
    out += ",\n    \"trashedPaths\": ";
    list(e.trashedPaths);
    if (e.trashedStamps) {
      out += ",\n    \"trashedStamps\": ";
      stamps(*e.trashedStamps);
    }
    out += ",\n    \"trashedAt\": " + std::to_string(e.trashedAt);
    out += ",\n    \"sizeBytes\": " + std::to_string(e.sizeBytes);
    out += ",\n    \"source\": ";
    string(e.source);
    out += i + 1 < entries.size() ? "\n  },\n" : "\n  }\n";
  }
  out += "]";
  return out;
}

std::vector<TrashEntry> load_trash_log() {
  std::vector<TrashEntry> entries;
  store().load([&](std::string_view text) {
    auto parsed = parse_trash_log(text);
    if (parsed) entries = std::move(*parsed);
    return parsed.has_value();
  });
  return entries;
}

std::expected<void, std::string> save_trash_log(const std::vector<TrashEntry>& entries) {
  return store().save(format_trash_log(entries));
}

std::expected<TrashLogLock, std::string> lock_trash_log(bool create) { return store().lock(create); }

}  // namespace tarnwell
