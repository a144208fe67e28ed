#include "records.h"

#include "forms.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>

namespace vekt::backend {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// ---- Shapes of the element records ------------------------------------------------------------

enum class Type { Int, Bool, String, Array, Object };

struct Member;

struct Shape {
  Type type;
  const Shape* element = nullptr;     // Array
  std::span<const Member> members{};  // Object
};

struct Member {
  const char* key;
  const Shape* shape;
};

constexpr Shape kInt{Type::Int};
constexpr Shape kBool{Type::Bool};
constexpr Shape kString{Type::String};

constexpr Member kAttachmentTypeMembers[] = {
    {"GunId", &kInt}, {"Permanant", &kBool}, {"SuscriptionStartDateTime", &kString}};
constexpr Shape kAttachmentType{Type::Object, nullptr, kAttachmentTypeMembers};
constexpr Shape kAttachmentTypeArray{Type::Array, &kAttachmentType};

constexpr Member kBoughtAttachmentsMembers[] = {{"mag", &kAttachmentTypeArray},
                                                {"Scope", &kAttachmentTypeArray},
                                                {"Silencer", &kAttachmentTypeArray},
                                                {"Body", &kAttachmentTypeArray}};
constexpr Shape kBoughtAttachments{Type::Object, nullptr, kBoughtAttachmentsMembers};

constexpr Member kBoughtGunsMembers[] = {{"GunId", &kInt},
                                         {"Permanant", &kBool},
                                         {"SuscriptionStartDateTime", &kString},
                                         {"Skin", &kAttachmentTypeArray},
                                         {"Attachments", &kBoughtAttachments}};
constexpr Shape kBoughtGuns{Type::Object, nullptr, kBoughtGunsMembers};

constexpr Member kPurchasedCharacterMembers[] = {
    {"Selected", &kBool},      {"CharacterId", &kInt}, {"Level", &kInt},
    {"TotalExperince", &kInt}, {"Permanant", &kBool},  {"SuscriptionStartDateTime", &kString}};
constexpr Shape kPurchasedCharacter{Type::Object, nullptr, kPurchasedCharacterMembers};

constexpr Member kAchivementEarnedMembers[] = {{"ID", &kInt}, {"ReciveDate", &kInt}, {"Quantity", &kInt}};
constexpr Shape kAchivementEarned{Type::Object, nullptr, kAchivementEarnedMembers};

constexpr Member kInventoryItemsMembers[] = {{"ID", &kInt}, {"Date", &kInt}};
constexpr Shape kInventoryItems{Type::Object, nullptr, kInventoryItemsMembers};

constexpr Member kReceviedMailsMembers[] = {{"mailType", &kInt},   {"ReciveDate", &kInt},
                                            {"DateTime", &kInt},   {"Heading", &kString},
                                            {"Subject", &kString}, {"Content", &kString}};
constexpr Shape kReceviedMails{Type::Object, nullptr, kReceviedMailsMembers};

constexpr Shape kIntArray{Type::Array, &kInt};
constexpr Shape kBoughtGunsArray{Type::Array, &kBoughtGuns};
constexpr Shape kPurchasedCharacterArray{Type::Array, &kPurchasedCharacter};
constexpr Shape kAchivementArray{Type::Array, &kAchivementEarned};
constexpr Shape kInventoryArray{Type::Array, &kInventoryItems};
constexpr Shape kMailsArray{Type::Array, &kReceviedMails};

const Shape* ShapeOf(ProfileField field) {
  switch (field) {
    case ProfileField::BoughtCharacterIDs:
    case ProfileField::BoughtEmotesIDs:
    case ProfileField::BoughtclothingIDs:
      return &kIntArray;
    case ProfileField::boughtCharacter:
      return &kPurchasedCharacterArray;
    case ProfileField::Achivement:
      return &kAchivementArray;
    case ProfileField::InventoryItem:
      return &kInventoryArray;
    case ProfileField::Mails:
      return &kMailsArray;
    case ProfileField::ownedGuns:
      return &kBoughtGunsArray;
    default:
      return nullptr;
  }
}

// Deepest nesting any record shape has is 5 (array, gun, attachments, array, attachment). Refusing
// deeper text before parsing keeps hostile input from building deep trees.
constexpr int kMaxDepth = 8;

bool NestingWithin(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

std::optional<std::int32_t> AsInt32(const json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<std::int32_t>(v);
  }
  return std::nullopt;
}

const char* TypeName(Type type) {
  switch (type) {
    case Type::Int:
      return "a 32-bit integer";
    case Type::Bool:
      return "true or false";
    case Type::String:
      return "a string";
    case Type::Array:
      return "an array";
    case Type::Object:
      return "an object";
  }
  return "?";
}

// Checks `in` against `shape` and builds its canonical copy; on failure `error` names the path.
bool Canonicalize(const json& in, const Shape& shape, const std::string& path, ordered_json& out,
                  std::string& error) {
  auto fail = [&](const std::string& what) {
    error = path + ": " + what;
    return false;
  };
  switch (shape.type) {
    case Type::Int: {
      const auto v = AsInt32(in);
      if (!v) return fail("expected a 32-bit integer");
      out = *v;
      return true;
    }
    case Type::Bool:
      if (!in.is_boolean()) return fail("expected true or false");
      out = in.get<bool>();
      return true;
    case Type::String:
      if (!in.is_string()) return fail("expected a string");
      out = in.get<std::string>();
      return true;
    case Type::Array: {
      if (!in.is_array()) return fail("expected an array");
      out = ordered_json::array();
      for (std::size_t i = 0; i < in.size(); ++i) {
        ordered_json element;
        if (!Canonicalize(in[i], *shape.element, path + "[" + std::to_string(i) + "]", element, error)) {
          return false;
        }
        out.push_back(std::move(element));
      }
      return true;
    }
    case Type::Object: {
      if (!in.is_object()) return fail("expected an object");
      out = ordered_json::object();
      for (const Member& member : shape.members) {
        const auto it = in.find(member.key);
        if (it == in.end()) {
          return fail(std::string("missing key \"") + member.key + "\" (" + TypeName(member.shape->type) +
                      ")");
        }
        ordered_json value;
        if (!Canonicalize(*it, *member.shape, path + "." + member.key, value, error)) return false;
        out[member.key] = std::move(value);
      }
      if (in.size() != shape.members.size()) return fail("unknown key in record");
      return true;
    }
  }
  return fail("unknown shape");
}

std::string Dump(const ordered_json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

JsonCheck CanonicalJsonField(ProfileField field, std::string_view text) {
  JsonCheck result;
  const std::string name(InfoOf(field).name);
  const Shape* shape = ShapeOf(field);
  if (shape == nullptr) {
    result.error = name + ": not a JSON field";
    return result;
  }
  if (!NestingWithin(text, kMaxDepth)) {
    result.error = name + ": nested too deeply";
    return result;
  }
  const json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    result.error = name + ": not valid JSON";
    return result;
  }
  ordered_json canonical;
  if (!Canonicalize(parsed, *shape, name, canonical, result.error)) return result;
  result.canonical = Dump(canonical);
  return result;
}

ProfileParse ProfileFromJson(std::string_view text) {
  ProfileParse result;
  if (!NestingWithin(text, kMaxDepth + 1)) {
    result.error = "record nested too deeply";
    return result;
  }
  const json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) {
    result.error = "not valid JSON";
    return result;
  }
  if (!parsed.is_object()) {
    result.error = "the record must be a JSON object";
    return result;
  }
  Profile profile;
  for (std::size_t i = 0; i < kProfileFieldCount; ++i) {
    const ProfileFieldInfo& info = kProfileFields[i];
    const std::string key(info.name);
    const auto it = parsed.find(key);
    if (it == parsed.end()) {
      result.error = "missing key \"" + key + "\"";
      return result;
    }
    switch (info.kind) {
      case FieldKind::Int: {
        const auto v = AsInt32(*it);
        if (!v) {
          result.error = key + ": expected a 32-bit integer";
          return result;
        }
        profile.At(i) = *v;
        break;
      }
      case FieldKind::Text:
        if (!it->is_string()) {
          result.error = key + ": expected a string";
          return result;
        }
        profile.At(i) = it->get<std::string>();
        break;
      case FieldKind::Json: {
        ordered_json canonical;
        if (!Canonicalize(*it, *ShapeOf(static_cast<ProfileField>(i)), key, canonical, result.error)) {
          return result;
        }
        profile.At(i) = Dump(canonical);
        break;
      }
    }
  }
  if (parsed.size() != kProfileFieldCount) {
    result.error = "unknown key in record";
    return result;
  }
  result.profile = std::move(profile);
  return result;
}

