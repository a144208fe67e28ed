// Content files turned into objects.
#include "platform/content.h"

#include <fstream>
#include <sstream>

#include "platform/json.h"
#include "platform/json_binder.h"
#include "platform/physics.h"
#include "platform/presentation.h"
#include "platform/ui.h"

namespace vekt {

// Gives null for a path that was not registered; the lookup adds nothing to the map.
GameObject* ContentContext::Resolve(const std::string& path) const {
  auto it = byPath.find(path);
  return it == byPath.end() ? nullptr : it->second;
}

// The message takes its position from file and where, so where must be set before the call.
void ContentContext::Warn(const std::string& message) {
  world.log().Warning(file + ": " + where + ": " + message);
}

// Field values: the binder's rules and wording (platform/json_binder.h).
std::string ReadContentBool(const Json& v, bool& out) {
  return JsonReadBool(v, out);
}
std::string ReadContentInteger(const Json& v, int64_t lo, int64_t hi, int64_t& out) {
  return JsonReadInteger(v, lo, hi, out);
}
std::string ReadContentNumber(const Json& v, double& out) {
  return JsonReadNumber(v, out);
}
std::string ReadContentText(const Json& v, std::string& out) {
  return JsonReadText(v, out);
}
// Sizes the target before reading, so entry can write straight to its index. It stops at the first
// bad entry: earlier ones stay written, later ones keep what resize gave them. An error in the
// third entry starts with "[2]: ".
std::string ReadContentList(const Json& v, const std::function<void(size_t)>& resize,
                            const std::function<std::string(size_t, const Json&)>& entry) {
  if (!v.is_array()) return "expected a list";
  resize(v.size());
  for (size_t i = 0; i < v.size(); ++i)
    if (std::string error = entry(i, v[i]); !error.empty()) return "[" + std::to_string(i) + "]: " + error;
  return {};
}

// Accepts a listed name, matched exactly, or the integer value of a listed name. A number outside
// the list is refused, and out changes only on success.
std::string ContentRegistry::ReadEnumValue(const Json& v,
                                           const std::vector<std::pair<std::string, int64_t>>& names,
                                           int64_t& out) {
  if (v.is_string()) {
    for (auto& [n, e] : names)
      if (n == v.get<std::string>()) {
        out = e;
        return {};
      }
    return "unknown value \"" + v.get<std::string>() + "\"";
  }
  if (v.is_number_integer()) {
    // Unsigned values beyond the int64 range are held at INT64_MAX. Converted directly,
    // 18446744073709551615 would become -1 and could match an entry with that value.
    const int64_t i = v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)
                          ? INT64_MAX
                          : v.get<int64_t>();
    for (auto& [n, e] : names)
      if (e == i) {
        out = e;
        return {};
      }
    return "unknown value " + std::to_string(i);
  }
  return "expected a name";
}

// out must point to n floats in a row; callers pass the address of a vector's first member and
// rely on the others following it. Elements are written as they are read, so [1, 2, "x"] changes
// the first two before it fails. Callers must not use the target after an error.
std::string ReadContentVector(const Json& v, float* out, int n) {
  if (!v.is_array() || static_cast<int>(v.size()) != n)
    return "expected a list of " + std::to_string(n) + " numbers";
  for (int i = 0; i < n; ++i) {
    if (!v[static_cast<size_t>(i)].is_number()) return "expected a list of " + std::to_string(n) + " numbers";
    out[i] = v[static_cast<size_t>(i)].get<float>();
  }
  return {};
}

// Hands each key and value to read and stops at the first error, putting the key in front. Nested
// objects thus build up a path, such as "outer: inner: expected an object".
std::string ReadContentObject(const Json& v,
                              const std::function<std::string(const std::string&, const Json&)>& read) {
  if (!v.is_object()) return "expected an object";
  for (auto it = v.begin(); it != v.end(); ++it)
    if (std::string e = read(it.key(), it.value()); !e.empty()) return it.key() + ": " + e;
  return {};
}

// Three numbers leave the fourth component at the value the caller put there. Any other length
// falls to the four-number reader, so a list of two is reported as needing four.
std::string ReadContentColor(const Json& v, Color& out) {
  if (v.is_array() && v.size() == 3) return ReadContentVector(v, &out.r, 3);
  return ReadContentVector(v, &out.r, 4);
}

