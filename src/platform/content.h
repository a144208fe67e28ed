// Content: what a level editor would have set, as JSON files under the content directory.
//
//   scenes/<name>.json     {"objects": [ <object>, ... ]}
//   templates/<name>.json  <object>       (instantiated by name, over the network too)
//
//   <object> = {"name": "Crate", "tag": "Crate", "layer": "Default", "active": true,
//               "position": [x, y, z], "rotation": [ex, ey, ez], "scale": [x, y, z],
//               "components": [{"type": "BoxCollider", "size": [1, 1, 1]}, ...],
//               "children": [ <object>, ... ]}
//   or {"template": "Crate", "name": ..., "position": ..., ...} to place a template with overrides of
//   its root's name, tag, layer, active flag and pose, and with "set": {"Lid": {"Renderer": {"mesh":
//   "gold"}}} for fields of components it already has (object paths from its root, "." the root).
//   A template file may itself be such a placement: a variant of another template.
//
// Component fields are bound by name through the ContentRegistry. References to other objects are
// paths from the scene's roots ("Canvas/HUD/Health") or, inside a template, from its root ("." is the
// root itself); they are resolved once every object of the file exists. Every error names the file
// and the entry ("scenes/arena.json: objects[2].components[0] (kz_SpawnPoint).m_Team: unknown value
// \"Blue\""). Values follow the rules of platform/json_binder.h; an unknown field is a warning.
//
// This header only names the JSON type: a file that reads JSON values itself (a Custom field)
// includes platform/json.h.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/engine.h"
#include "platform/json_fwd.h"

namespace vekt {

// State of one content file being turned into objects.
struct ContentContext {
  World& world;
  std::string file;   // relative to the content directory
  std::string where;  // the entry being read
  std::vector<std::string> errors;
  std::vector<std::function<void()>> deferred;  // reference resolution after the tree exists
  std::unordered_map<std::string, GameObject*> byPath;

  void Fail(const std::string& message) { errors.push_back(file + ": " + where + ": " + message); }
  // A warning in the World's log, naming the file and the entry; the content is still used.
  void Warn(const std::string& message);
  GameObject* Resolve(const std::string& path) const;
};

// Reads a JSON value into a field; answers an error text, empty on success.
template <class M, class = void>
struct ContentField;

using FieldSetter = std::function<std::string(Component&, const Json&, ContentContext&)>;

struct ComponentType {
  std::string name;
  std::function<Component&(GameObject&)> add;
  std::function<Component*(GameObject&)> find;  // the object's first component of this type
  std::vector<std::pair<std::string, FieldSetter>> fields;
  const FieldSetter* Field(std::string_view field) const {
    for (auto& [n, s] : fields)
      if (n == field) return &s;
    return nullptr;
  }
};

class ContentRegistry {
 public:
  template <class T>
  class Builder {
   public:
    Builder(ComponentType& type) : type_(type) {}
    // A field read with ContentField<M>.
    template <class M, class B>
    Builder& Field(std::string name, M B::*member) {
      static_assert(std::is_base_of_v<B, T>);
      type_.fields.emplace_back(std::move(name), [member](Component& c, const Json& v, ContentContext& ctx) {
        return ContentField<M>::Read(static_cast<T&>(c).*member, v, ctx);
      });
      return *this;
    }
    // A field behind a getter and a setter (its owner reacts when it is set): the value is read into
    // a copy of the current one and set only when it reads without error. For values only: a
    // reference resolves after the file's objects exist, into the field itself.
    template <class G, class S, class B>
    Builder& Field(std::string name, G (B::*get)() const, void (B::*set)(S)) {
      static_assert(std::is_base_of_v<B, T>);
      using M = std::remove_cvref_t<G>;
      static_assert(!IsRef<M>::value, "bind references to the field itself");
      type_.fields.emplace_back(std::move(name),
                                [get, set](Component& c, const Json& v, ContentContext& ctx) {
                                  B& owner = static_cast<T&>(c);
                                  M value = (owner.*get)();
                                  std::string error = ContentField<M>::Read(value, v, ctx);
                                  if (error.empty()) (owner.*set)(std::move(value));
                                  return error;
                                });
      return *this;
    }
    // An enumeration field, written in content by member name (or by number).
    template <class E, class B>
    Builder& Enum(std::string name, E B::*member, std::vector<std::pair<std::string, E>> names) {
      static_assert(std::is_base_of_v<B, T>);
      type_.fields.emplace_back(std::move(name),
                                [member, names](Component& c, const Json& v, ContentContext&) {
                                  return ReadEnum(static_cast<T&>(c).*member, v, names);
                                });
      return *this;
    }
    // Any other field, read by a function.
    Builder& Custom(std::string name, std::function<std::string(T&, const Json&, ContentContext&)> read) {
      type_.fields.emplace_back(std::move(name), [read](Component& c, const Json& v, ContentContext& ctx) {
        return read(static_cast<T&>(c), v, ctx);
      });
      return *this;
    }

   private:
    template <class M>
    struct IsRef : std::false_type {};
    template <class M>
    struct IsRef<Ref<M>> : std::true_type {};
    ComponentType& type_;
  };

  // Registers (or replaces) a component type by name.
  template <class T>
  Builder<T> Register(std::string name) {
    ComponentType& t = types_[name];
    t.name = name;
    t.fields.clear();
    t.add = [](GameObject& go) -> Component& { return go.AddComponent<T>(); };
    t.find = [](GameObject& go) -> Component* { return go.GetComponent<T>(); };
    return Builder<T>(t);
  }
  const ComponentType* Find(std::string_view name) const {
    auto it = types_.find(std::string(name));
    return it == types_.end() ? nullptr : &it->second;
  }