std::string JsonString(std::string_view text) {
  // Stored texts were checked to be UTF-8 when they came in; anything else takes the slow path,
  // which replaces bad bytes.
  if (!IsValidUtf8(text)) return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(kHex[u >> 4]);
          out.push_back(kHex[u & 0x0F]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string ProfileToJson(const Profile& profile) {
  std::string out = "{";
  for (std::size_t i = 0; i < kProfileFieldCount; ++i) {
    const ProfileFieldInfo& info = kProfileFields[i];
    if (i > 0) out += ',';
    out += '"';
    out += info.name;  // field names are plain ASCII identifiers
    out += "\":";
    switch (info.kind) {
      case FieldKind::Int:
        out += std::to_string(std::get<std::int32_t>(profile.At(i)));
        break;
      case FieldKind::Text:
        out += JsonString(std::get<std::string>(profile.At(i)));
        break;
      case FieldKind::Json:
        out += std::get<std::string>(profile.At(i));
        break;
    }
  }
  out += '}';
  return out;
}

std::string EnvelopeJson(bool success, int code, std::string_view message, std::string_view dev_message,
                         std::string_view payload_json) {
  std::string out = "{\"type\":";
  out += success ? "\"SUCCESS\"" : "\"ERROR\"";
  out += ",\"code\":" + std::to_string(code);
  out += ",\"message\":" + JsonString(message);
  out += ",\"dev_message\":" + JsonString(dev_message);
  out += ",\"payload\":";
  out += payload_json;
  out += '}';
  return out;
}

}  // namespace vekt::backend