// An object may be named before it is built, so a path is only queued here and looked up when
// ctx.deferred is run. An empty return therefore means that the value has the right form, not that
// the object exists. Null needs no lookup and is assigned at once.
std::string ReadContentReference(const Json& v, ContentContext& ctx,
                                 std::function<std::string(GameObject*)> assign) {
  if (v.is_null()) {
    assign(nullptr);
    return {};
  }
  if (!v.is_string()) return "expected an object path";
  std::string path = v.get<std::string>();
  std::string where = ctx.where;
  // path and where are copied because ctx.where will have moved on by the time this runs. ctx is
  // held by reference and must outlive the queue.
  ctx.deferred.push_back([assign = std::move(assign), path, where, &ctx] {
    GameObject* go = ctx.Resolve(path);
    // A missing object assigns null, so the field does not keep an older target. The text "no
    // object" only marks the failure; the reported message is put together below.
    std::string error = go ? assign(go) : (assign(nullptr), std::string("no object"));
    if (error.empty()) return;
    // Puts back the position where the reference was read, just for the report, and then restores
    // the one in use.
    std::string saved = std::exchange(ctx.where, where);
    ctx.Fail(go ? "object \"" + path + "\" " + error : "no object \"" + path + "\"");
    ctx.where = saved;
  });
  return {};
}

// relative is taken from the world's content directory and opens each error message, including the
// parser's own. Returns false if the file cannot be opened or parsed.
bool ContentRegistry::ReadFile(const World& world, const std::string& relative, Json& out,
                               std::string& error) {
  std::filesystem::path path = world.contentDir() / relative;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = relative + ": cannot be read (" + path.string() + ")";
    return false;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (!ParseJson(buffer.str(), out, error)) {
    error = relative + ": " + error;
    return false;
  }
  return true;
}

namespace {

// Passed as a parent path to mark the root of a template, whose own path is "."; an empty parent
// path marks a scene root, whose path is its name.
constexpr const char* kTemplateRoot = "<template>";

// Walks a JSON object tree depth first and creates the matching game objects and components. Most
// mistakes are reported through ctx.Fail and the walk goes on, so one load can list many of them.
// ctx.where is shared by all the methods and overwritten by nested calls, so it has to be set
// again before a report that follows one.
struct ObjectBuilder {
  ContentRegistry& registry;
  ContentContext& ctx;

  // Records a whole subtree, needed for placed templates because their children come from
  // Instantiate and not from Build. Below the root "." paths start afresh: "Body", then
  // "Body/Hand".
  void Register(GameObject& go, const std::string& path) {
    // emplace keeps the first entry, so when two objects share a path, references reach the one
    // registered earlier.
    ctx.byPath.emplace(path, &go);
    for (Transform* c : go.transform().children())
      Register(c->gameObject(), path == "." ? c->gameObject().name() : path + "/" + c->gameObject().name());
  }

  // Applies only the keys that are present, so a placed template keeps its own name, tag, layer
  // and scale where the placement gives none. A bad value is reported and skipped, and the
  // remaining keys still apply.
  bool ApplyHeader(GameObject& go, const Json& d, const std::string& where) {
    ctx.where = where;
    bool ok = true;
    auto fail = [&](const std::string& m) {
      ctx.Fail(m);
      ok = false;
    };
    if (d.contains("name")) {
      if (d["name"].is_string())
        go.setName(d["name"].get<std::string>());
      else
        fail("name: expected a text");
    }
    if (d.contains("tag")) {
      if (d["tag"].is_string())
        go.setTag(d["tag"].get<std::string>());
      else
        fail("tag: expected a text");
    }
    if (d.contains("layer")) {
      // A text is looked up among the world's layer names, where a negative result means unknown.
      // A number is the layer index itself, from 0 to 31. A refused value leaves the layer
      // unchanged.
      const Json& l = d["layer"];
      if (l.is_string()) {
        int layer = ctx.world.NameToLayer(l.get<std::string>());
        if (layer < 0)
          fail("layer: unknown layer \"" + l.get<std::string>() + "\"");
        else
          go.setLayer(layer);
      } else if (l.is_number_integer() && l.get<int>() >= 0 && l.get<int>() < 32) {
        go.setLayer(l.get<int>());
      } else {
        fail("layer: expected a layer name");
      }
    }
    Transform& t = go.transform();
    // Shared by the three reads below. A failed read may leave it half written, but it is then not
    // applied, and the next successful read replaces all three members.
    Vector3 v;
    if (d.contains("position")) {
      if (auto e = ReadContentVector(d["position"], &v.x, 3); e.empty())
        t.setLocalPosition(v);
      else
        fail("position: " + e);
    }
    if (d.contains("rotation")) {
      if (auto e = ReadContentVector(d["rotation"], &v.x, 3); e.empty())
        t.setLocalRotation(math::Euler(v));
      else
        fail("rotation: " + e);
    }
    if (d.contains("scale")) {
      if (auto e = ReadContentVector(d["scale"], &v.x, 3); e.empty())
        t.setLocalScale(v);
      else
        fail("scale: " + e);
    }
    return ok;
  }

