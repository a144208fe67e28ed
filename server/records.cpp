#include "records.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <span>

// The game's JSON field binder: one set of value rules and wording for every JSON reader. It is
// self-contained (the JSON library only); reached by path since this library's include root is its
// own folder.
#include "../src/platform/json_binder.h"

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

// Checks `in` against `shape` into `b` (every record is exact: each key required, no other allowed)
// and builds its canonical copy, keys in shape order.
void Canonicalize(const json& in, const Shape& shape, const std::string& path, ordered_json& out,
                  JsonBinding& b) {
  auto check = [&](const std::string& error) {
    if (!error.empty()) b.Error(path, error);
  };
  switch (shape.type) {
    case Type::Int: {
      std::int32_t v = 0;
      const std::string error = JsonReadInteger(in, v);
      check(error);
      if (error.empty()) out = v;
      return;
    }
    case Type::Bool: {
      bool v = false;
      const std::string error = JsonReadBool(in, v);
      check(error);
      if (error.empty()) out = v;
      return;
    }
    case Type::String: {
      std::string v;
      const std::string error = JsonReadText(in, v);
      check(error);
      if (error.empty()) out = std::move(v);
      return;
    }
    case Type::Array:
      if (!in.is_array()) return b.Error(path, "expected a list");
      out = ordered_json::array();
      for (std::size_t i = 0; i < in.size(); ++i) {
        ordered_json element;
        Canonicalize(in[i], *shape.element, JsonIndex(path, i), element, b);
        out.push_back(std::move(element));
      }
      return;
    case Type::Object: {
      out = ordered_json::object();
      BasicJsonObjectBinder<json> fields(b, path);
      for (const Member& member : shape.members) {
        out[member.key] = nullptr;  // the canonical key order
        fields.Custom(
            member.key,
            [&out, &member, &b](const json& value, const std::string& at) {
              Canonicalize(value, *member.shape, at, out[member.key], b);
            },
            Need::Required);
      }
      fields.Apply(in);
      return;
    }
  }
}

// The first line of a failed check (the decoders answer one error).
std::string FirstError(const JsonBinding& b) {
  return b.errors().empty() ? std::string() : b.errors().front();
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
  json parsed;
  std::string error;
  if (!ParseJson(text, parsed, error, kMaxDepth)) {
    result.error = name + ": " + error;
    return result;
  }
  JsonBinding b("", UnknownKeys::Error);
  ordered_json canonical;
  Canonicalize(parsed, *shape, name, canonical, b);
  if (!b.ok()) {
    result.error = FirstError(b);
    return result;
  }
  result.canonical = JsonText(canonical);
  return result;
}

ProfileParse ProfileFromJson(std::string_view text) {
  ProfileParse result;
  json parsed;
  std::string error;
  if (!ParseJson(text, parsed, error, kMaxDepth + 1)) {
    result.error = error == "nested too deeply" ? "record nested too deeply" : error;
    return result;
  }
  if (!parsed.is_object()) {
    result.error = "the record must be a JSON object";
    return result;
  }
  Profile profile;
  JsonBinding b("", UnknownKeys::Error);
  BasicJsonObjectBinder<json> fields(b, "");
  for (std::size_t i = 0; i < kProfileFieldCount; ++i) {
    const ProfileFieldInfo& info = kProfileFields[i];
    fields.Custom(
        info.name.data(),
        [&profile, &b, i, kind = info.kind](const json& value, const std::string& at) {
          switch (kind) {
            case FieldKind::Int: {
              std::int32_t v = 0;
              if (std::string e = JsonReadInteger(value, v); !e.empty()) return b.Error(at, e);
              profile.At(i) = v;
              return;
            }
            case FieldKind::Text: {
              std::string v;
              if (std::string e = JsonReadText(value, v); !e.empty()) return b.Error(at, e);
              profile.At(i) = std::move(v);
              return;
            }
            case FieldKind::Json: {
              ordered_json canonical;
              const size_t before = b.errors().size();
              Canonicalize(value, *ShapeOf(static_cast<ProfileField>(i)), at, canonical, b);
              if (b.errors().size() == before) profile.At(i) = JsonText(canonical);
              return;
            }
          }
        },
        Need::Required);
  }
  fields.Apply(parsed);
  if (!b.ok()) {
    result.error = FirstError(b);
    return result;
  }
  result.profile = std::move(profile);
  return result;
}

std::string JsonString(std::string_view text) {
  // Stored texts were checked to be UTF-8 when they came in; anything else has its bad bytes replaced.
  return JsonText(json(std::string(text)));
}

namespace {

// A text as a JSON string. Plain printable ASCII (the usual field) is quoted as it is; anything else
// goes through the JSON library, which escapes it and replaces bad bytes.
void AppendJsonString(std::string& out, std::string_view text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F && c != '"' && c != '\\';
  });
  if (!plain) {
    out += JsonString(text);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

}  // namespace

std::string ProfileToJson(const Profile& profile) {
  // Written straight into the text, in the record's order: the same text the JSON library makes of
  // the record, without building it first (this is the hottest reply).
  std::string out;
  out.reserve(1024);
  out += '{';
  for (std::size_t i = 0; i < kProfileFieldCount; ++i) {
    const ProfileFieldInfo& info = kProfileFields[i];
    if (i > 0) out += ',';
    AppendJsonString(out, info.name);
    out += ':';
    switch (info.kind) {
      case FieldKind::Int: {
        char digits[16];
        const auto end =
            std::to_chars(std::begin(digits), std::end(digits), std::get<std::int32_t>(profile.At(i)));
        out.append(digits, end.ptr);
        break;
      }
      case FieldKind::Text:
        AppendJsonString(out, std::get<std::string>(profile.At(i)));
        break;
      case FieldKind::Json: {
        // Stored in canonical form, so it goes in as it is once it is known to be JSON; a stored text
        // that no longer parses is written as an empty list (every such field is a list) rather
        // than breaking the whole record.
        const std::string& stored = std::get<std::string>(profile.At(i));
        if (ordered_json::accept(stored))
          out += stored;
        else
          out += "[]";
        break;
      }
    }
  }
  out += '}';
  return out;
}

std::string EnvelopeJson(bool success, int code, std::string_view message, std::string_view dev_message,
                         std::string_view payload_json) {
  // Written straight into the text, as the JSON library writes the object {type, code, message,
  // dev_message} (keys in that order, compact); the payload is JSON text already (an object or a
  // JsonString()) and goes in as it is.
  std::string out;
  out.reserve(64 + message.size() + dev_message.size() + payload_json.size());
  out += success ? R"({"type":"SUCCESS","code":)" : R"({"type":"ERROR","code":)";
  char digits[16];
  out.append(digits, std::to_chars(std::begin(digits), std::end(digits), code).ptr);
  out += ",\"message\":";
  AppendJsonString(out, message);
  out += ",\"dev_message\":";
  AppendJsonString(out, dev_message);
  out += ",\"payload\":";
  out += payload_json;
  out += '}';
  return out;
}

}  // namespace vekt::backend
