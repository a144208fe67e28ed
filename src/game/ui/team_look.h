// Team colours on UI graphics and first-person arms.
//
// Team values are those of the match's Team enumeration (None 0, Team1 1, Team2 2, All 3). The team
// colours and names belong to the match side: it fills TeamLook of its World (GetTeamColor,
// GetTeamName); while nobody has, graphics keep their own colour and text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/engine.h"
#include "platform/ui.h"

namespace vekt {

class ContentRegistry;

inline constexpr int32_t kTeamValue1 = 1;
inline constexpr int32_t kTeamValueAll = 3;

// The World's team functions, set by the match side.
struct TeamLook {
  std::function<Color(int32_t team)> GetTeamColor;
  std::function<std::string(int32_t team)> GetTeamName;
  static TeamLook& Of(World& world) { return world.Statics<TeamLook>(); }
};

// Shared materials of one World by name, with their main texture (what the arms' renderers draw).
struct MaterialLibrary {
  std::map<std::string, std::string> mainTexture;
  static MaterialLibrary& Of(World& world) { return world.Statics<MaterialLibrary>(); }
};

// Colours a UI graphic (and names its text) after a team when enabled.
class kz_GraphicTeamColor : public Component {
 public:
  int32_t team = kTeamValueAll;
  bool applyColor = true;
  bool applyTeamName = false;
  bool toUpper = true;
  Ref<Graphic> graphic;

  void OnEnable() override;
};

// The first-person arms' textures by team.
class kz_FPArmsMaterial : public Component {
 public:
  struct ArmsMaterial {
    std::string Material;  // a name of the World's MaterialLibrary; empty: no material
    std::string Team1Texture;
    std::string Team2Texture;
  };
  std::vector<ArmsMaterial> ArmsMaterials;

  void SelectTeamMaterial(int32_t playerTeam);
};

void RegisterTeamLookContent(ContentRegistry& registry);

}  // namespace vekt