  // Builds one object and everything under it, either by placing a template or from scratch. Null
  // means that nothing was built here: the entry is not an object, or its template has a bad name,
  // is unknown or could not be instantiated. Other errors still return the object, with the faulty
  // part left out.
  GameObject* Build(const Json& d, Transform* parent, const std::string& where,
                    const std::string& parentPath) {
    ctx.where = where;
    if (!d.is_object()) {
      ctx.Fail("expected an object");
      return nullptr;
    }
    static const char* const kKnown[] = {"name",     "tag",      "layer", "active",
                                         "position", "rotation", "scale", "components",
                                         "children", "template", "set"};
    for (auto it = d.begin(); it != d.end(); ++it) {
      bool known = false;
      for (const char* k : kKnown) known = known || it.key() == k;
      // An unknown key here is an error, while an unknown field of a component is only a warning.
      if (!known) ctx.Fail("unknown key \"" + it.key() + "\"");
    }
    // Read ahead of the other keys because CreateObject takes the state as an argument.
    bool active = true;
    if (d.contains("active")) {
      if (d["active"].is_boolean())
        active = d["active"].get<bool>();
      else
        ctx.Fail("active: expected true or false");
    }

    GameObject* go = nullptr;
    if (d.contains("template")) {
      if (!d["template"].is_string()) {
        ctx.Fail("template: expected a template name");
        return nullptr;
      }
      go = PlaceTemplate(d["template"].get<std::string>(), parent, where);
      if (!go) return nullptr;
      // Only false has an effect: with "active" true or absent, the instance keeps the state that
      // Instantiate gave it.
      if (!active) go->SetActive(false);
      // Must come after instantiation, to override the template's values, and before Register,
      // because paths are built from the final name.
      ApplyHeader(*go, d, where);
      if (d.contains("components") || d.contains("children")) {
        ctx.where = where;
        // The extra keys are reported and ignored; the placed object is kept.
        ctx.Fail("a placed template takes no components or children");
      }
      // The keys of "set" are paths from the template's root, but a reference inside a field value
      // is resolved through ctx.byPath, so it uses the paths of the file being built.
      if (d.contains("set")) ApplySettings(*go, d["set"], where + ".set");
      // With parent path "Level/Yard" and the name "Tree", the root is registered as
      // "Level/Yard/Tree" and its child "Leaves" as "Level/Yard/Tree/Leaves".
      Register(*go, parentPath == kTemplateRoot               ? "."
                    : parentPath.empty() || parentPath == "." ? go->name()
                                                              : parentPath + "/" + go->name());
      return go;
    }
    if (d.contains("set")) {
      ctx.where = where;
      ctx.Fail("set: only a placed template takes settings");
    }

    // A name that is not a text falls back silently here, because ApplyHeader reports it just
    // below.
    std::string name =
        d.contains("name") && d["name"].is_string() ? d["name"].get<std::string>() : "GameObject";
    go = &ctx.world.CreateObject(name, parent, active);
    ApplyHeader(*go, d, where);
    // Paths run from the scene's roots, or inside a template from its root, which is ".".
    std::string path = parentPath == kTemplateRoot               ? "."
                       : parentPath.empty() || parentPath == "." ? go->name()
                                                                 : parentPath + "/" + go->name();
    // Registers this object alone, since each child built below registers itself. Of two siblings
    // with the same name both are built, but the path leads to the first.
    ctx.byPath.emplace(path, go);

    if (d.contains("components")) {
      const Json& cs = d["components"];
      if (!cs.is_array()) {
        ctx.where = where;
        ctx.Fail("components: expected a list");
      } else {
        // Components are added in list order and before the children exist, so a setter that needs
        // a child has to go through a deferred reference.
        for (size_t i = 0; i < cs.size(); ++i)
          AddComponent(*go, cs[i], where + ".components[" + std::to_string(i) + "]");
      }
    }
    if (d.contains("children")) {
      const Json& ch = d["children"];
      if (!ch.is_array()) {
        ctx.where = where;
        ctx.Fail("children: expected a list");
      } else {
        // A child that fails is left out, and its siblings are still built. The index in the
        // position text counts every entry, including failed ones.
        for (size_t i = 0; i < ch.size(); ++i)
          Build(ch[i], &go->transform(), where + ".children[" + std::to_string(i) + "]", path);
      }
    }
    return go;
  }

