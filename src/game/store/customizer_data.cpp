#include "game/store/customizer_data.h"

#include "game/store/store_pref_keys.h"
#include "game/ui/text_format.h"
#include "platform/content.h"
#include "platform/json.h"
#include "platform/json_binder.h"
#include "platform/prefs.h"

namespace vekt {

const std::string& GlobalCamo::spritePreview() {
  // The result is kept, so a later change of Preview is not picked up. While Preview is empty,
  // each call tries again.
  if (m_sprite.empty() && !Preview.empty()) m_sprite = Preview + "#sprite(0.5,0.5)";
  return m_sprite;
}

namespace {

void BindAttachments(const Json& v, std::vector<AttachInfo>& out, JsonBinding& b, const std::string& at) {
  JsonBindObjects(v, out, b, at, [](JsonObjectBinder& f, AttachInfo& a) {
    f.Field("Price", a.Price)
        .Field("Name", a.Name, Need::Required)
        .Field("ID", a.ID)
        .Field("Description", a.Description);
  });
}

bool ParseDocument(const Json& doc, const std::string& file, kz_CustomizerData& out,
                   std::vector<std::string>& errors) {
  JsonBinding b(file);
  // Everything is bound into this local catalogue, so a rejected document leaves out as it was.
  kz_CustomizerData data;
  JsonObjectBinder root(b, "");
  root.Custom("Weapons", [&](const Json& v, const std::string& at) {
    JsonBindObjects(v, data.Weapons, b, at, [&b](JsonObjectBinder& f, CustomizerInfo& w) {
      f.Field("WeaponName", w.WeaponName, Need::Required).Field("GunID", w.GunID);
      f.Custom("Camos", [&b, &w](const Json& camos, const std::string& cat) {
        JsonBindObjects(camos, w.Camos, b, cat, [](JsonObjectBinder& c, CamoInfo& camo) {
          c.Field("Name", camo.Name, Need::Required)
              .Field("GlobalID", camo.GlobalID)
              .Field("ID", camo.ID)
              .Field("Price", camo.Price)
              .Field("Camo", camo.Camo)
              .Field("OverridePreview", camo.OverridePreview)
              .Field("ofWeaponID", camo.ofWeaponID);
        });
      });
      f.Custom("Attachments", [&b, &w](const Json& lists, const std::string& lat) {
        JsonObjectBinder l(b, lat);
        ListCustomizer& a = w.Attachments;
        l.Custom("Suppressers",
                 [&](const Json& x, const std::string& xat) { BindAttachments(x, a.Suppressers, b, xat); })
            .Custom("Sights",
                    [&](const Json& x, const std::string& xat) { BindAttachments(x, a.Sights, b, xat); })
            .Custom("Foregrips",
                    [&](const Json& x, const std::string& xat) { BindAttachments(x, a.Foregrips, b, xat); })
            .Custom("Magazines",
                    [&](const Json& x, const std::string& xat) { BindAttachments(x, a.Magazines, b, xat); });
        // l exists only inside this callback, so it has to be applied here, while a still refers
        // to the weapon being read.
        l.Apply(lists);
      });
    });
  });
  root.Custom("GlobalCamos", [&](const Json& v, const std::string& at) {
    JsonBindObjects(v, data.GlobalCamos, b, at, [](JsonObjectBinder& f, GlobalCamo& g) {
      f.Field("Name", g.Name, Need::Required)
          .Field("Preview", g.Preview)
          .Field("Price", g.Price)
          .Field("Description", g.Description);
    });
  });
  root.Field("OpenedWeapon", data.OpenedWeapon);
  root.Apply(doc);
  // Runs after Apply because it needs the full GlobalCamos list, wherever that stands in the file.
  // With 3 global camos, 0 to 2 pass and 3 is an error; with none, even the default 0 is one.
  for (size_t i = 0; i < data.Weapons.size(); ++i) {
    const CustomizerInfo& w = data.Weapons[i];
    for (size_t c = 0; c < w.Camos.size(); ++c) {
      const int32_t g = w.Camos[c].GlobalID;
      if (g < 0 || g >= static_cast<int32_t>(data.GlobalCamos.size()))
        b.Error(JsonIndex(JsonEntry(JsonIndex("Weapons", i), "Camos"), c) + ".GlobalID",
                std::to_string(g) + " names no entry of GlobalCamos");
    }
  }
  // Warnings are added on success too, so callers must judge by the return value and not by
  // whether errors is empty.
  for (const std::string& w : b.warnings()) errors.push_back(w);
  if (!b.ok()) {
    errors.insert(errors.end(), b.errors().begin(), b.errors().end());
    return false;
  }
  out = std::move(data);
  return true;
}

}  // namespace

bool kz_CustomizerData::Parse(std::string_view text, const std::string& file, kz_CustomizerData& out,
                              std::vector<std::string>& errors) {
  Json doc;
  std::string error;
  if (!ParseJson(text, doc, error)) {
    errors.push_back(file + ": " + error);
    return false;
  }
  return ParseDocument(doc, file, out, errors);
}

kz_CustomizerData& kz_CustomizerData::Of(World& world) {
  if (auto* d = world.GetService<kz_CustomizerData>()) return *d;
  kz_CustomizerData loaded;
  Json doc;
  std::string error;
  std::vector<std::string> lines;
  if (!ContentRegistry::ReadFile(world, kFile, doc, error)) {
    world.log().Error(error);
  } else if (!ParseDocument(doc, kFile, loaded, lines)) {
    for (const std::string& line : lines) world.log().Error(line);
    loaded = kz_CustomizerData{};
  } else {
    for (const std::string& line : lines) world.log().Warning(line);
  }
  // Stored even when it is empty after a failure, so later calls find the service and do not read
  // the file and log its errors again.
  return world.EmplaceService<kz_CustomizerData>(std::move(loaded));
}

const CustomizerInfo* kz_CustomizerData::GetWeapon(std::string_view weaponName) const {
  for (const CustomizerInfo& w : Weapons)
    if (w.WeaponName == weaponName) return &w;
  return nullptr;
}

int kz_CustomizerData::WeaponIndex(std::string_view weaponName) const {
  for (size_t i = 0; i < Weapons.size(); ++i)
    if (Weapons[i].WeaponName == weaponName) return static_cast<int>(i);
  return -1;
}

std::string kz_CustomizerData::Preview(const CamoInfo& camo) const {
  if (!camo.OverridePreview.empty()) return camo.OverridePreview;
  // The caller can pass any CamoInfo, not just one that ParseDocument has checked, so the range is
  // tested before the cast to size_t.
  if (camo.GlobalID < 0 || camo.GlobalID >= static_cast<int32_t>(GlobalCamos.size())) return {};
  return GlobalCamos[static_cast<size_t>(camo.GlobalID)].Preview;
}

std::string kz_CustomizerData::GetWeaponKey(std::string_view wname) {
  return FormatText(store_pref_keys::kCustomizerSelection, std::string(wname));
}

CustomizerSelection kz_CustomizerData::LoadAttachmentsForWeapon(World& world, std::string_view weapon) {
  const std::string key = GetWeaponKey(weapon);
  if (!world.prefs().HasKey(key)) return CustomizerSelection{};
  // Short text still gives five ids: 2,0,1 loads as 2, 0, 1, 0, 0.
  return DecompileLine(world.prefs().GetString(key));
}

void kz_CustomizerData::SaveAttachmentsForWeapon(World& world, std::string_view weapon,
                                                 const CustomizerSelection& ids) {
  Prefs& prefs = world.prefs();
  prefs.SetString(GetWeaponKey(weapon), CompileArray(ids));
  // A weapon that is not in the catalogue is stored as -1. Of may load the catalogue at this
  // point.
  prefs.SetInt(CURRENT_CUSTOMIZER, Of(world).WeaponIndex(weapon));
  // Comes after both values are set, so that one save covers the selection and the current weapon.
  prefs.Save();
}

}  // namespace vekt
