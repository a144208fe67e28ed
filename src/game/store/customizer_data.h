// The customizer catalogue (which attachments and camos each weapon has) and the player's stored
// selection per weapon.
//
// A selection is five ids in the order of kz_AttachType: suppressor, sight, foregrip, magazine, camo.
// An attachment id is its position in the weapon's list of that kind; a camo id is matched against the
// `ID` of the weapon's camos. Selections live in the preferences store under "cmz.att." + the weapon's
// name as the ids joined by "," (2,0,1,0,3), per device and not in the profile.
//
// The catalogue is one per World, read from content/store/customizer.json on first use; a file with
// errors is not used (the catalogue is then empty and the log names the file and the entry).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine.h"

namespace vekt {

enum class kz_AttachType : int32_t { Suppressers = 0, Sights = 1, Foregrips = 2, Magazine = 3, Camo = 4 };

using CustomizerSelection = std::array<int, 5>;

// The list of one attachment kind among four lists named like the kinds (Camo has none: null).
template <class Lists>
auto AttachmentList(Lists& lists, kz_AttachType type) -> decltype(&lists.Suppressers) {
  switch (type) {
    case kz_AttachType::Suppressers:
      return &lists.Suppressers;
    case kz_AttachType::Sights:
      return &lists.Sights;
    case kz_AttachType::Foregrips:
      return &lists.Foregrips;
    case kz_AttachType::Magazine:
      return &lists.Magazines;
    case kz_AttachType::Camo:
      break;
  }
  return nullptr;
}

struct AttachInfo {
  int32_t Price = 0;
  std::string Name;
  int32_t ID = 0;
  std::string Description;
};

struct CamoInfo {
  std::string Name;
  int32_t GlobalID = 0;  // position in GlobalCamos
  int32_t ID = 0;
  int32_t Price = 0;
  std::string Camo;             // material
  std::string OverridePreview;  // texture; empty: the global camo's preview
  int32_t ofWeaponID = 0;
};

struct GlobalCamo {
  std::string Name;
  std::string Preview;  // texture
  int32_t Price = 0;
  std::string Description;
  std::string m_sprite;  // made once from Preview

  bool isFree() const { return Price <= 0; }
  // A sprite of the whole preview (pivot at the centre), made on the first call; empty without one.
  const std::string& spritePreview();
};

struct ListCustomizer {
  std::vector<AttachInfo> Suppressers, Sights, Foregrips, Magazines;
  const std::vector<AttachInfo>* Of(kz_AttachType type) const { return AttachmentList(*this, type); }
};

struct CustomizerInfo {
  std::string WeaponName;  // the gun's name in the weapon catalogue
  int32_t GunID = 0;
  std::vector<CamoInfo> Camos;
  ListCustomizer Attachments;
};

class kz_CustomizerData : public ServiceBase {
 public:
  static constexpr const char* kFile = "store/customizer.json";
  static constexpr const char* CURRENT_CUSTOMIZER = "cmz.cweaponid";

  std::vector<CustomizerInfo> Weapons;
  std::vector<GlobalCamo> GlobalCamos;
  int32_t OpenedWeapon = 0;

  // The catalogue of `world`, read from its content on first use.
  static kz_CustomizerData& Of(World& world);
  // Reads a catalogue from JSON text; false with `errors` (each naming `file` and the entry).
  static bool Parse(std::string_view text, const std::string& file, kz_CustomizerData& out,
                    std::vector<std::string>& errors);

  // The first weapon entry with this name, or null.
  const CustomizerInfo* GetWeapon(std::string_view weaponName) const;
  // The position of a weapon in Weapons, or -1.
  int WeaponIndex(std::string_view weaponName) const;
  // A camo's preview: its own override, else its global camo's preview (empty when neither exists).
  std::string Preview(const CamoInfo& camo) const;

  // The stored selection -------------------------------------------------------------------------
  static std::string GetWeaponKey(std::string_view wname);
  static std::string CompileArray(const CustomizerSelection& array);
  // The first five parts of a text form; parts that are missing or not numbers read as 0.
  static CustomizerSelection DecompileLine(std::string_view line);
  // Five zeros when nothing is stored for the weapon.
  static CustomizerSelection LoadAttachmentsForWeapon(World& world, std::string_view weapon);
  // Stores the ids, then the weapon's position in the catalogue under "cmz.cweaponid".
  static void SaveAttachmentsForWeapon(World& world, std::string_view weapon, const CustomizerSelection& ids);
};

}  // namespace vekt