  // Adds the component first and then sets its fields one at a time. A bad field is reported and
  // the rest still apply, so the component stays on the object even if all its fields fail.
  void AddComponent(GameObject& go, const Json& c, const std::string& where) {
    ctx.where = where;
    if (!c.is_object() || !c.contains("type") || !c["type"].is_string()) {
      ctx.Fail("expected {\"type\": ...}");
      return;
    }
    std::string typeName = c["type"].get<std::string>();
    const ComponentType* type = registry.Find(typeName);
    if (!type) {
      ctx.Fail("unknown component type \"" + typeName + "\"");
      return;
    }
    Component& comp = type->add(go);
    std::string here = where + " (" + typeName + ")";
    // Fields are set in the order in which the JSON object iterates. That matters to setters that
    // read other fields, such as "hills" of TerrainCollider, which needs the resolution.
    for (auto it = c.begin(); it != c.end(); ++it) {
      if (it.key() == "type") continue;
      // Set anew for every field, so that a report ends in something like ".components[0]
      // (Text).fontSize".
      ctx.where = here + "." + it.key();
      const FieldSetter* setter = type->Field(it.key());
      if (!setter) {
        ctx.Warn("unknown key");
        continue;
      }
      // A setter returns an empty text on success. A reference field also returns it when its
      // lookup is merely queued, and reports a missing object later by itself.
      if (std::string err = (*setter)(comp, it.value(), ctx); !err.empty()) ctx.Fail(err);
    }
  }

  // {"Body": {"Renderer": {"mesh": "alex"}}, ".": {...}}: fields of components the placed template
  // already has, by object path from its root and component type.
  void ApplySettings(GameObject& root, const Json& set, const std::string& where) {
    ctx.where = where;
    if (!set.is_object()) {
      ctx.Fail("expected {\"path\": {\"ComponentType\": {fields}}}");
      return;
    }
    // A mistake at any level skips only its own branch: a wrong object path drops that object's
    // settings, a wrong type drops that component's fields, and the others are still applied.
    for (auto obj = set.begin(); obj != set.end(); ++obj) {
      std::string here = where + "." + obj.key();
      ctx.where = here;
      Transform* t = root.transform().Find(obj.key());
      if (!t) {
        ctx.Fail("the template has no object \"" + obj.key() + "\"");
        continue;
      }
      if (!obj.value().is_object()) {
        ctx.Fail("expected {\"ComponentType\": {fields}}");
        continue;
      }
      for (auto comp = obj.value().begin(); comp != obj.value().end(); ++comp) {
        ctx.where = here + "." + comp.key();
        const ComponentType* type = registry.Find(comp.key());
        // Looks for an existing component and never adds one. An unknown type gives null here as
        // well, and the message below tells the two cases apart by type.
        Component* c = type ? type->find(t->gameObject()) : nullptr;
        if (!c) {
          ctx.Fail(type ? "the object has no such component" : "unknown component type");
          continue;
        }
        if (!comp.value().is_object()) {
          ctx.Fail("expected {fields}");
          continue;
        }
        for (auto field = comp.value().begin(); field != comp.value().end(); ++field) {
          ctx.where = here + "." + comp.key() + "." + field.key();
          const FieldSetter* setter = type->Field(field.key());
          if (!setter)
            ctx.Warn("unknown key");
          else if (std::string err = (*setter)(*c, field.value(), ctx); !err.empty())
            ctx.Fail(err);
        }
      }
    }
  }