  // Builds an object (and its children) from its description under `parent`. Awake/OnEnable run when
  // the surrounding World::Batch ends. Null when the description is unusable (errors in ctx).
  GameObject* Build(const Json& object, Transform* parent, ContentContext& ctx, const std::string& where);
  // Reads a content file (relative to the content directory); errors name the file.
  static bool ReadFile(const World& world, const std::string& relative, Json& out, std::string& error);

  template <class E>
  static std::string ReadEnum(E& out, const Json& v, const std::vector<std::pair<std::string, E>>& names) {
    std::vector<std::pair<std::string, int64_t>> numbered;
    numbered.reserve(names.size());
    for (auto& [n, e] : names) numbered.emplace_back(n, static_cast<int64_t>(e));
    int64_t value = 0;
    std::string error = ReadEnumValue(v, numbered, value);
    if (error.empty()) out = static_cast<E>(value);
    return error;
  }
  // An enumeration value by member name (or by number) among `names`.
  static std::string ReadEnumValue(const Json& v, const std::vector<std::pair<std::string, int64_t>>& names,
                                   int64_t& out);

 private:
  std::map<std::string, ComponentType, std::less<>> types_;
};

// ---------------------------------------------------------------------------------------------
// Field readers

std::string ReadContentVector(const Json& v, float* out, int n);
// The fields of one JSON object inside a field (a list of records, say): `read(key, value)` for each,
// in document order, stopping at the first error ("key: ...").
std::string ReadContentObject(const Json& v,
                              const std::function<std::string(const std::string&, const Json&)>& read);
// A colour: [r, g, b] or [r, g, b, a].
std::string ReadContentColor(const Json& v, Color& out);

std::string ReadContentBool(const Json& v, bool& out);
std::string ReadContentInteger(const Json& v, int64_t lo, int64_t hi, int64_t& out);
std::string ReadContentNumber(const Json& v, double& out);
std::string ReadContentText(const Json& v, std::string& out);
// A list: `resize(n)` once the value is known to be a list of n entries, then `entry(i, value)` for
// each, stopping at the first error ("[i]: ...").
std::string ReadContentList(const Json& v, const std::function<void(size_t)>& resize,
                            const std::function<std::string(size_t, const Json&)>& entry);

template <>
struct ContentField<bool> {
  static std::string Read(bool& out, const Json& v, ContentContext&) { return ReadContentBool(v, out); }
};
template <class I>
struct ContentField<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static std::string Read(I& out, const Json& v, ContentContext&) {
    constexpr int64_t hi = std::numeric_limits<I>::max() > static_cast<uint64_t>(INT64_MAX)
                               ? INT64_MAX
                               : static_cast<int64_t>(std::numeric_limits<I>::max());
    int64_t n = 0;
    std::string error = ReadContentInteger(v, static_cast<int64_t>(std::numeric_limits<I>::min()), hi, n);
    if (error.empty()) out = static_cast<I>(n);
    return error;
  }
};
template <class F>
struct ContentField<F, std::enable_if_t<std::is_floating_point_v<F>>> {
  static std::string Read(F& out, const Json& v, ContentContext&) {
    double d = 0;
    std::string error = ReadContentNumber(v, d);
    if (error.empty()) out = static_cast<F>(d);
    return error;
  }
};
template <>
struct ContentField<std::string> {
  static std::string Read(std::string& out, const Json& v, ContentContext&) {
    return ReadContentText(v, out);
  }
};
template <>
struct ContentField<Vector3> {
  static std::string Read(Vector3& out, const Json& v, ContentContext&) {
    return ReadContentVector(v, &out.x, 3);
  }
};
template <>
struct ContentField<Vector2> {
  static std::string Read(Vector2& out, const Json& v, ContentContext&) {
    return ReadContentVector(v, &out.x, 2);
  }
};
template <>
struct ContentField<Color> {
  static std::string Read(Color& out, const Json& v, ContentContext&) { return ReadContentColor(v, out); }
};
// Rotations are written as Euler angles in degrees.
template <>
struct ContentField<Quaternion> {
  static std::string Read(Quaternion& out, const Json& v, ContentContext&) {
    Vector3 e;
    std::string err = ReadContentVector(v, &e.x, 3);
    if (err.empty()) out = math::Euler(e);
    return err;
  }
};
template <class E>
struct ContentField<std::vector<E>> {
  static std::string Read(std::vector<E>& out, const Json& v, ContentContext& ctx) {
    return ReadContentList(
        v, [&out](size_t n) { out.assign(n, E{}); },
        [&out, &ctx](size_t i, const Json& e) { return ContentField<E>::Read(out[i], e, ctx); });
  }
};
// References to objects and components: a path, resolved after the file's objects exist.
// `assign` receives the object at the path (null when there is none) and answers an error text.
std::string ReadContentReference(const Json& v, ContentContext& ctx,
                                 std::function<std::string(GameObject*)> assign);

template <>
struct ContentField<Ref<GameObject>> {
  static std::string Read(Ref<GameObject>& out, const Json& v, ContentContext& ctx) {
    return ReadContentReference(v, ctx, [&out](GameObject* go) -> std::string {
      out = go;
      return {};
    });
  }
};
template <class C>
struct ContentField<Ref<C>, std::enable_if_t<std::is_base_of_v<Component, C>>> {
  static std::string Read(Ref<C>& out, const Json& v, ContentContext& ctx) {
    return ReadContentReference(v, ctx, [&out](GameObject* go) -> std::string {
      out = go ? go->GetComponent<C>() : nullptr;
      return go && !out ? "has no component of the expected type" : "";
    });
  }
};

}  // namespace vekt