  // Creates an instance of a named template under parent, or reports why it could not and returns
  // null. The name is checked first, so that an unknown template and one that fails to build give
  // different messages.
  GameObject* PlaceTemplate(const std::string& name, Transform* parent, const std::string& where) {
    World& w = ctx.world;
    if (!w.HasTemplate(name)) {
      ctx.where = where;
      ctx.Fail("template: no template named \"" + name + "\"");
      return nullptr;
    }
    GameObject* go = w.Instantiate(name, {0, 0, 0}, math::Identity(), parent);
    // A placement's pose is local to its parent, like every other object's: without "position" or
    // "rotation" it sits at the parent's origin, not at the world's.
    if (go && parent) {
      go->transform().setLocalPosition({0, 0, 0});
      go->transform().setLocalRotation(math::Identity());
    }
    if (!go) {
      ctx.where = where;
      // Instantiate may have left ctx.where elsewhere or reported its own errors, so this message
      // names only the placement that asked for the template.
      ctx.Fail("template \"" + name + "\" could not be built (see the errors above)");
    }
    return go;
  }
};

}  // namespace

GameObject* ContentRegistry::Build(const Json& object, Transform* parent, ContentContext& ctx,
                                   const std::string& where) {
  // The builder only borrows the registry and ctx and lives for this one call. References it
  // queued in ctx.deferred are still unresolved when Build returns.
  ObjectBuilder b{*this, ctx};
  // The position text also acts as a switch: exactly "template" makes the root's path ".", and any
  // other text makes it a scene root registered under its name.
  bool isTemplateFile = where == "template";
  return b.Build(object, parent, where, isTemplateFile ? kTemplateRoot : "");
}

// ---------------------------------------------------------------------------------------------
// The runtime's own component types.

void RegisterRuntimeComponents(ContentRegistry& r) {
  // The texts are the keys that content files use: AddComponent and ApplySettings find types and
  // fields by them. Renaming a type makes files that use it fail, and renaming a field makes its
  // values be ignored with a warning.
  r.Register<BoxCollider>("BoxCollider")
      .Field("isTrigger", &BoxCollider::isTrigger, &BoxCollider::setIsTrigger)
      .Field("center", &BoxCollider::center, &BoxCollider::setCenter)
      .Field("size", &BoxCollider::size, &BoxCollider::setSize);
  r.Register<SphereCollider>("SphereCollider")
      .Field("isTrigger", &SphereCollider::isTrigger, &SphereCollider::setIsTrigger)
      .Field("center", &SphereCollider::center, &SphereCollider::setCenter)
      .Field("radius", &SphereCollider::radius, &SphereCollider::setRadius);
  r.Register<CapsuleCollider>("CapsuleCollider")
      .Field("isTrigger", &CapsuleCollider::isTrigger, &CapsuleCollider::setIsTrigger)
      .Field("center", &CapsuleCollider::center, &CapsuleCollider::setCenter)
      .Field("radius", &CapsuleCollider::radius, &CapsuleCollider::setRadius)
      .Field("height", &CapsuleCollider::height, &CapsuleCollider::setHeight)
      .Field("direction", &CapsuleCollider::direction, &CapsuleCollider::setDirection);
  r.Register<TerrainCollider>("TerrainCollider")
      .Field("resolution", &TerrainCollider::resolution, &TerrainCollider::setResolution)
      .Field("size", &TerrainCollider::size, &TerrainCollider::setSize)
      .Field("heights", &TerrainCollider::heights, &TerrainCollider::setHeights)
      // Smooth hills: [[x, z, radius, height], ...] in metres over a flat field.
      .Custom("hills", [](TerrainCollider& t, const Json& v, ContentContext&) -> std::string {
        if (!v.is_array()) return "expected a list of [x, z, radius, height]";
        // All entries are read before the terrain is touched, so one bad hill leaves the heights
        // as they were.
        std::vector<Vector4> hills;
        for (auto& h : v) {
          // The four numbers land in x, y, z and w, so below h.y is the centre's z coordinate, h.z
          // the radius and h.w the height.
          Vector4 x;
          if (auto e = ReadContentVector(h, &x.x, 4); !e.empty()) return e;
          hills.push_back(x);
        }
        // Fields apply one after another, so "resolution" has to precede "hills". The same goes
        // for "size", whose y caps the heights when they are generated.
        if (t.resolution() < 2) return "resolution must be at least 2 before hills";
        t.Generate([&](float lx, float lz) {
          float y = 0;
          for (auto& h : hills) {
            float d = std::sqrt((lx - h.x) * (lx - h.x) + (lz - h.y) * (lz - h.y));
            // Half a cosine wave, flat at the top and at the rim. A hill of radius 8 and height 4
            // adds 4 at its centre, 2 at a distance of 4 and nothing from 8 outwards. The test on
            // d also keeps a radius of zero from reaching the division.
            if (d < h.z) y += h.w * 0.5f * (1.0f + std::cos(math::kPi * d / h.z));
          }
          // Overlapping hills add up: two that each give 4 at one point make 8, which a terrain
          // size of 6 in y cuts to 6.
          return std::min(y, t.size().y);
        });
        return {};
      });
  r.Register<Rigidbody>("Rigidbody")
      .Field("mass", &Rigidbody::mass)
      .Field("drag", &Rigidbody::drag)
      .Field("angularDrag", &Rigidbody::angularDrag)
      .Field("useGravity", &Rigidbody::useGravity)
      .Field("freezeRotation", &Rigidbody::freezeRotation)
      .Custom("isKinematic", [](Rigidbody& rb, const Json& v, ContentContext&) -> std::string {
        if (!v.is_boolean()) return "expected true or false";
        rb.setIsKinematic(v.get<bool>());
        return {};
      });
  r.Register<CharacterController>("CharacterController")
      .Field("center", &CharacterController::center, &CharacterController::setCenter)
      .Field("height", &CharacterController::height, &CharacterController::setHeight)
      .Field("radius", &CharacterController::radius, &CharacterController::setRadius)
      .Field("slopeLimit", &CharacterController::slopeLimit)
      .Field("stepOffset", &CharacterController::stepOffset)
      .Field("skinWidth", &CharacterController::skinWidth);

  r.Register<RectTransform>("RectTransform")
      .Field("anchorMin", &RectTransform::anchorMin)
      .Field("anchorMax", &RectTransform::anchorMax)
      .Field("anchoredPosition", &RectTransform::anchoredPosition)
      .Field("sizeDelta", &RectTransform::sizeDelta)
      .Field("pivot", &RectTransform::pivot);
  r.Register<Canvas>("Canvas").Field("sortingOrder", &Canvas::sortingOrder);
  r.Register<CanvasGroup>("CanvasGroup")
      .Field("alpha", &CanvasGroup::alpha)
      .Field("interactable", &CanvasGroup::interactable)
      .Field("blocksRaycasts", &CanvasGroup::blocksRaycasts);
  r.Register<Text>("Text")
      .Field("color", &Text::color)
      .Field("fontSize", &Text::fontSize)
      .Custom("text", [](Text& t, const Json& v, ContentContext&) -> std::string {
        // Numbers are not converted: 5 is refused and "5" is accepted.
        if (!v.is_string()) return "expected a text";
        t.setText(v.get<std::string>());
        return {};
      });
  r.Register<Image>("Image")
      .Field("color", &Image::color)
      .Field("sprite", &Image::sprite)
      .Field("fillAmount", &Image::fillAmount);
  r.Register<RawImage>("RawImage").Field("color", &RawImage::color).Field("texture", &RawImage::texture);
  r.Register<Button>("Button").Field("interactable", &Button::interactable);
  r.Register<Toggle>("Toggle")
      .Field("interactable", &Toggle::interactable)
      .Custom("isOn", [](Toggle& t, const Json& v, ContentContext&) -> std::string {
        if (!v.is_boolean()) return "expected true or false";
        t.SetIsOnWithoutNotify(v.get<bool>());
        return {};
      });
  r.Register<Slider>("Slider")
      .Field("interactable", &Slider::interactable)
      .Field("minValue", &Slider::minValue)
      .Field("maxValue", &Slider::maxValue);
  r.Register<InputField>("InputField")
      .Field("interactable", &InputField::interactable)
      .Field("characterLimit", &InputField::characterLimit);
  r.Register<Dropdown>("Dropdown")
      .Field("interactable", &Dropdown::interactable)
      .Field("options", &Dropdown::options);
  // Adds further types to the same registry, so a caller needs only this one function for both
  // sets.
  RegisterPresentationComponents(r);
}

}  // namespace vekt
